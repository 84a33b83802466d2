// A listening TCP socket of the tests' own, as systemd would pass one.
#pragma once

namespace hnote::testing {

// A socket listening on a free port of 127.0.0.1, its port in `port`; -1 when none
// could be made.
int ListeningSocket(int& port);

}  // namespace hnote::testing
