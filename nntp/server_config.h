// How `msgbase serve` runs: read from the [server] table of a TOML areas file, then
// overridden by the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hnote::nntp {

struct ServerConfig {
  std::vector<std::string> listen;       // "ADDR:PORT"; default 127.0.0.1:1119 and [::1]:1119
  std::vector<std::string> tls_listen;   // TLS from the first byte (port 563's kind); needs cert
  std::string certificate, private_key;  // PEM files; both or neither
  std::string users_file;  // hashed passwords; default /etc/hangnote/users (see users.h)
  int max_connections = 64;
  int idle_timeout_seconds = 600;  // RFC 3977 asks for at least three minutes
  int verbosity = 1;               // 0 failures only, 1 connections and posts, 2 every command
  bool login_required = false;     // refuse everything but logging in to clients that have not
  // Telling the tosser what to send: a file of echo tags, one per line, appended to for
  // each post into an echo area, and for JAM areas the echomail.jam list of base paths.
  std::string echotoss_file;
  std::string jam_echomail_file;
  std::string server_name = "hangnote";
};

// Reads the [server] table of a TOML areas file into config: only the keys it has, so
// that what is set before stays where the file says nothing. Relative paths are taken
// from the file's directory. Empty when read; else "FILE:LINE: why".
std::string ReadServerTable(const std::string& toml_file, ServerConfig& config);

// What is wrong with the settings taken together (a key without its certificate, a
// bad address or number), or empty.
std::string CheckServerConfig(const ServerConfig& config);

}  // namespace hnote::nntp
