#include "nntp/newsroom_areas.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "msgbase/header_view.h"
#include "msgbase/message_access.h"
#include "msgbase/opened_area.h"
#include "platform/dos_path.h"
#include "support/text.h"
#include "tool/article_form.h"
#include "tool/message_filter.h"
#include "tool/message_text.h"
#include "tool/message_view.h"
#include "tool/tool_failure.h"

namespace hnote::nntp {

namespace {

// Stops a walk over a damaged area whose seeks never run out, as ForEachMessage does.
int64_t WalkLimit(MessageArea& area) {
  return std::max<int32_t>(area.HighestNumber(), 0) + int64_t{2};
}

int32_t ClampNumber(int64_t number) {
  return static_cast<int32_t>(std::clamp<int64_t>(number, 0, std::numeric_limits<int32_t>::max()));
}

// Calls visit for each message from number low to high, its header loaded, until visit
// returns false.
template <typename Visit>
void WalkRange(MessageArea& area, int64_t low, int64_t high, Visit visit) {
  if (high < low || high < 1 || low > std::numeric_limits<int32_t>::max()) return;
  const int64_t limit = WalkLimit(area);
  area.SeekFrom(std::max(ClampNumber(low), 1));
  for (int64_t steps = 0; area.SeekSucceeded() && steps < limit; ++steps) {
    area.LoadHeader();
    if (!area.SeekSucceeded() || area.MessageNumber() > high) break;
    if (!visit()) break;
    area.SeekForward();
  }
}

// The message of the walk is one to serve: its header read and it not deleted.
bool Servable(MessageArea& area) { return area.HeaderStatus() == kStatusOk && !area.HasDeleted(); }

tool::Charset DefaultCharsetOf(const areas::Area& area) {
  if (!area.charset.empty()) {
    if (std::optional<tool::Charset> set = tool::FindCharset(area.charset)) return *set;
  }
  try {
    return tool::AreaCharset("");
  } catch (const tool::ToolFailure&) {
    // A setting naming no set iconv has: the set every area has unless told.
    return *tool::FindCharset(tool::kDefaultCharset);
  }
}

// An areas file's text as UTF-8 on one line, for a listing of groups: a TOML file's is
// UTF-8 already; a tosser's configuration holds the bytes of its own set, taken as the
// area's.
std::string DescriptionOf(const areas::Area& area, const tool::Charset& charset) {
  const std::string& text = area.description;
  std::string out = IsUtf8(text) ? text : tool::ToUtf8(text, charset);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  }
  return out;
}

std::time_t TimeOf(std::filesystem::file_time_type time) {
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(time));
}

// The oldest modification time among the files of an area: those of its directory, or
// those its location names with an extension (general.jhr, general.jdt ...); 0 when none
// can be told.
std::time_t OldestFileTime(const std::string& id) {
  namespace fs = std::filesystem;
  std::string_view location = LocationOf(id);
  // Hudson and Ezycom locations begin with a board number of three digits, an area
  // number of four.
  const char letter = id.empty() ? ' ' : UpperChar(id[0]);
  if (letter == 'H' || letter == 'E') {
    location.remove_prefix(std::min<std::size_t>(location.size(), letter == 'H' ? 3 : 4));
  }
  std::error_code error;
  std::time_t oldest = 0;
  auto consider = [&](const fs::directory_entry& entry) {
    std::error_code entry_error;
    if (!entry.is_regular_file(entry_error)) return;
    const fs::file_time_type time = entry.last_write_time(entry_error);
    if (entry_error) return;
    const std::time_t t = TimeOf(time);
    if (oldest == 0 || t < oldest) oldest = t;
  };
  // Files another program removes while they are listed end the listing early.
  auto each_entry = [&](const fs::path& directory, auto visit) {
    try {
      for (fs::directory_iterator it(directory, error), end; !error && it != end;
           it.increment(error)) {
        visit(*it);
      }
    } catch (const fs::filesystem_error&) {
    }
  };
  const HostPath whole = ResolvePath(location, PathUse::kExisting);
  if (whole.status == kStatusOk && whole.directory) {
    each_entry(whole.path, consider);
    return oldest;
  }
  const HostPath named = ResolvePath(location, PathUse::kCreate);
  if (named.path.empty()) return 0;
  const fs::path path(named.path);
  const std::string stem = LowerText(path.filename().string()) + ".";
  each_entry(path.parent_path(), [&](const fs::directory_entry& entry) {
    if (LowerText(entry.path().filename().string()).starts_with(stem)) consider(entry);
  });
  return oldest;
}

}  // namespace

bool ListAdmits(const std::vector<std::string>& who, const Reader& reader) {
  const std::string name = tool::UpperUtf8(reader.name);
  for (const std::string& entry : who) {
    if (entry == "*") return true;
    if (!reader.logged_in()) continue;
    if (entry == "@users" || tool::UpperUtf8(entry) == name) return true;
  }
  return false;
}

NewsroomCatalog::NewsroomCatalog(areas::AreaList list, std::string server_name)
    : list_(std::move(list)), server_name_(std::move(server_name)) {
  groups_.resize(list_.areas.size());
  for (std::size_t i = 0; i < list_.areas.size(); ++i) {
    groups_[i].charset = DefaultCharsetOf(list_.areas[i]);
    groups_[i].description = DescriptionOf(list_.areas[i], groups_[i].charset);
  }
}

std::mutex& NewsroomCatalog::EngineMutex() {
  static std::mutex mutex;
  return mutex;
}

AreasNewsroom::AreasNewsroom(std::shared_ptr<NewsroomCatalog> catalog)
    : catalog_(std::move(catalog)) {}

namespace {

void CloseGroup(OpenedArea& area, const areas::Area& group, std::string& problem) {
  if (!area.Close() && problem.empty()) problem = "area " + group.name + ": " + area.Failure();
}

// A directory changed this recently may change again within the same tick of the file
// system's clock and keep its times: its stamp is trusted only once its modification
// time (which every entry made, removed or renamed sets) is older. The status-change
// time is only compared: a chmod or a touch of the directory sets it alone.
constexpr int64_t kSettleNs = int64_t{2} * 1'000'000'000;

bool Settled(const DirectoryStamp& stamp) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return stamp.modified_ns < now - kSettleNs;
}

}  // namespace

// Only a *.MSG area is kept: its opening lists its whole directory, while the other
// formats open a few files, which a pack may replace under a kept handle. A message
// file rewritten in place is still read fresh, since LoadHeader opens the file of each
// message it loads; a message written, deleted or renamed changes the directory.
OpenedArea* AreasNewsroom::OpenArea(int group, std::optional<OpenedArea>& fresh,
                                    std::string& problem) {
  const areas::Area& area = catalog_->list_.areas[group];
  NewsroomCatalog::GroupState& state = catalog_->groups_[group];
  state.keepable = false;
  if (state.kept) {
    const std::optional<DirectoryStamp> now = DirectoryStampOf(state.kept_directory);
    if (now && *now == state.kept_stamp) return state.kept.get();
    state.kept.reset();
  }
  if (!area.id.empty() && UpperChar(area.id[0]) == 'F') {
    // Stated before the opening lists it, so that a change made meanwhile shows later.
    const HostPath host = ResolvePath(LocationOf(area.id), PathUse::kExisting);
    if (host.status == kStatusOk && host.directory) {
      const std::optional<DirectoryStamp> stamp = DirectoryStampOf(host.path);
      if (stamp && Settled(*stamp)) {
        state.kept_directory = host.path;
        state.kept_stamp = *stamp;
        state.keepable = true;
      }
    }
  }
  fresh.emplace(OpenedArea::ForReading(area.id));
  if (!fresh->IsOpen()) {
    problem = "area " + area.name + ": " + fresh->Failure();
    state.keepable = false;
    return nullptr;
  }
  return &*fresh;
}

void AreasNewsroom::CloseArea(int group, OpenedArea& opened, std::string& problem) {
  NewsroomCatalog::GroupState& state = catalog_->groups_[group];
  // A failure on the area (not a missing article) may be a change the stamp missed.
  const bool failed = problem.starts_with("area ");
  if (&opened == state.kept.get()) {
    if (failed) state.kept.reset();
    return;
  }
  if (state.keepable && !failed) {
    state.keepable = false;
    state.kept = std::make_unique<OpenedArea>(std::move(opened));
    return;
  }
  state.keepable = false;
  CloseGroup(opened, catalog_->list_.areas[group], problem);
}

int AreasNewsroom::Readable(const Reader& reader, std::string_view name) {
  const areas::AreaList& list = catalog_->list_;
  const areas::Area* area = areas::FindArea(list, name);
  if (area == nullptr) {
    problem_ = "no group " + std::string(name);
    return -1;
  }
  if (!ListAdmits(area->read, reader)) {
    problem_ = "group " + area->name + " may not be read by " +
               (reader.logged_in() ? reader.name : std::string("a client not logged in"));
    return -1;
  }
  return static_cast<int>(area - list.areas.data());
}

std::time_t AreasNewsroom::CreatedOf(int group) {
  NewsroomCatalog::GroupState& state = catalog_->groups_[group];
  if (!state.created_known) {
    state.created = OldestFileTime(catalog_->list_.areas[group].id);
    state.created_known = true;
  }
  return state.created;
}

std::optional<GroupInfo> AreasNewsroom::InfoOf(const Reader& reader, int group) {
  const areas::Area& area = catalog_->list_.areas[group];
  std::optional<OpenedArea> fresh;
  OpenedArea* const open = OpenArea(group, fresh, problem_);
  if (open == nullptr) return std::nullopt;
  OpenedArea& opened = *open;
  GroupInfo info;
  info.name = area.name;
  info.description = catalog_->groups_[group].description;
  info.may_post = ListAdmits(area.post, reader);
  MessageArea& a = *opened;
  NewsroomCatalog::Summary& summary = catalog_->groups_[group].summary;
  const int32_t highest = a.HighestNumber(), count = a.MessageCount(),
                top = a.HighestActiveNumber();
  if (!summary.valid || summary.highest != highest || summary.count != count ||
      summary.top != top) {
    // Deleted messages and those whose header cannot be read are not served, and not
    // counted: some formats count them among their messages.
    summary = {.valid = true, .highest = highest, .count = count, .top = top};
    WalkRange(a, 1, std::numeric_limits<int32_t>::max(), [&] {
      if (!Servable(a)) return true;
      const int32_t number = a.MessageNumber();
      if (summary.served == 0) summary.low = number;
      summary.high = number;
      ++summary.served;
      return true;
    });
    if (summary.served == 0) {
      // Empty: the high-water mark stays where numbering went, the low one above it.
      summary.high = std::max<int32_t>(highest, 0);
      summary.low = summary.high + 1;
    }
  }
  // A format that keeps a deleted message among its count and numbers may hide a
  // deletion until the next change: the count is then above the true one, as RFC 3977
  // allows of an estimate.
  info.count = summary.served;
  info.low = summary.low;
  info.high = summary.high;
  CloseArea(group, opened, problem_);
  info.created = CreatedOf(group);
  return info;
}

std::vector<GroupInfo> AreasNewsroom::Groups(const Reader& reader) {
  std::lock_guard lock(NewsroomCatalog::EngineMutex());
  problem_.clear();
  std::vector<GroupInfo> groups;
  std::string problems;
  const std::vector<areas::Area>& list = catalog_->list_.areas;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!ListAdmits(list[i].read, reader)) continue;
    // An area that cannot be read is left out; the others are listed.
    problem_.clear();
    std::optional<GroupInfo> info = InfoOf(reader, static_cast<int>(i));
    if (info) {
      groups.push_back(std::move(*info));
    } else {
      problems += (problems.empty() ? "" : "; ") + problem_;
    }
  }
  problem_ = problems;
  return groups;
}

std::optional<GroupInfo> AreasNewsroom::Group(const Reader& reader, std::string_view name) {
  std::lock_guard lock(NewsroomCatalog::EngineMutex());
  problem_.clear();
  const int group = Readable(reader, name);
  if (group < 0) return std::nullopt;
  return InfoOf(reader, group);
}

std::vector<int64_t> AreasNewsroom::Numbers(const Reader& reader, std::string_view group,
                                            int64_t low, int64_t high) {
  std::lock_guard lock(NewsroomCatalog::EngineMutex());
  problem_.clear();
  std::vector<int64_t> numbers;
  const int index = Readable(reader, group);
  if (index < 0) return numbers;
  std::optional<OpenedArea> fresh;
  OpenedArea* const open = OpenArea(index, fresh, problem_);
  if (open == nullptr) return numbers;
  OpenedArea& opened = *open;
  WalkRange(*opened, low, high, [&] {
    if (Servable(*opened)) numbers.push_back(opened->MessageNumber());
    return true;
  });
  CloseArea(index, opened, problem_);
  return numbers;
}

namespace {

// The loaded message as an article, or nullopt with the problem.
std::optional<Article> LoadedArticle(OpenedArea& opened, const areas::Area& area,
                                     const tool::Charset& charset, const std::string& server,
                                     std::string& problem, OverviewLine* overview = nullptr) {
  MessageArea& a = *opened;
  const HeaderView view = ViewLoadedHeader(a);
  const std::optional<tool::MessageText> text = tool::ReadMessageText(a, charset);
  if (!text || a.TextStatus() != kStatusOk) {
    problem = "area " + area.name + ": " +
              (text ? FailureText("read the text of message " + NumberToText(view.number),
                                  a.TextStatus(), opened.format())
                    : "the text of message " + NumberToText(view.number) + " has no end");
    return std::nullopt;
  }
  const tool::ArticleForm form = tool::MakeArticleForm(view, *text, false, area.name);
  tool::NewsArticle news = tool::NewsForm(form, server, area.name, view.number);
  if (overview != nullptr) {
    overview->number = view.number;
    overview->subject = tool::FieldValue(form, "Subject");
    overview->from = tool::FieldValue(form, "From");
    overview->date = tool::FieldValue(form, "Date");
    overview->message_id = form.message_id;
    overview->references = form.references;
    overview->bytes = static_cast<int64_t>(news.head.size() + 2 + news.body.size());
    overview->lines = news.lines;
  }
  return Article{view.number, form.message_id, std::move(news.head), std::move(news.body)};
}

}  // namespace

std::optional<Article> AreasNewsroom::ArticleByNumber(const Reader& reader, std::string_view group,
                                                      int64_t number) {
  std::lock_guard lock(NewsroomCatalog::EngineMutex());
  problem_.clear();
  const int index = Readable(reader, group);
  if (index < 0) return std::nullopt;
  const areas::Area& area = catalog_->list_.areas[index];
  if (number < 1 || number > std::numeric_limits<int32_t>::max()) {
    problem_ = "group " + area.name + " has no article " + std::to_string(number);
    return std::nullopt;
  }
  std::optional<OpenedArea> fresh;
  OpenedArea* const open = OpenArea(index, fresh, problem_);
  if (open == nullptr) return std::nullopt;
  OpenedArea& opened = *open;
  std::optional<Article> article;
  const int32_t n = static_cast<int32_t>(number);
  if (!LoadMessage(*opened, n) || (opened->HeaderStatus() == kStatusOk && opened->HasDeleted())) {
    problem_ = "group " + area.name + " has no article " + std::to_string(number);
  } else if (opened->HeaderStatus() != kStatusOk) {
    problem_ =
        "area " + area.name + ": " +
        FailureText("read message " + NumberToText(n), opened->HeaderStatus(), opened.format());
  } else {
    article = LoadedArticle(opened, area, catalog_->groups_[index].charset, catalog_->server_name_,
                            problem_);
  }
  CloseArea(index, opened, problem_);
  return article;
}

// Brings the group's index of message-ids up to date: the messages above the highest
// number it has seen are read; a lower highest number or a higher count than the index
// knows (a pack, a renumbering) reads the area anew.
bool AreasNewsroom::RefreshIds(int group) {
  const areas::Area& area = catalog_->list_.areas[group];
  NewsroomCatalog::IdIndex& ids = catalog_->groups_[group].ids;
  std::optional<OpenedArea> fresh;
  OpenedArea* const open = OpenArea(group, fresh, problem_);
  if (open == nullptr) return false;
  OpenedArea& opened = *open;
  MessageArea& a = *opened;
  const int32_t highest = a.HighestNumber();
  const int32_t count = a.MessageCount();
  if (ids.built && highest == ids.highest && count <= ids.count) {
    // Only deletions: the index keeps their ids, which a lookup checks.
    ids.count = count;
  } else {
    int64_t from = 1;
    if (ids.built && highest > ids.highest && count > ids.count) {
      from = int64_t{ids.highest} + 1;
    } else {
      ids.numbers.clear();
    }
    WalkRange(a, from, std::numeric_limits<int32_t>::max(), [&] {
      if (!Servable(a)) return true;
      const std::optional<std::string> raw = tool::ReadRawText(a);
      if (!raw) return true;
      const int32_t number = a.MessageNumber();
      const std::string id = tool::ArticleMessageId(*raw, area.name, number);
      ids.numbers.emplace(id, number);
      return true;
    });
    ids.built = true;
    ids.highest = highest;
    ids.count = count;
  }
  CloseArea(group, opened, problem_);
  return true;
}

std::optional<Newsroom::Location> AreasNewsroom::FindMessageId(const Reader& reader,
                                                               std::string_view message_id) {
  std::lock_guard lock(NewsroomCatalog::EngineMutex());
  problem_.clear();
  const std::vector<areas::Area>& list = catalog_->list_.areas;
  // Whether message `number` of the group is served and has this id.
  auto has_id = [&](int group, int32_t number) {
    const areas::Area& area = list[group];
    std::string ignored;
    std::optional<OpenedArea> fresh;
    OpenedArea* const open = OpenArea(group, fresh, ignored);
    if (open == nullptr) return false;
    OpenedArea& opened = *open;
    bool found = false;
    if (LoadMessage(*opened, number) && Servable(*opened)) {
      const std::optional<std::string> raw = tool::ReadRawText(*opened);
      found = raw && tool::ArticleMessageId(*raw, area.name, number) == message_id;
    }
    CloseArea(group, opened, ignored);
    return found;
  };
  // Our own ids tell their group and number.
  if (const std::optional<tool::StableIdParts> stable = tool::ParseStableMessageId(message_id)) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!ListAdmits(list[i].read, reader) ||
          !SameTextIgnoringCase(tool::SafeIdName(list[i].name), stable->safe_name) ||
          stable->number > std::numeric_limits<int32_t>::max()) {
        continue;
      }
      const int32_t number = static_cast<int32_t>(stable->number);
      if (has_id(static_cast<int>(i), number)) return Location{list[i].name, number};
    }
  }
  std::string problems;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!ListAdmits(list[i].read, reader)) continue;
    const int group = static_cast<int>(i);
    problem_.clear();
    if (!RefreshIds(group)) {
      problems += (problems.empty() ? "" : "; ") + problem_;
      continue;
    }
    NewsroomCatalog::IdIndex& ids = catalog_->groups_[i].ids;
    auto found = ids.numbers.find(std::string(message_id));
    if (found == ids.numbers.end()) continue;
    if (has_id(group, found->second)) return Location{list[i].name, found->second};
    // Deleted or moved since the area was read (a renumbering, a second message of the
    // id): the area is read anew, once.
    ids.built = false;
    if (!RefreshIds(group)) continue;
    found = ids.numbers.find(std::string(message_id));
    if (found == ids.numbers.end()) continue;
    if (has_id(group, found->second)) return Location{list[i].name, found->second};
    ids.numbers.erase(found);
  }
  problem_ = problems.empty() ? "no article " + std::string(message_id) : problems;
  return std::nullopt;
}

void AreasNewsroom::Walk(const Reader& reader, std::string_view group, int64_t low, int64_t high,
                         std::vector<OverviewLine>* lines, std::vector<Article>* heads) {
  std::lock_guard lock(NewsroomCatalog::EngineMutex());
  problem_.clear();
  const int index = Readable(reader, group);
  if (index < 0) return;
  const areas::Area& area = catalog_->list_.areas[index];
  std::optional<OpenedArea> fresh;
  OpenedArea* const open = OpenArea(index, fresh, problem_);
  if (open == nullptr) return;
  OpenedArea& opened = *open;
  const tool::Charset& charset = catalog_->groups_[index].charset;
  WalkRange(*opened, low, high, [&] {
    if (!Servable(*opened)) return true;
    OverviewLine line;
    std::string problem;
    // A message whose text cannot be read is left out, and told.
    std::optional<Article> article =
        LoadedArticle(opened, area, charset, catalog_->server_name_, problem, &line);
    if (!article) {
      if (problem_.empty()) problem_ = problem;
    } else if (lines != nullptr) {
      lines->push_back(std::move(line));
    } else {
      article->body.clear();
      heads->push_back(std::move(*article));
    }
    return true;
  });
  CloseArea(index, opened, problem_);
}

std::vector<OverviewLine> AreasNewsroom::Overview(const Reader& reader, std::string_view group,
                                                  int64_t low, int64_t high) {
  std::vector<OverviewLine> lines;
  Walk(reader, group, low, high, &lines, nullptr);
  return lines;
}

std::vector<Article> AreasNewsroom::Heads(const Reader& reader, std::string_view group, int64_t low,
                                          int64_t high) {
  std::vector<Article> heads;
  Walk(reader, group, low, high, nullptr, &heads);
  return heads;
}

std::vector<std::string> AreasNewsroom::NewSince(const Reader& reader, std::string_view group,
                                                 std::time_t since) {
  std::lock_guard lock(NewsroomCatalog::EngineMutex());
  problem_.clear();
  std::vector<std::string> ids;
  const int index = Readable(reader, group);
  if (index < 0) return ids;
  const areas::Area& area = catalog_->list_.areas[index];
  std::optional<OpenedArea> fresh;
  OpenedArea* const open = OpenArea(index, fresh, problem_);
  if (open == nullptr) return ids;
  OpenedArea& opened = *open;
  MessageArea& a = *opened;
  WalkRange(a, 1, std::numeric_limits<int32_t>::max(), [&] {
    if (!Servable(a)) return true;
    const HeaderView view = ViewLoadedHeader(a);
    // When it arrived here; where the format keeps no such time, when it was written
    // (the Date of the article, a time without a zone taken as UTC).
    std::optional<std::time_t> moment;
    if (view.arrived) moment = LocalMoment(*view.arrived);
    if (!moment) {
      if (const std::optional<int64_t> written = tool::WrittenMinutes(view)) {
        moment = static_cast<std::time_t>(*written * 60);
      }
    }
    if (!moment || *moment < since) return true;
    if (const std::optional<std::string> raw = tool::ReadRawText(a)) {
      ids.push_back(tool::ArticleMessageId(*raw, area.name, view.number));
    }
    return true;
  });
  CloseArea(index, opened, problem_);
  return ids;
}

}  // namespace hnote::nntp
