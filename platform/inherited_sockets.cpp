/*
 * Turns the LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES variables into a list of checked TCP
 * listeners. They count only when LISTEN_PID equals this process's id; otherwise they stay as they
 * are and the result is empty without an error. The names are split first, then the descriptors
 * are tested in order, and the first unfit one ends the walk and empties the result.
 */
#include "platform/inherited_sockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace hnote {

namespace {

constexpr int kFirstDescriptor = 3;  // SD_LISTEN_FDS_START
// A bound on what a malformed LISTEN_FDS could make us walk.
constexpr long kMaxDescriptors = 1024;

bool ParseCount(const char* text, long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // A number too large for long comes back as LONG_MAX, which matches no process id and is above
  // kMaxDescriptors.
  value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= 0;
}

// Gives exactly count names: "web::admin" with a count of 4 gives "web", "", "admin" and "", and
// names past the count are dropped.
std::vector<std::string> Names(const char* text, long count) {
  std::vector<std::string> names(static_cast<std::size_t>(count));
  if (text == nullptr) return names;
  std::string_view rest = text;
  for (std::string& name : names) {
    const std::size_t colon = rest.find(':');
    name = std::string(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return names;
}

// Why the descriptor cannot be listened on, or empty.
std::string Unfit(int fd, bool& ipv6) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM) {
    return "is not a stream socket";
  }
  // getsockopt writes the size it used into length, so it is set afresh for the second call.
  length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0 || value == 0) {
    return "is not listening";
  }
  sockaddr_storage address{};
  socklen_t address_length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) != 0 ||
      (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
    return "is not a TCP socket (IPv4 or IPv6)";
  }
  ipv6 = address.ss_family == AF_INET6;
  return "";
}

}  // namespace

std::vector<InheritedSocket> TakeInheritedSockets(std::string& error) {
  error.clear();
  const char* pid_text = std::getenv("LISTEN_PID");
  const char* count_text = std::getenv("LISTEN_FDS");
  long pid = 0, count = 0;
  const bool ours = ParseCount(pid_text, pid) && pid == static_cast<long>(::getpid());
  const bool counted = ParseCount(count_text, count);
  std::vector<InheritedSocket> sockets;
  if (ours && counted && count > 0) {
    // Checked before Names, which allocates one string per descriptor.
    if (count > kMaxDescriptors) {
      error = "LISTEN_FDS=" + std::string(count_text) + " is more sockets than can be taken";
    } else {
      const std::vector<std::string> names = Names(std::getenv("LISTEN_FDNAMES"), count);
      for (long i = 0; i < count && error.empty(); ++i) {
        InheritedSocket socket;
        socket.fd = kFirstDescriptor + static_cast<int>(i);
        socket.name = names[static_cast<std::size_t>(i)];
        const std::string why = Unfit(socket.fd, socket.ipv6);
        if (!why.empty()) {
          error = "descriptor " + std::to_string(socket.fd) + " passed by systemd " + why;
        } else {
          ::fcntl(socket.fd, F_SETFD, FD_CLOEXEC);
          sockets.push_back(std::move(socket));
        }
      }
    }
  } else if (ours && !counted) {
    error = "LISTEN_FDS is not a number";
  }
  // Unset after an error too, but variables meant for another process id are left alone.
  if (ours) {
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
  }
  if (!error.empty()) sockets.clear();
  return sockets;
}

}  // namespace hnote
