// The areas a sysop names: each area's name (an echo tag such as ru.linux.chainik),
// its MsgAreaId and what posting into it needs, read from an areas file (our TOML
// form), a Husky fidoconfig or a crashmail configuration, told apart by their
// content. The tool resolves @NAME through it; a news server serves the same list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hnote::areas {

enum class AreaKind { kEcho, kNet, kLocal };

// "echo", "net", "local".
const char* KindName(AreaKind kind);

struct Area {
  std::string name;  // as the file spells it; looked up in any letter case
  std::string id;    // a MsgAreaId whose letter some format has
  AreaKind kind = AreaKind::kEcho;
  std::string charset;      // the default character set of its texts; empty: none given
  std::string description;  // as the file holds it (a TOML file: UTF-8)
  std::string address;      // the address posts are made from ("2:5020/1.4"); may be empty
  std::string origin;       // the origin line's text for posts; may be empty
  // Who may read and who may post: user names (in any letter case), "*" anyone,
  // "@users" anyone logged in. Unless the file says otherwise, anyone may read and no
  // one may post.
  std::vector<std::string> read = {"*"};
  std::vector<std::string> post;
  std::string file;  // the file and line that gave it
  int line = 0;
};

struct AreaList {
  std::string file;  // the file it was read from
  std::vector<Area> areas;
  // The TOML file whose [server] table holds the news server's settings (which it reads
  // itself); empty when the file has no such table or is no TOML file.
  std::string server_settings_file = {};
};

struct AreasLoad {
  AreaList list;
  // Empty when the file was read; otherwise what is wrong and where ("FILE:LINE: why").
  std::string error;
  bool ok() const { return error.empty(); }
};

// Reads an areas file of any of the three forms, with what it includes or imports.
AreasLoad LoadAreas(const std::string& path);

// The area of that name in any letter case, or null.
const Area* FindArea(const AreaList& list, std::string_view name);
// The name nearest to a mistyped one, or empty when none is near.
std::string NearestName(const AreaList& list, std::string_view name);

// Where the areas file is looked for, first to last: the file the user named
// (--areas), the setting HNOTE_AREAS, ~/.config/hangnote/areas.toml (under
// XDG_CONFIG_HOME when that is set), then the system's file.
struct AreasFileSearch {
  std::string path;                 // the file to read; empty when none was found
  std::vector<std::string> looked;  // each place looked at, for the error when none is there
};
// A named file (given, or HNOTE_AREAS) is taken as it is, there or not, so that a
// mistyped name is an error rather than another file; the others count only when
// they exist.
AreasFileSearch FindAreasFile(const std::optional<std::string>& given);

// The system's areas file: /etc/hangnote/areas.toml unless the build set another.
const char* SystemAreasFile();

}  // namespace hnote::areas
