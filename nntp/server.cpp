#include "nntp/server.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/inherited_sockets.h"

namespace hnote::nntp {

namespace {

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket&>;

// A reply is sent in pieces of this size, each one restarting the idle clock, so that
// a slow reader of a long OVER is not taken for an idle one.
constexpr std::size_t kWritePiece = 64 * 1024;
// One pool job answers the lines a client has sent ahead (pipelining) until its
// replies reach this size; then they are sent before more is read.
constexpr std::size_t kReplyBatch = 256 * 1024;
// Long enough for a handshake over a slow link; a client that starts one and stops is
// dropped after it.
constexpr auto kHandshakeTime = std::chrono::seconds(30);
// How long a last line, or the rest of a reply while the server stops, may take.
constexpr auto kShutdownWait = std::chrono::seconds(5);
// When accepting fails (out of descriptors, say), the next try waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
// The pool's size bound: a conversation waiting for a tosser's lock holds one thread,
// the others go on.
constexpr int kMaxWorkers = 32;
// A posted article is held whole until its last line, up to the session's
// kMaxArticleBytes, so that one the server must refuse (an overlong line, too much)
// reaches the session as nothing at all, never in part.

std::string PeerText(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  std::string text;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    text = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  } else if (address.is_v6()) {
    text = "[" + address.to_string() + "]";
  } else {
    text = address.to_string();
  }
  return text + ":" + std::to_string(endpoint.port());
}

std::string Utc() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The lines of one connection as they arrive: whole lines without their CR LF, and
// an overlong line as one mark once its end has come, its bytes dropped meanwhile.
class LineBuffer {
 public:
  struct Line {
    std::string text;
    bool too_long = false;
  };

  void Feed(const char* data, std::size_t size) {
    if (discarding_) {
      const char* end = static_cast<const char*>(std::memchr(data, '\n', size));
      if (end == nullptr) return;
      discarding_ = false;
      ready_overlong_ = true;
      const std::size_t used = static_cast<std::size_t>(end - data) + 1;
      data += used;
      size -= used;
    }
    bytes_.append(data, size);
  }

  bool HasLine() {
    CheckLength();
    return ready_overlong_ || bytes_.find('\n', from_) != std::string::npos;
  }

  std::optional<Line> Next() {
    if (ready_overlong_) {
      ready_overlong_ = false;
      return Line{"", true};
    }
    const std::size_t end = bytes_.find('\n', from_);
    if (end == std::string::npos) {
      CheckLength();
      if (ready_overlong_) return Next();
      return std::nullopt;
    }
    Line line;
    std::size_t length = end - from_;
    if (length > 0 && bytes_[from_ + length - 1] == '\r') --length;
    if (length > kMaxLineBytes) {
      line.too_long = true;
    } else {
      line.text.assign(bytes_, from_, length);
    }
    from_ = end + 1;
    // Whole lines are taken from the front; the rest moves down now and then only.
    if (from_ >= bytes_.size()) {
      bytes_.clear();
      from_ = 0;
    } else if (from_ > kMaxLineBytes) {
      bytes_.erase(0, from_);
      from_ = 0;
    }
    return line;
  }

  // After STARTTLS: what was sent ahead in the clear must not count as sent over TLS.
  void Clear() {
    bytes_.clear();
    from_ = 0;
    discarding_ = false;
    ready_overlong_ = false;
  }

 private:
  // A partial line past the limit: its bytes go, and the rest of it is dropped as it
  // comes (the CR LF may be split from it, hence the one extra byte).
  void CheckLength() {
    if (discarding_ || ready_overlong_) return;
    if (bytes_.size() - from_ > kMaxLineBytes + 1 &&
        bytes_.find('\n', from_) == std::string::npos) {
      bytes_.clear();
      from_ = 0;
      discarding_ = true;
    }
  }

  std::string bytes_;
  std::size_t from_ = 0;
  bool discarding_ = false;
  bool ready_overlong_ = false;
};

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error) {
  error.clear();
  const std::string shown = "listen address \"" + std::string(text) + "\"";
  std::string_view host;
  std::string_view port;
  if (text.starts_with("[")) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = shown + " is not [IPV6]:PORT, e.g. [::1]:1119";
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || text.find(':') != colon) {
      error = shown + " is not ADDRESS:PORT, e.g. 127.0.0.1:1119 or [::1]:1119";
      return std::nullopt;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  asio::error_code code;
  const asio::ip::address address = asio::ip::make_address(std::string(host), code);
  if (code || (text.starts_with("[") != address.is_v6())) {
    error = shown + ": \"" + std::string(host) +
            "\" is not an IP address (IPv6 in brackets), e.g. 127.0.0.1 or [::1]";
    return std::nullopt;
  }
  unsigned value = 0;
  bool digits = !port.empty() && port.size() <= 5;
  for (const char c : port) {
    if (c < '0' || c > '9') digits = false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || value > 65535) {
    error = shown + ": the port must be a number from 0 to 65535";
    return std::nullopt;
  }
  return ListenAddress{std::string(host), static_cast<uint16_t>(value)};
}

std::vector<std::string> DefaultListenAddresses() { return {"127.0.0.1:1119", "[::1]:1119"}; }

LogSink StandardErrorLog(int verbosity) {
  auto lock = std::make_shared<std::mutex>();
  return [verbosity, lock](int level, const std::string& text) {
    if (level > verbosity) return;
    const std::string line = Utc() + " msgbase serve: " + text + "\n";
    const std::lock_guard<std::mutex> hold(*lock);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

struct Server::Impl {
  Impl(ServerConfig c, ConversationMaker m, LogSink l)
      : config(std::move(c)),
        make(std::move(m)),
        log(std::move(l)),
        pool(static_cast<std::size_t>(std::clamp(config.max_connections, 1, kMaxWorkers))),
        signals(io) {}

  struct Listener {
    std::unique_ptr<tcp::acceptor> acceptor;
    bool tls = false;
    std::string shown;
  };

  class Client;

  std::string LoadCertificate();
  std::string Bind(const std::string& text, bool tls, bool default_address);
  std::string Adopt(const InheritedSocket& socket);
  void Accept(Listener& listener);
  void Admit(Listener& listener, tcp::socket socket);
  void StopAll();

  ServerConfig config;
  ConversationMaker make;
  LogSink log;
  asio::io_context io;
  asio::thread_pool pool;
  std::optional<asio::ssl::context> tls;
  std::list<Listener> listeners;
  std::list<std::weak_ptr<Client>> clients;  // touched on the socket thread only
  int connected = 0;
  bool stopping = false;
  asio::signal_set signals;
};

// One accepted connection. Its state changes only on the socket thread, except for
// the conversation and the line buffer, which the one pool job in flight uses while
// the socket thread leaves them alone (no read is pending then).
class Server::Impl::Client : public std::enable_shared_from_this<Client> {
 public:
  Client(Impl& server, tcp::socket socket, bool tls_only)
      : server_(server),
        socket_(std::move(socket)),
        timer_(server.io),
        tls_only_(tls_only),
        peer_(PeerText(socket_.remote_endpoint(ignored_))),
        loopback_(socket_.remote_endpoint(ignored_).address().is_loopback()) {}

  const std::string& peer() const { return peer_; }

  void Start() {
    server_.log(1, peer_ + " connected" + (tls_only_ ? " (TLS)" : ""));
    if (tls_only_) {
      Handshake([self = shared_from_this()] { self->Begin(); });
    } else {
      Begin();
    }
  }

  // The server stops: a client waiting for a command is told so; any other is closed
  // as soon as what it is doing ends.
  void Shutdown() {
    if (phase_ == Phase::kReading) {
      Farewell("400 server shutting down\r\n");
    } else if (phase_ != Phase::kClosed) {
      stop_after_ = true;
      // A client that does not take what it is sent is not waited for long.
      if (phase_ == Phase::kWriting) ArmTimer(kShutdownWait);
    }
  }

  void Close() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored_);
    socket_.close(ignored_);
    --server_.connected;
    server_.log(1, peer_ + " closed");
  }

 private:
  enum class Phase { kStarting, kReading, kWorking, kWriting, kHandshake, kFarewell, kClosed };
  enum class After { kRead, kClose, kStartTls };

  void Begin() {
    phase_ = Phase::kWorking;
    Connection info{peer_, tls_only_, server_.tls.has_value() && !tls_only_, loopback_};
    Work([self = shared_from_this(), info] {
      self->conversation_ = self->server_.make(info);
      if (!self->conversation_) throw std::runtime_error("no conversation for the connection");
      return std::make_pair(self->conversation_->Greeting(), After::kRead);
    });
  }

  // Runs job on the pool and sends what it answers, then goes on as it says.
  template <typename Job>
  void Work(Job job) {
    phase_ = Phase::kWorking;
    timer_.cancel();
    asio::post(server_.pool, [self = shared_from_this(), job = std::move(job),
                              work = asio::make_work_guard(server_.io)]() mutable {
      std::pair<std::string, After> outcome;
      try {
        outcome = job();
      } catch (const std::exception& e) {
        self->server_.log(0, self->peer_ + " fault: " + e.what());
        outcome = {outcome.first + "403 internal fault, closing the connection\r\n", After::kClose};
      }
      asio::post(self->server_.io, [self, outcome = std::move(outcome)]() mutable {
        self->Send(std::move(outcome.first), outcome.second);
      });
    });
  }

  // The lines waiting, answered in order until the batch is full or one ends the talk.
  std::pair<std::string, After> Answer() {
    std::string replies;
    After after = After::kRead;
    while (replies.size() < kReplyBatch) {
      std::optional<LineBuffer::Line> line = lines_.Next();
      if (!line) break;
      const Session::Step step = Handle(*line);
      replies += step.reply;
      if (step.close) {
        after = After::kClose;
        break;
      }
      if (step.start_tls) {
        lines_.Clear();
        after = After::kStartTls;
        break;
      }
    }
    return {std::move(replies), after};
  }

  Session::Step Handle(const LineBuffer::Line& line) {
    if (in_article_) {
      if (line.too_long || held_bytes_ + line.text.size() > kMaxArticleBytes) {
        if (refusal_.empty()) {
          refusal_ = line.too_long
                         ? "a line is longer than " + std::to_string(kMaxLineBytes) + " bytes"
                         : "it is longer than " + std::to_string(kMaxArticleBytes) + " bytes";
        }
        held_.clear();
        held_bytes_ = 0;
        return {};
      }
      if (line.text != ".") {
        if (refusal_.empty()) {
          held_bytes_ += line.text.size() + 2;
          held_.push_back(line.text);
        }
        return {};
      }
      in_article_ = false;
      std::vector<std::string> article = std::move(held_);
      held_.clear();
      held_bytes_ = 0;
      for (const std::string& held : article) {
        Session::Step step = conversation_->OnLine(held);
        if (!step.reply.empty() || step.close) return step;
      }
      Session::Step step = conversation_->OnLine(line.text);
      if (!refusal_.empty()) {
        // The session was given an empty article, which it refuses; the client hears
        // why.
        server_.log(1, peer_ + " article refused: " + refusal_);
        step.reply = "441 article refused: " + refusal_ + "\r\n";
        refusal_.clear();
      }
      return step;
    }
    if (line.too_long) {
      server_.log(1,
                  peer_ + " sent a line longer than " + std::to_string(kMaxLineBytes) + " bytes");
      return {"501 line too long (more than " + std::to_string(kMaxLineBytes) + " bytes)\r\n"};
    }
    Session::Step step = conversation_->OnLine(line.text);
    // 340: the article follows, up to a line of a single dot.
    if (step.reply.starts_with("340")) in_article_ = true;
    return step;
  }

  void Send(std::string reply, After after) {
    if (phase_ == Phase::kClosed) return;
    out_ = std::move(reply);
    out_at_ = 0;
    after_ = after;
    phase_ = Phase::kWriting;
    WriteMore();
  }

  void WriteMore() {
    if (out_at_ >= out_.size()) {
      out_.clear();
      Continue();
      return;
    }
    const std::size_t piece = std::min(kWritePiece, out_.size() - out_at_);
    ArmTimer(stop_after_ ? kShutdownWait
                         : std::chrono::seconds(server_.config.idle_timeout_seconds));
    auto done = [self = shared_from_this(), piece](const asio::error_code& error, std::size_t) {
      if (self->phase_ == Phase::kClosed) return;
      if (error) {
        self->server_.log(1, self->peer_ + " stopped reading: " + error.message());
        self->Close();
        return;
      }
      self->out_at_ += piece;
      self->WriteMore();
    };
    const asio::const_buffer buffer = asio::buffer(out_.data() + out_at_, piece);
    if (tls_) {
      asio::async_write(*tls_, buffer, std::move(done));
    } else {
      asio::async_write(socket_, buffer, std::move(done));
    }
  }

  void Continue() {
    if (after_ == After::kClose || stop_after_) {
      if (stop_after_ && after_ != After::kClose) {
        Farewell("400 server shutting down\r\n");
      } else {
        Close();
      }
      return;
    }
    if (after_ == After::kStartTls) {
      Handshake([self = shared_from_this()] {
        self->Work([self] {
          self->conversation_->TlsStarted();
          return std::make_pair(std::string(), After::kRead);
        });
      });
      return;
    }
    if (lines_.HasLine()) {
      Work([self = shared_from_this()] { return self->Answer(); });
    } else {
      Read();
    }
  }

  void Read() {
    phase_ = Phase::kReading;
    ArmTimer(std::chrono::seconds(server_.config.idle_timeout_seconds));
    auto got = [self = shared_from_this()](const asio::error_code& error, std::size_t size) {
      if (self->phase_ != Phase::kReading) return;  // closed, or timed out meanwhile
      if (error) {
        if (error != asio::error::eof && error != asio::ssl::error::stream_truncated) {
          self->server_.log(1, self->peer_ + " read failed: " + error.message());
        }
        self->Close();
        return;
      }
      self->lines_.Feed(self->chunk_.data(), size);
      self->Continue();
    };
    if (tls_) {
      tls_->async_read_some(asio::buffer(chunk_), std::move(got));
    } else {
      socket_.async_read_some(asio::buffer(chunk_), std::move(got));
    }
  }

  template <typename Then>
  void Handshake(Then then) {
    if (!server_.tls) {
      Farewell("580 TLS is not configured here\r\n");
      return;
    }
    phase_ = Phase::kHandshake;
    tls_ = std::make_unique<TlsStream>(socket_, *server_.tls);
    ArmTimer(kHandshakeTime);
    tls_->async_handshake(
        asio::ssl::stream_base::server,
        [self = shared_from_this(), then = std::move(then)](const asio::error_code& error) {
          if (self->phase_ != Phase::kHandshake) return;
          self->timer_.cancel();
          if (error) {
            self->server_.log(1, self->peer_ + " TLS handshake failed: " + error.message());
            // The session is no longer in step with the client: tell it in the clear,
            // as far as it still listens, and close.
            self->tls_.reset();
            self->Farewell("580 TLS negotiation failed\r\n");
            return;
          }
          self->server_.log(2, self->peer_ + " TLS started");
          then();
        });
  }

  // Sends a last line (best effort, bounded in time) and closes.
  void Farewell(std::string text) {
    if (phase_ == Phase::kClosed || phase_ == Phase::kFarewell) return;
    socket_.cancel(ignored_);
    phase_ = Phase::kFarewell;
    out_ = std::move(text);
    ArmTimer(kShutdownWait);
    auto done = [self = shared_from_this()](const asio::error_code&, std::size_t) {
      self->Close();
    };
    if (tls_) {
      asio::async_write(*tls_, asio::buffer(out_), std::move(done));
    } else {
      asio::async_write(socket_, asio::buffer(out_), std::move(done));
    }
  }

  void ArmTimer(std::chrono::steady_clock::duration wait) {
    timer_.expires_after(wait);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error == asio::error::operation_aborted) return;
      switch (self->phase_) {
        case Phase::kReading:
          self->server_.log(1, self->peer_ + " idle for " +
                                   std::to_string(self->server_.config.idle_timeout_seconds) +
                                   " s");
          self->Farewell("400 idle for too long, closing the connection\r\n");
          break;
        case Phase::kWriting:
        case Phase::kHandshake:
        case Phase::kFarewell:
          self->server_.log(1, self->peer_ + " stalled");
          self->Close();
          break;
        default:
          break;
      }
    });
  }

  Impl& server_;
  asio::error_code ignored_;
  tcp::socket socket_;
  std::unique_ptr<TlsStream> tls_;
  asio::steady_timer timer_;
  bool tls_only_;
  std::string peer_;
  bool loopback_ = false;
  Phase phase_ = Phase::kStarting;
  After after_ = After::kRead;
  bool stop_after_ = false;
  std::unique_ptr<Conversation> conversation_;
  LineBuffer lines_;
  bool in_article_ = false;
  std::vector<std::string> held_;  // the article's lines so far
  std::size_t held_bytes_ = 0;
  std::string refusal_;  // why the article being sent will be refused, once known
  std::array<char, 16 * 1024> chunk_{};
  std::string out_;
  std::size_t out_at_ = 0;
};

std::string Server::Impl::LoadCertificate() {
  if (config.certificate.empty() && config.private_key.empty()) return "";
  if (config.certificate.empty() || config.private_key.empty()) {
    return "a certificate needs its private key and a key its certificate (certificate and "
           "private_key, or --cert and --key)";
  }
  tls.emplace(asio::ssl::context::tls_server);
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
  // The key first: a certificate given after it that does not match it is then told
  // as such, not as an unreadable key.
  asio::error_code error;
  tls->use_private_key_file(config.private_key, asio::ssl::context::pem, error);
  if (error) {
    return "cannot use the private key " + config.private_key + ": " + error.message() +
           " (a PEM file is wanted)";
  }
  tls->use_certificate_chain_file(config.certificate, error);
  if (error) {
    return "cannot use the certificate " + config.certificate + ": " + error.message() +
           " (a PEM file is wanted)";
  }
  if (SSL_CTX_check_private_key(tls->native_handle()) != 1) {
    return "the private key " + config.private_key + " is not the key of the certificate " +
           config.certificate;
  }
  return "";
}

std::string Server::Impl::Bind(const std::string& text, bool use_tls, bool default_address) {
  std::string error;
  const std::optional<ListenAddress> parsed = ParseListenAddress(text, error);
  if (!parsed) return error;
  const tcp::endpoint endpoint(asio::ip::make_address(parsed->address), parsed->port);
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  asio::error_code code;
  acceptor->open(endpoint.protocol(), code);
  if (!code) acceptor->set_option(tcp::acceptor::reuse_address(true), code);
  // [::] and 0.0.0.0 on one port are two sockets, each for its own family.
  if (!code && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), code);
  if (!code) acceptor->bind(endpoint, code);
  if (!code) acceptor->listen(asio::socket_base::max_listen_connections, code);
  if (code) {
    // A machine without IPv6 has no ::1; the default then is IPv4 alone.
    if (default_address && endpoint.address().is_v6() &&
        (code == asio::error::address_family_not_supported || code.value() == EADDRNOTAVAIL)) {
      log(1, "not listening on " + text + ": " + code.message());
      return "";
    }
    return "cannot listen on " + text + ": " + code.message();
  }
  Listener listener;
  listener.tls = use_tls;
  listener.shown = PeerText(acceptor->local_endpoint()) + (use_tls ? " (TLS)" : "");
  listener.acceptor = std::move(acceptor);
  listeners.push_back(std::move(listener));
  return "";
}

std::string Server::Impl::Adopt(const InheritedSocket& socket) {
  const bool use_tls = socket.name == "tls";
  if (use_tls && !tls) {
    return "systemd passed a socket named tls, but no certificate is configured";
  }
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  asio::error_code code;
  acceptor->assign(socket.ipv6 ? tcp::v6() : tcp::v4(), socket.fd, code);
  if (code) {
    return "cannot take descriptor " + std::to_string(socket.fd) +
           " from systemd: " + code.message();
  }
  Listener listener;
  listener.tls = use_tls;
  listener.shown = PeerText(acceptor->local_endpoint(code)) + (use_tls ? " (TLS)" : "");
  listener.acceptor = std::move(acceptor);
  listeners.push_back(std::move(listener));
  return "";
}

void Server::Impl::Accept(Listener& listener) {
  listener.acceptor->async_accept(
      [this, &listener](const asio::error_code& error, tcp::socket socket) {
        if (stopping || error == asio::error::operation_aborted) return;
        if (error) {
          log(0, "accepting on " + listener.shown + " failed: " + error.message());
          auto pause = std::make_shared<asio::steady_timer>(io, kAcceptPause);
          pause->async_wait([this, &listener, pause](const asio::error_code& waited) {
            if (!waited && !stopping) Accept(listener);
          });
          return;
        }
        Admit(listener, std::move(socket));
        Accept(listener);
      });
}

void Server::Impl::Admit(Listener& listener, tcp::socket socket) {
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (connected >= config.max_connections) {
    // A short line fits any fresh socket's buffer, so it is written at once, unread
    // bytes or not; then the connection goes.
    log(1, PeerText(socket.remote_endpoint(ignored)) + " refused: " + std::to_string(connected) +
               " connections already");
    if (!listener.tls) {
      socket.non_blocking(true, ignored);
      socket.write_some(asio::buffer(std::string_view("400 too many connections, try later\r\n")),
                        ignored);
    }
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    return;
  }
  ++connected;
  auto client = std::make_shared<Client>(*this, std::move(socket), listener.tls);
  clients.remove_if([](const std::weak_ptr<Client>& held) { return held.expired(); });
  clients.push_back(client);
  client->Start();
}

void Server::Impl::StopAll() {
  if (stopping) return;
  stopping = true;
  log(1, "stopping");
  asio::error_code ignored;
  signals.cancel(ignored);
  for (Listener& listener : listeners) listener.acceptor->close(ignored);
  for (const std::weak_ptr<Client>& held : clients) {
    if (const std::shared_ptr<Client> client = held.lock()) client->Shutdown();
  }
}

Server::Server(ServerConfig config, ConversationMaker make, LogSink log)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(make), std::move(log))) {}

Server::~Server() {
  // Work still queued ends before the sockets it refers to go.
  impl_->pool.join();
}

std::string Server::Open() {
  Impl& s = *impl_;
  if (std::string error = s.LoadCertificate(); !error.empty()) return error;
  std::string error;
  const std::vector<InheritedSocket> inherited = TakeInheritedSockets(error);
  if (!error.empty()) return error;
  if (!inherited.empty()) {
    for (const InheritedSocket& socket : inherited) {
      if (error = s.Adopt(socket); !error.empty()) return error;
    }
  } else {
    if (!s.config.tls_listen.empty() && !s.tls) {
      return "TLS-only addresses need a certificate and its key";
    }
    const bool defaults = s.config.listen.empty() && s.config.tls_listen.empty();
    for (const std::string& text : defaults ? DefaultListenAddresses() : s.config.listen) {
      if (error = s.Bind(text, false, defaults); !error.empty()) return error;
    }
    for (const std::string& text : s.config.tls_listen) {
      if (error = s.Bind(text, true, false); !error.empty()) return error;
    }
  }
  if (s.listeners.empty()) return "no address to listen on";
  for (const Impl::Listener& listener : s.listeners) s.log(1, "listening on " + listener.shown);
  return "";
}

std::vector<std::string> Server::Listening() const {
  std::vector<std::string> shown;
  for (const Impl::Listener& listener : impl_->listeners) shown.push_back(listener.shown);
  return shown;
}

void Server::Run(bool stop_on_signals) {
  Impl& s = *impl_;
  if (stop_on_signals) {
    s.signals.add(SIGTERM);
    s.signals.add(SIGINT);
    s.signals.async_wait([&s](const asio::error_code& error, int) {
      if (!error) s.StopAll();
    });
  }
  for (Impl::Listener& listener : s.listeners) s.Accept(listener);
  s.io.run();
  s.pool.join();
}

void Server::Stop() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->StopAll(); });
}

}  // namespace hnote::nntp
