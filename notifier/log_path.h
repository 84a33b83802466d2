// Where RA.LOG is: the directory in the environment variable RA, with a separator
// added unless it ends in one. An empty or missing RA also gets the separator, so
// the log is then looked for in the root directory. The result is not cut: a path
// longer than a text holds names no file the program may open.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hnote {

std::string LogPathFor(const std::optional<std::string>& ra);

}  // namespace hnote
