// Listening sockets handed over by systemd's socket activation (sd_listen_fds(3)):
// when LISTEN_PID is this process and LISTEN_FDS is above 0, descriptors 3 onwards,
// named by LISTEN_FDNAMES where that is set.
#pragma once

#include <string>
#include <vector>

namespace hnote {

struct InheritedSocket {
  int fd = -1;
  bool ipv6 = false;  // else IPv4
  std::string name;   // from LISTEN_FDNAMES; empty when not given
};

// The sockets passed to this process, with the variables unset so that no child takes
// them too, and each descriptor closed on exec. Empty when none were passed. Sets
// error (and gives none) when the variables are malformed or a descriptor is not a
// listening TCP socket.
std::vector<InheritedSocket> TakeInheritedSockets(std::string& error);

}  // namespace hnote
