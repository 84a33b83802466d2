// Running another of our programs in the place of this one: the one of that name in
// the directory this program was started from, never one found through PATH.
#pragma once

#include <string>
#include <string_view>

namespace hnote {

// Replaces this process by the program `name` beside this one, with the same
// arguments (argv[0] becomes its path) and environment. Returns only when it cannot,
// with what went wrong ("cannot run /usr/bin/msgbase-nntp: No such file or directory").
std::string RunProgramBeside(std::string_view name, int argc, char** argv);

}  // namespace hnote
