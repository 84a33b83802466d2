// What the readers of the three forms share: how a file is read, how a reader gives
// up, and the checks every area passes whatever form it came from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "areas/area_list.h"

namespace hnote::areas {

// Thrown inside this folder only; LoadAreas turns it into AreasLoad::error.
struct ConfigError {
  std::string text;
};
[[noreturn]] void ConfigFail(std::string text);
// "FILE:LINE: why"
[[noreturn]] void ConfigFailAt(std::string_view file, int line, std::string_view why);

// The whole file, or a ConfigError saying why it cannot be read.
std::string ReadConfigFile(const std::string& path);
// A path named in a file: a relative one is taken from that file's directory.
std::string PathBeside(const std::string& file, const std::string& path);

// A whole FidoNet address, zone:net/node with a point or not.
bool IsFullAddress(std::string_view text);

// The id's letter must be one some format has, its location within bounds.
void CheckAreaId(const Area& area);
// Another area of the same name (in any letter case) is an error that names both lines.
void AddArea(std::vector<Area>& areas, Area area);

// Tosser configurations; include and import chains end in an error, never loop.
std::vector<Area> ReadFidoconfig(const std::string& path);
std::vector<Area> ReadCrashmail(const std::string& path);
// has_server_table: whether the file has a [server] table (the news server's settings).
std::vector<Area> ReadAreasToml(const std::string& path, std::string_view text,
                                bool& has_server_table);

}  // namespace hnote::areas
