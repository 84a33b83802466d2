// One client's NNTP conversation (RFC 3977, AUTHINFO of RFC 4643, STARTTLS of RFC
// 4642), line by line and free of sockets, so that every command can be tested in
// process. The server hands it each line as received and sends what it answers.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "nntp/newsroom.h"

namespace hnote::nntp {

// The largest article POST takes, by default; the server holds no longer one either.
inline constexpr std::size_t kMaxArticleBytes = std::size_t{4} << 20;

struct SessionSettings {
  std::string server_name = "hangnote";  // in the greeting and Path headers
  bool tls_offered = false;  // STARTTLS is possible on this connection (a certificate is set)
  bool tls_active = false;   // the connection is encrypted already (the TLS-only port)
  // AUTHINFO only over an encrypted connection whenever encryption is possible, so
  // that no password crosses the network in the clear (483 otherwise).
  // Without a certificate, a password may still cross the loopback in the clear, never
  // the network: from any other peer AUTHINFO is 483 until the sysop sets up TLS.
  bool login_needs_tls = true;
  bool peer_loopback = true;  // the client is on this machine
  std::string peer;           // "ADDR:PORT", for the log
  // Where the session tells what happened (logins, posts, failures): level 1 for
  // connections and posts, 2 for every command. Never given a password.
  std::function<void(int level, const std::string& text)> log;
  // The largest article POST takes; a longer one is read to its end and refused (441).
  size_t max_article_bytes = kMaxArticleBytes;
};

class Session {
 public:
  Session(Newsroom& newsroom, Gatekeeper& gatekeeper, PostOffice& post_office,
          SessionSettings settings);
  ~Session();

  // "200 ..." (posting possible for someone) or "201 ...", ended by CR LF.
  std::string Greeting() const;

  struct Step {
    std::string reply;       // to send as it is: every line ended by CR LF, blocks dot-stuffed
    bool close = false;      // after sending the reply (QUIT, or a fault that ends the talk)
    bool start_tls = false;  // after sending the reply, do the TLS handshake, then TlsStarted()
  };
  // One line as received, without its CR LF. While a POST's article is being sent,
  // the lines of the article come here too, up to the single ".".
  Step OnLine(std::string_view line);
  // The TLS handshake of STARTTLS succeeded: the session starts over as RFC 4642 says
  // (no login, no group), and CAPABILITIES no longer offers STARTTLS.
  void TlsStarted();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hnote::nntp
