// The news server's transport: it listens, accepts, carries lines between each socket
// and that connection's conversation, and enforces the limits (connections, idle time,
// line length). Sockets live on one Asio thread; the conversations, which read and
// write message bases with blocking file I/O and may wait for a tosser's lock, run on
// a bounded pool of threads, so a slow area or a stalled client never holds up the
// others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/server_config.h"
#include "nntp/session.h"

namespace hnote::nntp {

// One connection's talk as the server drives it. The program's is a Session over the
// areas; the transport's tests give simpler ones. Every call runs on a pool thread,
// one at a time for one connection.
class Conversation {
 public:
  virtual ~Conversation() = default;
  virtual std::string Greeting() = 0;
  virtual Session::Step OnLine(std::string_view line) = 0;
  virtual void TlsStarted() = 0;
};

// What a new conversation is told of its connection.
struct Connection {
  std::string peer;          // "ADDR:PORT", for the log
  bool tls_active = false;   // the TLS-only port (encrypted from the first byte)
  bool tls_offered = false;  // STARTTLS is possible (a certificate is configured)
  bool loopback = false;     // the client is on this machine (127.0.0.0/8, ::1)
};
using ConversationMaker = std::function<std::unique_ptr<Conversation>(const Connection&)>;

// Where the server's and the sessions' events go: one line each, with its level as in
// ServerConfig::verbosity (0 failures, 1 connections and posts, 2 every command).
// Called from any thread.
using LogSink = std::function<void(int level, const std::string& text)>;

// A line longer than this (commands and article lines alike) is refused whole and the
// rest of it read and dropped, so a client cannot make the server hold more.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// "127.0.0.1:1119", "[::1]:1119": an IP address (IPv6 in brackets) and a port (0: any
// free one). Empty error when it parses.
struct ListenAddress {
  std::string address;  // without brackets
  uint16_t port = 0;
};
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error);

// The listen addresses when none are configured.
std::vector<std::string> DefaultListenAddresses();

// A log sink writing to standard error, one line per event, under a lock, for the
// levels up to verbosity.
LogSink StandardErrorLog(int verbosity);

class Server {
 public:
  Server(ServerConfig config, ConversationMaker make, LogSink log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads the certificate, then takes the sockets systemd passed (LISTEN_PID and
  // LISTEN_FDS; a socket named "tls" in LISTEN_FDNAMES is TLS-only) or binds every
  // listen and tls_listen address. Empty when ready; otherwise what failed, naming the
  // address or file.
  std::string Open();
  // The addresses listened on, "ADDR:PORT" with the port actually bound (TLS-only ones
  // marked " (TLS)"); valid after Open.
  std::vector<std::string> Listening() const;
  // Serves until Stop, or SIGTERM or SIGINT when stop_on_signals. On the way out every
  // client is told "400" and closed, and every conversation's work ends first.
  void Run(bool stop_on_signals);
  // From any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hnote::nntp
