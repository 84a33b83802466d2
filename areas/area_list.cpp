/*
 * Finds the areas file, works out which of three forms it has, and turns it into one list of areas
 * that can be searched by name. LoadAreas reads the text, FormOf picks the form from it, and the
 * matching reader builds the list. Trouble travels as a ConfigError thrown by ConfigFail or
 * ConfigFailAt; LoadAreas catches it and hands it back as text, so its callers test ok() instead
 * of catching it. The path and address helpers and the checks on areas are here too, for the
 * readers to call. FindAreasFile comes before all this and settles only which path to load.
 */
#include "areas/area_list.h"

#include <algorithm>
#include <utility>

#include "areas/config_reading.h"
#include "msgbase/area_id.h"
#include "msgbase/format_table.h"
#include "platform/dos_clock.h"
#include "platform/dos_file.h"
#include "support/fido_address.h"
#include "support/file_access.h"
#include "support/text.h"

#ifndef HNOTE_SYSTEM_AREAS_FILE
#define HNOTE_SYSTEM_AREAS_FILE "/etc/hangnote/areas.toml"
#endif

namespace hnote::areas {

namespace {

// A configuration is a few kilobytes; this bounds what a wrong file makes us read.
constexpr int64_t kMaxConfigSize = int64_t{16} << 20;

enum class Form { kToml, kFidoconfig, kCrashmail };

// Lower-cased, so keywords compare in any letter case; a blank line gives an empty word.
std::string FirstWord(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  std::size_t end = start;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  return LowerText(line.substr(start, end - start));
}

// The first line that only one form could hold decides. Our TOML has tables and
// "key = value"; fidoconfig and crashmail have a keyword and its words, crashmail's
// areas being AREA and NETMAIL lines, fidoconfig's EchoArea and NetmailArea.
Form FormOf(std::string_view text) {
  for (const std::string& line : SplitLines(text)) {
    const std::string word = FirstWord(line);
    if (word.empty() || word[0] == '#') continue;
    // These two areas keywords settle it at once, while a line such as AKA or SYSOP matches no
    // test here and leaves the choice to a later line.
    if (word[0] == ';' || word == "area" || word == "netmail") return Form::kCrashmail;
    // Both have LocalArea lines; crashmail's give an AKA where fidoconfig's give a path.
    if (word == "localarea") {
      return IsFullAddress(NthWord(line, 3)) ? Form::kCrashmail : Form::kFidoconfig;
    }
    if (word == "echoarea" || word == "netmailarea" || word == "include" ||
        word == "echoareadefaults" || word == "address") {
      return Form::kFidoconfig;
    }
    // Catches [[area]] and a key written without blanks, charset="CP866", where the equals sign is
    // inside the first word.
    if (word[0] == '[' || word.find('=') != std::string::npos) return Form::kToml;
    // For charset = "CP866" the rest begins with the equals sign. Only its first character counts:
    // fidoconfig's "set BASE=/var" has a later one and must not pass for TOML.
    const std::string rest = TrimBoth(TrimLeading(line, ' ').substr(word.size()), ' ');
    if (!rest.empty() && rest[0] == '=') return Form::kToml;
  }
  // An empty file, or one of nothing but # comments, ends here and loads as TOML with no areas.
  return Form::kToml;
}

// A variable that is set but empty counts as not set, so the search goes on to the next place.
std::optional<std::string> Setting(std::string_view name) {
  std::optional<std::string> value = Host().Variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

void ConfigFail(std::string text) { throw ConfigError{std::move(text)}; }

void ConfigFailAt(std::string_view file, int line, std::string_view why) {
  ConfigFail(std::string(file) + ":" + NumberToText(line) + ": " + std::string(why));
}

std::string ReadConfigFile(const std::string& path) {
  const FailureWatch watch;  // the reason told is this read's
  DosFile file;
  int64_t size = 0;
  // Each later step runs only while status is still OK, so the first failure is the one reported
  // and size stays 0 if the open failed.
  Status status = DosOpen(path, kOpenReadDenyNone, &file);
  if (status == kStatusOk) status = DosFileSize(file, &size);
  // Checked before the buffer is allocated, since the size comes from the file.
  if (status == kStatusOk && size > kMaxConfigSize) {
    ConfigFail("cannot read " + path + ": it is larger than a configuration can be (" +
               std::to_string(size) + " bytes)");
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  uint32_t got = 0;
  if (status == kStatusOk && size > 0) status = DosRead(file, text.data(), text.size(), &got);
  if (status != kStatusOk) {
    const std::string reason = SystemFailureText();
    ConfigFail("cannot read " + path + ": " + (reason.empty() ? StatusName(status) : reason));
  }
  // The read may give fewer bytes than the size promised; this cuts off the zero bytes left over.
  text.resize(got);
  return text;
}

std::string PathBeside(const std::string& file, const std::string& path) {
  // An empty path, one from the root and one with a drive letter ("c:...") stay as they are.
  if (path.empty() || path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':')) {
    return path;
  }
  const std::size_t slash = file.find_last_of("/\\");
  // In /etc/hangnote/areas.toml the path husky/config becomes /etc/hangnote/husky/config. Dots are
  // not folded: ./config keeps its "./" in the result and so in messages.
  return slash == std::string::npos ? path : file.substr(0, slash + 1) + path;
}

bool IsFullAddress(std::string_view text) {
  FidoAddress parsed;
  // The two searches come first, so 2:5020 is refused for want of a slash and a plain path for
  // want of a colon.
  return text.find(':') != std::string_view::npos && text.find('/') != std::string_view::npos &&
         ParseAddress(text, FidoAddress{}, parsed);
}

void CheckAreaId(const Area& area) {
  const std::string& file = area.file;
  const int line = area.line;
  const std::string what = "area " + area.name;
  // Must come first: the letter test reads id[0], and the length test subtracts 1 from the size.
  if (area.id.empty()) ConfigFailAt(file, line, what + " has no id");
  if (FindAreaFormat(area.id[0]) == nullptr) {
    ConfigFailAt(file, line,
                 what + ": id " + area.id + " does not start with a format letter (" +
                     FormatLetterList() + ")");
  }
  if (area.id.size() - 1 > kMaxLocationText) {
    ConfigFailAt(file, line,
                 what + ": the location of id " + area.id + " is longer than " +
                     std::to_string(kMaxLocationText) + " characters");
  }
}

// Throws before anything is added, so the list stays as it was; otherwise areas keep the order
// they were added in.
void AddArea(std::vector<Area>& areas, Area area) {
  for (const Area& other : areas) {
    if (SameTextIgnoringCase(other.name, area.name)) {
      ConfigFailAt(area.file, area.line,
                   "area " + area.name + " is there twice (also at " + other.file + ":" +
                       std::to_string(other.line) + ")");
    }
  }
  areas.push_back(std::move(area));
}

const char* KindName(AreaKind kind) {
  switch (kind) {
    case AreaKind::kEcho:
      return "echo";
    case AreaKind::kNet:
      return "net";
    case AreaKind::kLocal:
      return "local";
  }
  // Reached only by a value outside the enumerators.
  return "local";
}

AreasLoad LoadAreas(const std::string& path) {
  AreasLoad load;
  load.list.file = path;
  try {
    const std::string text = ReadConfigFile(path);
    switch (FormOf(text)) {
      case Form::kToml: {
        bool has_server = false;
        // The text already read is passed on here, while the other two readers take the path and
        // open the file themselves.
        load.list.areas = ReadAreasToml(path, text, has_server);
        if (has_server) load.list.server_settings_file = path;
        break;
      }
      case Form::kFidoconfig:
        load.list.areas = ReadFidoconfig(path);
        break;
      case Form::kCrashmail:
        load.list.areas = ReadCrashmail(path);
        break;
    }
  } catch (const ConfigError& error) {
    load.list.areas.clear();
    load.error = error.text;
  }
  return load;
}

// The pointer leads into list.areas, so it is good only while that vector is neither changed nor
// destroyed.
const Area* FindArea(const AreaList& list, std::string_view name) {
  for (const Area& area : list.areas) {
    if (SameTextIgnoringCase(area.name, name)) return &area;
  }
  return nullptr;
}

std::string NearestName(const AreaList& list, std::string_view name) {
  // Near means a slip of the keyboard: a few letters, fewer for a short name.
  const std::size_t allowed = std::max<std::size_t>(1, std::min<std::size_t>(3, name.size() / 3));
  std::string nearest;
  // One more than allowed, so a distance equal to the limit still passes the "less than" below. On
  // a tie the earlier area stays.
  std::size_t best = allowed + 1;
  for (const Area& area : list.areas) {
    const std::size_t distance = EditDistance(name, area.name);
    if (distance < best) {
      best = distance;
      nearest = area.name;
    }
  }
  return nearest;
}

const char* SystemAreasFile() { return HNOTE_SYSTEM_AREAS_FILE; }

AreasFileSearch FindAreasFile(const std::optional<std::string>& given) {
  AreasFileSearch search;
  if (given) {
    search.path = *given;
    return search;
  }
  if (const std::optional<std::string> setting = Setting("HNOTE_AREAS")) {
    search.path = *setting;
    return search;
  }
  std::vector<std::string> candidates;
  // HOME is asked only when XDG_CONFIG_HOME gives nothing; the two are never both candidates.
  if (const std::optional<std::string> config = Setting("XDG_CONFIG_HOME")) {
    candidates.push_back(*config + "/hangnote/areas.toml");
  } else if (const std::optional<std::string> home = Setting("HOME")) {
    candidates.push_back(*home + "/.config/hangnote/areas.toml");
  }
  candidates.emplace_back(SystemAreasFile());
  for (const std::string& candidate : candidates) {
    // Noted before the test, so looked also holds the place that was found; places after it are
    // left out.
    search.looked.push_back(candidate);
    if (FileExists(candidate)) {
      search.path = candidate;
      return search;
    }
  }
  return search;
}

}  // namespace hnote::areas
