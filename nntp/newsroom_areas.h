// The reading side of the news server over the areas of an areas file: a group is an
// area, an article number its message number, deleted messages are never served.
// Each call opens the area, reads what it needs and closes it again, so tossers
// write between two commands; a *.MSG area, whose opening lists its directory, is kept
// open between calls while its directory is unchanged.
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "areas/area_list.h"
#include "msgbase/opened_area.h"
#include "nntp/newsroom.h"
#include "platform/directory_stamp.h"
#include "tool/charset.h"

namespace hnote::nntp {

// Whether a read or post list lets the reader in: "*" anyone, "@users" anyone logged
// in, else the user names, in any letter case (of any alphabet, in a UTF-8 locale).
bool ListAdmits(const std::vector<std::string>& who, const Reader& reader);

// What the Newsrooms of all sessions share: the areas, the server's name, and what
// was learned of each area (where its message-ids are, when its files were made).
// Every reading of an area through a Newsroom holds EngineMutex(), which guards what
// the catalog learned; the engine's own statuses are each thread's, so posts (which
// learn nothing here) go on beside the readings without it.
class NewsroomCatalog {
 public:
  NewsroomCatalog(areas::AreaList list, std::string server_name);

  const areas::AreaList& list() const { return list_; }
  const std::string& server_name() const { return server_name_; }

  static std::mutex& EngineMutex();

 private:
  friend class AreasNewsroom;

  // Where the message-ids of one area are, as of its highest number and count.
  struct IdIndex {
    bool built = false;
    int32_t highest = 0, count = 0;
    std::unordered_map<std::string, int32_t> numbers;  // the first message of each id
  };
  // The served messages of an area as of what the format tells cheaply (its highest
  // number, its count, its highest existing message): a change of any of them is
  // counted anew.
  struct Summary {
    bool valid = false;
    int32_t highest = 0, count = 0, top = 0;
    int64_t served = 0, low = 0, high = 0;
  };
  struct GroupState {
    tool::Charset charset;    // of texts that name none
    std::string description;  // UTF-8, on one line
    Summary summary;
    IdIndex ids;
    bool created_known = false;
    std::time_t created = 0;
    // A *.MSG area kept open for the next calls, and its directory as it was when
    // opened: a change of the directory (a message written, deleted or renamed by any
    // program) opens it anew.
    std::unique_ptr<OpenedArea> kept;
    std::string kept_directory;  // the host path, stated once per call
    DirectoryStamp kept_stamp;
    bool keepable = false;  // the area being read now may be kept at its close
  };

  areas::AreaList list_;
  std::string server_name_;
  std::vector<GroupState> groups_;  // as list_.areas
};

class AreasNewsroom final : public Newsroom {
 public:
  explicit AreasNewsroom(std::shared_ptr<NewsroomCatalog> catalog);

  std::vector<GroupInfo> Groups(const Reader& reader) override;
  std::optional<GroupInfo> Group(const Reader& reader, std::string_view name) override;
  std::vector<int64_t> Numbers(const Reader& reader, std::string_view group, int64_t low,
                               int64_t high) override;
  std::optional<Article> ArticleByNumber(const Reader& reader, std::string_view group,
                                         int64_t number) override;
  std::optional<Location> FindMessageId(const Reader& reader, std::string_view message_id) override;
  std::vector<OverviewLine> Overview(const Reader& reader, std::string_view group, int64_t low,
                                     int64_t high) override;
  std::vector<std::string> NewSince(const Reader& reader, std::string_view group,
                                    std::time_t since) override;
  std::vector<Article> Heads(const Reader& reader, std::string_view group, int64_t low,
                             int64_t high) override;
  std::string Problem() const override { return problem_; }
  // A failure names the area first ("area NAME: why"); finding nothing names what is
  // missing ("no group ...", "group ... has no article ...").
  bool Failed() const override { return problem_.starts_with("area "); }

 private:
  // The index of the area of that name the reader may read, or -1 (Problem() set).
  int Readable(const Reader& reader, std::string_view name);
  std::optional<GroupInfo> InfoOf(const Reader& reader, int group);
  bool RefreshIds(int group);
  // One pass over the served articles of a range, for their overview lines or their heads.
  void Walk(const Reader& reader, std::string_view group, int64_t low, int64_t high,
            std::vector<OverviewLine>* lines, std::vector<Article>* heads);
  std::time_t CreatedOf(int group);
  // The group's area open for reading: its kept one where that still holds, else one
  // opened now into `fresh`; null with `problem` set when it cannot be opened.
  OpenedArea* OpenArea(int group, std::optional<OpenedArea>& fresh, std::string& problem);
  // Ends a call's reading: closes an area opened for the call (kept, for a *.MSG area
  // whose directory is settled), and drops a kept one when the call failed on it.
  void CloseArea(int group, OpenedArea& opened, std::string& problem);

  std::shared_ptr<NewsroomCatalog> catalog_;
  std::string problem_;
};

}  // namespace hnote::nntp
