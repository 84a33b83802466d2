/*
 * Translates @NAME arguments into area ids through an areas file that is loaded on first need and
 * then kept in list_. Plain ids pass through without any file being looked for.
 */
#include "tool/area_names.h"

#include "tool/tool_failure.h"

namespace hnote::tool {

const areas::AreaList& AreaNames::List() {
  if (list_) return *list_;
  const areas::AreasFileSearch search = areas::FindAreasFile(file_);
  if (search.path.empty()) {
    std::string places;
    for (const std::string& place : search.looked) places += (places.empty() ? "" : ", ") + place;
    Fail("no areas file: --areas was not given, HNOTE_AREAS is not set, and none of " + places +
         " exists");
  }
  areas::AreasLoad load = areas::LoadAreas(search.path);
  if (!load.ok()) Fail("areas file " + search.path + ": " + load.error);
  // Stored only after the load is known to be good, since a filled list_ is what later calls take
  // as loaded.
  list_ = std::move(load.list);
  return *list_;
}

std::string AreaNames::Resolve(const std::string& argument) {
  if (argument.empty() || argument[0] != '@') return argument;
  const std::string name = argument.substr(1);
  const areas::AreaList& list = List();
  if (const areas::Area* area = areas::FindArea(list, name)) return area->id;
  const std::string nearest = areas::NearestName(list, name);
  Fail("the areas file " + list.file + " has no area " + name +
       (nearest.empty() ? " ('msgbase areas' lists them)" : "; did you mean " + nearest + "?"));
}

const areas::Area* AreaNames::AreaOf(const std::string& argument) {
  // Does not load the file itself: until List or Resolve has filled list_, even a valid @NAME
  // gives nullptr.
  if (argument.empty() || argument[0] != '@' || !list_) return nullptr;
  return areas::FindArea(*list_, std::string_view(argument).substr(1));
}

}  // namespace hnote::tool
