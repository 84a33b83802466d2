/*
 * Binds to port 0 of the loopback address, so the kernel picks a free port, then reads the chosen
 * number back with getsockname; the caller owns the returned descriptor.
 */
#include "testing/listening_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hnote::testing {

int ListeningSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // Reached only on success: a failed call leaves `port` unchanged.
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace hnote::testing
