// The msgbase command line: parses it, runs the subcommand and gives the exit code
// (0 done, 1 an area not opened or an operation failed, 2 bad usage).
#pragma once

namespace hnote::tool {

int RunMsgbase(int argc, char** argv);

}  // namespace hnote::tool
