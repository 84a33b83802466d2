/*
 * Joins directory and file name as text only, testing for empty before back(), which needs a
 * character.
 */
#include "notifier/log_path.h"

#include "platform/dos_path.h"

namespace hnote {

std::string LogPathFor(const std::optional<std::string>& ra) {
  std::string path = ra.value_or(std::string());
  if (path.empty() || !IsPathSeparator(path.back())) path += SeparatorFor(path);
  path += "RA.LOG";
  return path;
}

}  // namespace hnote
