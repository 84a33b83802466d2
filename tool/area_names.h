// @NAME in place of an area id: the area of that name in the areas file, found as
// areas::FindAreasFile says and read once per run.
#pragma once

#include <optional>
#include <string>

#include "areas/area_list.h"

namespace hnote::tool {

class AreaNames {
 public:
  // file: the --areas argument, if one was given.
  explicit AreaNames(std::optional<std::string> file) : file_(std::move(file)) {}

  // An id as it is; for @NAME the id of that area. Gives up saying which file was read
  // and why the name is not there, or where an areas file was looked for.
  std::string Resolve(const std::string& argument);
  // The area of the file that an argument names (@NAME), else nullptr; Resolve first.
  const areas::Area* AreaOf(const std::string& argument);
  // The areas of the file, read on first use; gives up when there is none or it is wrong.
  const areas::AreaList& List();

 private:
  std::optional<std::string> file_;
  std::optional<areas::AreaList> list_;
};

}  // namespace hnote::tool
