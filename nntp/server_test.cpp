// The transport over real sockets on 127.0.0.1, with a stand-in conversation: lines in
// order, the connection limit, the idle timeout, overlong lines, a stalled client or a
// busy conversation beside others, TLS from the first byte and by STARTTLS, stopping,
// and sockets passed by systemd.
#include "nntp/server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/forked_child.h"
#include "testing/listening_socket.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace hnote::nntp {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What the stand-in conversations were given, shared with the test.
struct Record {
  // Conversations write the fields below while the test reads them, so both sides take this lock
  // while the server runs.
  std::mutex lock;
  std::vector<std::string> lines;
  std::vector<Connection> connections;
  int tls_started = 0;
  // "WAIT" blocks its conversation until the test opens the gate.
  std::condition_variable changed;
  // Once open it stays open, so a later WAIT would return at once.
  bool gate_open = false;
  // Counts the conversations that reached WAIT and is not lowered when they leave. A test waits
  // for it to become 1 before it talks to another client.
  int waiting = 0;

  // The flag is set under the lock, so a conversation that has just found the gate shut cannot
  // miss the wake-up before it sleeps.
  void Open() {
    std::lock_guard<std::mutex> hold(lock);
    gate_open = true;
    changed.notify_all();
  }
  // Compares whole lines without their line endings, so a line passed on in part would not be
  // found under its full text.
  bool Saw(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// ECHO TEXT: "211 TEXT"; QUIT: 205 and close; STARTTLS: 382 and the handshake; POST:
// 340, then the article up to "." ("240 N lines", or "441 empty" for none); WAIT: as
// ECHO once the gate opens; TLS?: whether the talk is encrypted.
class StandIn : public Conversation {
 public:
  StandIn(Record& record, const Connection& connection)
      : record_(record), tls_(connection.tls_active) {
    // Recording the connection here makes its place in the list the order in which conversations
    // were made; the TLS test relies on that for connections[0] and connections[1].
    std::lock_guard<std::mutex> hold(record_.lock);
    record_.connections.push_back(connection);
  }
  std::string Greeting() override { return "200 stand-in ready\r\n"; }
  Session::Step OnLine(std::string_view line) override {
    {
      // Held only for this block: WAIT locks the same mutex again further down, and a std::mutex
      // may not be locked twice by one thread.
      std::lock_guard<std::mutex> hold(record_.lock);
      record_.lines.emplace_back(line);
    }
    // While an article comes in its lines are not commands, so ECHO or QUIT inside it would only
    // be counted. The closing dot is not counted: a subject, a blank line and a body line give 240
    // 3 lines.
    if (posting_) {
      if (line != ".") {
        ++article_lines_;
        return {};
      }
      posting_ = false;
      if (article_lines_ == 0) return {"441 empty\r\n"};
      return {"240 " + std::to_string(article_lines_) + " lines\r\n"};
    }
    // The second value of the step closes the connection after the reply; the third, used by
    // STARTTLS below, asks for the handshake.
    if (line == "QUIT") return {"205 bye\r\n", true};
    if (line == "STARTTLS") return {"382 go ahead\r\n", false, true};
    if (line == "POST") {
      posting_ = true;
      article_lines_ = 0;
      return {"340 send it\r\n"};
    }
    if (line == "TLS?") return {tls_ ? "290 encrypted\r\n" : "290 clear\r\n"};
    if (line.starts_with("WAIT")) {
      std::unique_lock<std::mutex> hold(record_.lock);
      ++record_.waiting;
      record_.changed.notify_all();
      // The wait gives up the lock while asleep, so Open and other conversations can use the
      // record. The condition also covers a gate that was opened earlier and a wake-up without
      // cause.
      record_.changed.wait(hold, [this] { return record_.gate_open; });
      return {"211 waited\r\n"};
    }
    // The prefix with its space is 5 bytes long, so ECHO one is answered by 211 one.
    if (line.starts_with("ECHO ")) return {"211 " + std::string(line.substr(5)) + "\r\n"};
    return {"500 what is " + std::to_string(line.size()) + " bytes\r\n"};
  }
  void TlsStarted() override {
    tls_ = true;
    std::lock_guard<std::mutex> hold(record_.lock);
    ++record_.tls_started;
  }

 private:
  Record& record_;
  bool tls_;
  bool posting_ = false;
  int article_lines_ = 0;
};

// A server on a free port of 127.0.0.1, served by its own thread.
class RunningServer {
 public:
  explicit RunningServer(ServerConfig config, std::string* log = nullptr)
      : server_(
            Complete(std::move(config)),
            [this](const Connection& c) { return std::make_unique<StandIn>(record, c); },
            [this, log](int, const std::string& text) {
              std::lock_guard<std::mutex> hold(log_lock_);
              if (log != nullptr) *log += text + "\n";
            }) {
    // The thread starts only after Open has succeeded, so the ports are known when the constructor
    // returns, and a server that failed has no thread to join. The error stays in opened for the
    // test to look at.
    opened = server_.Open();
    if (opened.empty()) thread_ = std::thread([this] { server_.Run(false); });
  }
  ~RunningServer() { Stop(); }

  // May be called twice: after the join the thread is no longer joinable, so the destructor's call
  // does nothing when a test has stopped the server itself.
  void Stop() {
    if (thread_.joinable()) {
      server_.Stop();
      thread_.join();
    }
  }
  // The port of the nth address listened on.
  int Port(std::size_t nth = 0) const {
    const std::string shown = server_.Listening().at(nth);
    return std::stoi(shown.substr(shown.rfind(':') + 1));
  }

  Record record;
  std::string opened;

 private:
  static ServerConfig Complete(ServerConfig config) {
    if (config.listen.empty()) config.listen = {"127.0.0.1:0"};
    return config;
  }

  // Declared before the server, whose log callback locks it. Members are destroyed in reverse
  // order, so this lock and the record outlive the server.
  std::mutex log_lock_;
  Server server_;
  std::thread thread_;
};

// A client over a blocking socket, with TLS when asked; every wait is bounded.
class Client {
 public:
  // The kernel completes a connection as soon as it is queued, so connected() does not show that
  // the server has taken it; the greeting does.
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() {
    // SSL_set_fd leaves the descriptor with this class, so SSL_free does not close it and the
    // close below is needed.
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (context_ != nullptr) SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }

  // The context is left at OpenSSL's default for clients, which does not verify the peer, so the
  // self-signed certificate is accepted. Once ssl_ is set, Send and Fill go through TLS; text
  // still in buffer_ stays there.
  bool StartTls() {
    context_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    return SSL_connect(ssl_) == 1;
  }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error instead of a SIGPIPE, which would end the test program.
      const long sent = ssl_ != nullptr
                            ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                            : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // One line without its CR LF; "<closed>" at the end, "<silent>" when nothing came in
  // the time given.
  std::string Line(int seconds = 10) {
    // Lines already buffered are given out first, so a reply that arrived just before the end of
    // the connection is still read ahead of "<closed>".
    while (true) {
      const std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      if (closed_) return "<closed>";
      // The limit applies to each wait for more bytes, not to the whole line.
      if (!Fill(seconds)) return "<silent>";
    }
  }

  // Whether the server ends the connection (after any lines) within the time.
  bool ClosedWithin(int seconds) {
    // What arrives is dropped, since only the end counts, and each arrival starts the time again.
    while (!closed_) {
      buffer_.clear();
      if (!Fill(seconds)) return false;
    }
    return true;
  }

 private:
  bool Fill(int seconds) {
    // SSL_read may have left decrypted bytes inside the library. The socket can then look quiet,
    // and poll would wait in vain for data that is already here.
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, seconds * 1000) <= 0) return false;
    }
    char chunk[4096];
    const long got =
        ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero is the orderly end and a negative result an error; both count as closed. The return
    // value is still true, because false tells the callers that the wait brought nothing.
    if (got <= 0) {
      closed_ = true;
    } else {
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

TEST(ListenAddress, ParsesAddressesAndSaysWhatIsWrong) {
  struct Case {
    const char* text;
    const char* address;  // nullptr: refused, the error holding `error`
    int port;
    const char* error;
  };
  const Case cases[] = {
      {"127.0.0.1:1119", "127.0.0.1", 1119, ""},
      {"[::1]:563", "::1", 563, ""},
      {"0.0.0.0:0", "0.0.0.0", 0, ""},
      {"[::]:119", "::", 119, ""},
      {"127.0.0.1", nullptr, 0, "is not ADDRESS:PORT"},
      {"::1:1119", nullptr, 0, "is not ADDRESS:PORT"},
      {"[::1]1119", nullptr, 0, "is not [IPV6]:PORT"},
      {"localhost:1119", nullptr, 0, "is not an IP address"},
      {"[127.0.0.1]:1119", nullptr, 0, "is not an IP address"},
      {"127.0.0.1:65536", nullptr, 0, "from 0 to 65535"},
      {"127.0.0.1:", nullptr, 0, "from 0 to 65535"},
      {"127.0.0.1:11x9", nullptr, 0, "from 0 to 65535"},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<ListenAddress> parsed = ParseListenAddress(c.text, error);
    if (c.address == nullptr) {
      EXPECT_FALSE(parsed) << c.text;
      EXPECT_THAT(error, HasSubstr(c.error)) << c.text;
      EXPECT_THAT(error, HasSubstr(c.text)) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text << ": " << error;
      EXPECT_EQ(parsed->address, c.address);
      EXPECT_EQ(parsed->port, c.port);
    }
  }
}

TEST(Server, AnswersPipelinedLinesInOrderAndClosesOnQuit) {
  std::string log;
  RunningServer server({}, &log);
  ASSERT_EQ(server.opened, "");
  Client client(server.Port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Line(), "200 stand-in ready");
  // Bare LF ends a line too; CR LF is taken off.
  ASSERT_TRUE(client.Send("ECHO one\r\nECHO two\nECHO three\r\nQUIT\r\nECHO never\r\n"));
  EXPECT_EQ(client.Line(), "211 one");
  EXPECT_EQ(client.Line(), "211 two");
  EXPECT_EQ(client.Line(), "211 three");
  EXPECT_EQ(client.Line(), "205 bye");
  EXPECT_EQ(client.Line(), "<closed>");
  // QUIT ended the conversation, so the line that came behind it in the same send was not passed
  // on.
  EXPECT_FALSE(server.record.Saw("ECHO never"));
  // The server is stopped before the connections and the log are read, as the test takes no lock
  // for either.
  server.Stop();
  ASSERT_EQ(server.record.connections.size(), 1u);
  EXPECT_THAT(server.record.connections[0].peer, StartsWith("127.0.0.1:"));
  EXPECT_FALSE(server.record.connections[0].tls_offered);
  EXPECT_THAT(log, HasSubstr(server.record.connections[0].peer + " connected"));
  EXPECT_THAT(log, HasSubstr(server.record.connections[0].peer + " closed"));
}

TEST(Server, RefusesConnectionsOverTheLimitAndTakesNewOnesWhenOneCloses) {
  ServerConfig config;
  config.max_connections = 2;
  RunningServer server(config);
  ASSERT_EQ(server.opened, "");
  // Held by a pointer so that its socket can be closed in the middle of the test.
  auto first = std::make_unique<Client>(server.Port());
  Client second(server.Port());
  // Both greetings are read before the third client connects, so that both places are known to be
  // taken.
  EXPECT_EQ(first->Line(), "200 stand-in ready");
  EXPECT_EQ(second.Line(), "200 stand-in ready");
  Client third(server.Port());
  EXPECT_EQ(third.Line(), "400 too many connections, try later");
  EXPECT_EQ(third.Line(), "<closed>");

  ASSERT_TRUE(first->Send("QUIT\r\n"));
  EXPECT_EQ(first->Line(), "205 bye");
  EXPECT_EQ(first->Line(), "<closed>");
  first.reset();
  // The server counts the closed one off as it handles the close; a bounded wait.
  std::string greeting;
  // At most 50 tries, 20 ms apart, give the server about a second. A client that was refused
  // closes its socket as it leaves the loop body.
  for (int attempt = 0; attempt < 50 && greeting != "200 stand-in ready"; ++attempt) {
    Client again(server.Port());
    greeting = again.Line();
    if (greeting != "200 stand-in ready")
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(greeting, "200 stand-in ready");
  ASSERT_TRUE(second.Send("ECHO still\r\n"));
  EXPECT_EQ(second.Line(), "211 still");
}

TEST(Server, ClosesAnIdleClientAndOneStoppedMidCommandWhileServingOthers) {
  ServerConfig config;
  config.idle_timeout_seconds = 1;
  RunningServer server(config);
  ASSERT_EQ(server.opened, "");
  Client idle(server.Port());
  Client stopped(server.Port());
  EXPECT_EQ(idle.Line(), "200 stand-in ready");
  EXPECT_EQ(stopped.Line(), "200 stand-in ready");
  // Without a line ending this is not yet a command. It must time out as silence does, and must
  // not be handed over as a line when the connection closes.
  ASSERT_TRUE(stopped.Send("ECHO half a comm"));
  EXPECT_EQ(idle.Line(), "400 idle for too long, closing the connection");
  EXPECT_EQ(idle.Line(), "<closed>");
  EXPECT_EQ(stopped.Line(), "400 idle for too long, closing the connection");
  EXPECT_EQ(stopped.Line(), "<closed>");
  EXPECT_FALSE(server.record.Saw("ECHO half a comm"));
  // A client that keeps talking stays, however long it talks.
  Client busy(server.Port());
  EXPECT_EQ(busy.Line(), "200 stand-in ready");
  // Four pauses of 400 ms make 1.6 seconds, more than the limit of 1 second, while each single gap
  // stays below it: the timer has to start again when the client talks.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(busy.Send("ECHO " + std::to_string(i) + "\r\n"));
    EXPECT_EQ(busy.Line(), "211 " + std::to_string(i));
  }
}

TEST(Server, RefusesAMegabyteLineAndGoesOnServingThatClientAndOthers) {
  RunningServer server({});
  ASSERT_EQ(server.opened, "");
  Client sender(server.Port());
  Client other(server.Port());
  EXPECT_EQ(sender.Line(), "200 stand-in ready");
  EXPECT_EQ(other.Line(), "200 stand-in ready");
  const std::string huge(1 << 20, 'x');
  // Half of it, then the other client is served while the line is still coming.
  ASSERT_TRUE(sender.Send("ECHO " + huge.substr(0, huge.size() / 2)));
  ASSERT_TRUE(other.Send("ECHO meanwhile\r\n"));
  EXPECT_EQ(other.Line(), "211 meanwhile");
  // The huge line ends here. One 501 answers the whole of it and the next command is read as
  // usual, so the excess was skipped and not taken for further lines.
  ASSERT_TRUE(sender.Send(huge.substr(huge.size() / 2) + "\r\nECHO after\r\n"));
  EXPECT_EQ(sender.Line(), "501 line too long (more than 65536 bytes)");
  EXPECT_EQ(sender.Line(), "211 after");
  // At the limit a line is taken whole.
  const std::string longest = "ECHO " + std::string(kMaxLineBytes - 5, 'y');
  ASSERT_TRUE(sender.Send(longest + "\r\n"));
  EXPECT_EQ(sender.Line(), "211 " + longest.substr(5));
  ASSERT_TRUE(sender.Send(longest + "z\r\n"));
  EXPECT_EQ(sender.Line(), "501 line too long (more than 65536 bytes)");
}

TEST(Server, RefusesAnArticleWithAnOverlongLineWithoutPassingAnyOfIt) {
  RunningServer server({});
  ASSERT_EQ(server.opened, "");
  Client client(server.Port());
  EXPECT_EQ(client.Line(), "200 stand-in ready");
  ASSERT_TRUE(client.Send("POST\r\n"));
  EXPECT_EQ(client.Line(), "340 send it");
  // The refusal has to wait for the closing dot: the lines behind the overlong one still belong to
  // the article and would otherwise be run as commands.
  ASSERT_TRUE(
      client.Send("Subject: big\r\n\r\n" + std::string(200000, 'z') + "\r\nafter\r\n.\r\n"));
  EXPECT_EQ(client.Line(), "441 article refused: a line is longer than 65536 bytes");
  // The next article and command are taken as usual.
  ASSERT_TRUE(client.Send("POST\r\nSubject: small\r\n\r\nbody\r\n.\r\nECHO done\r\n"));
  EXPECT_EQ(client.Line(), "340 send it");
  EXPECT_EQ(client.Line(), "240 3 lines");
  EXPECT_EQ(client.Line(), "211 done");
  // One too long as a whole, of short lines.
  std::string lines;
  while (lines.size() <= (std::size_t{4} << 20)) lines += std::string(999, 'w') + "\r\n";
  // Each line is 1,001 bytes with its CR LF, far below the line limit, so only the total can be
  // refused. The loop stopped at the first sum above 4 << 20, which is 4,194,304.
  ASSERT_TRUE(client.Send("POST\r\nSubject: long\r\n\r\n" + lines + ".\r\n"));
  EXPECT_EQ(client.Line(), "340 send it");
  EXPECT_EQ(client.Line(), "441 article refused: it is longer than 4194304 bytes");
  // Not even the first lines of the refused articles were passed on, so the server has to hold an
  // article back until its end is in.
  EXPECT_FALSE(server.record.Saw("after"));
  EXPECT_FALSE(server.record.Saw("Subject: big"));
  EXPECT_FALSE(server.record.Saw("Subject: long"));
  EXPECT_TRUE(server.record.Saw("Subject: small"));
}

TEST(Server, AConversationBusyWithAnAreaHoldsUpNoOtherClient) {
  RunningServer server({});
  ASSERT_EQ(server.opened, "");
  Client busy(server.Port());
  Client other(server.Port());
  EXPECT_EQ(busy.Line(), "200 stand-in ready");
  EXPECT_EQ(other.Line(), "200 stand-in ready");
  ASSERT_TRUE(busy.Send("WAIT\r\n"));
  {
    // Makes sure that the conversation is inside WAIT. Otherwise the other client might be
    // answered before the busy one blocks, and the test would prove nothing.
    std::unique_lock<std::mutex> hold(server.record.lock);
    ASSERT_TRUE(server.record.changed.wait_for(hold, std::chrono::seconds(10),
                                               [&] { return server.record.waiting == 1; }));
  }
  ASSERT_TRUE(other.Send("ECHO free\r\n"));
  EXPECT_EQ(other.Line(), "211 free");
  server.record.Open();
  EXPECT_EQ(busy.Line(), "211 waited");
}

// A self-signed certificate made for the test by the openssl command.
class WithCertificate : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so each has its own key. GTEST_SKIP keeps the test body
  // from running where openssl cannot make a certificate, and config_ is then not used half
  // filled.
  void SetUp() override {
    const testing::ProgramRun made =
        testing::RunProgram("/usr/bin/openssl",
                            {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir_ / "key.pem",
                             "-out", dir_ / "cert.pem", "-days", "2", "-subj", "/CN=localhost"},
                            {.env = {"LC_ALL=C", "PATH=/usr/bin:/bin"}});
    if (made.exit_code != 0) GTEST_SKIP() << "the openssl command cannot make a certificate";
    config_.certificate = dir_ / "cert.pem";
    config_.private_key = dir_ / "key.pem";
  }

  testing::TempDir dir_;
  ServerConfig config_;
};

TEST_F(WithCertificate, ServesTlsFromTheFirstByteOnTheTlsAddress) {
  config_.tls_listen = {"127.0.0.1:0"};
  config_.listen = {"127.0.0.1:0"};
  RunningServer server(config_);
  ASSERT_EQ(server.opened, "");
  // Plain addresses are listed first and TLS ones after them, whatever the order in which they
  // were set, so 1 is the TLS address here.
  Client client(server.Port(1));
  // The handshake comes before any line is read: on this address the greeting itself is encrypted.
  ASSERT_TRUE(client.StartTls());
  EXPECT_EQ(client.Line(), "200 stand-in ready");
  ASSERT_TRUE(client.Send("TLS?\r\nQUIT\r\n"));
  EXPECT_EQ(client.Line(), "290 encrypted");
  EXPECT_EQ(client.Line(), "205 bye");
  // The plain address offers STARTTLS.
  Client plain(server.Port(0));
  EXPECT_EQ(plain.Line(), "200 stand-in ready");
  server.Stop();
  ASSERT_EQ(server.record.connections.size(), 2u);
  EXPECT_TRUE(server.record.connections[0].tls_active);
  EXPECT_FALSE(server.record.connections[0].tls_offered);
  EXPECT_FALSE(server.record.connections[1].tls_active);
  EXPECT_TRUE(server.record.connections[1].tls_offered);
}

TEST_F(WithCertificate, StartTlsDropsWhatWasSentAheadInTheClear) {
  RunningServer server(config_);
  ASSERT_EQ(server.opened, "");
  Client client(server.Port());
  EXPECT_EQ(client.Line(), "200 stand-in ready");
  // A command injected behind STARTTLS must not be taken as sent over TLS.
  ASSERT_TRUE(client.Send("STARTTLS\r\nECHO injected\r\n"));
  EXPECT_EQ(client.Line(), "382 go ahead");
  ASSERT_TRUE(client.StartTls());
  ASSERT_TRUE(client.Send("TLS?\r\nECHO inside\r\n"));
  // The answers to TLS? and to inside follow each other directly, so no reply to the injected line
  // slipped in between.
  EXPECT_EQ(client.Line(), "290 encrypted");
  EXPECT_EQ(client.Line(), "211 inside");
  EXPECT_FALSE(server.record.Saw("ECHO injected"));
  std::lock_guard<std::mutex> hold(server.record.lock);
  EXPECT_EQ(server.record.tls_started, 1);
}

TEST_F(WithCertificate, AFailedHandshakeIsAnsweredWith580AndClosed) {
  RunningServer server(config_);
  ASSERT_EQ(server.opened, "");
  Client client(server.Port());
  EXPECT_EQ(client.Line(), "200 stand-in ready");
  ASSERT_TRUE(client.Send("STARTTLS\r\n"));
  EXPECT_EQ(client.Line(), "382 go ahead");
  ASSERT_TRUE(client.Send("this is no TLS client hello\r\n\r\n"));
  EXPECT_TRUE(client.ClosedWithin(10));
  std::lock_guard<std::mutex> hold(server.record.lock);
  // TlsStarted belongs to a finished handshake only, so the conversation was not told that it is
  // encrypted.
  EXPECT_EQ(server.record.tls_started, 0);
}

TEST_F(WithCertificate, AKeyThatIsNotTheCertificatesIsRefusedByName) {
  // A well-formed key of the same kind, so only a comparison with the certificate can refuse it.
  const testing::ProgramRun other =
      testing::RunProgram("/usr/bin/openssl",
                          {"genpkey", "-algorithm", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-out", dir_ / "other.pem"},
                          {.env = {"LC_ALL=C", "PATH=/usr/bin:/bin"}});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  config_.private_key = dir_ / "other.pem";
  RunningServer mismatched(config_);
  EXPECT_THAT(mismatched.opened,
              HasSubstr(dir_ / "other.pem" + " is not the key of the certificate"));
  // The private key is still the wrong one, yet the error must now name the certificate, which has
  // to be loaded before a key can be compared with it.
  config_.certificate = dir_ / "missing.pem";
  RunningServer missing(config_);
  EXPECT_THAT(missing.opened, HasSubstr("cannot use the certificate " + dir_ / "missing.pem"));
}

TEST(Server, StopTellsWaitingClientsAndReturns) {
  auto server = std::make_unique<RunningServer>(ServerConfig{});
  ASSERT_EQ(server->opened, "");
  Client client(server->Port());
  EXPECT_EQ(client.Line(), "200 stand-in ready");
  // This joins the server's thread, so the test would hang here if a connected but silent client
  // kept Run from returning.
  server->Stop();
  EXPECT_EQ(client.Line(), "400 server shutting down");
  EXPECT_EQ(client.Line(), "<closed>");
}

TEST(Server, AnAddressInUseIsAnErrorThatNamesIt) {
  RunningServer first({});
  ASSERT_EQ(first.opened, "");
  ServerConfig config;
  // The first server still holds the port that the kernel chose for it, so the second is sure to
  // collide.
  const std::string taken = "127.0.0.1:" + std::to_string(first.Port());
  config.listen = {taken};
  RunningServer second(config);
  EXPECT_THAT(second.opened, HasSubstr("cannot listen on " + taken + ":"));
}

TEST(Server, TakesTheSocketSystemdPassesInsteadOfBinding) {
  int port = 0;
  // Opened before the fork so that the child inherits it. A client can connect from now on and
  // waits in the queue until the child's server runs.
  const int fd = testing::ListeningSocket(port);
  ASSERT_GE(fd, 0);
  // LISTEN_PID must be the pid of the process that takes the socket, and descriptor 3 may be in
  // use in the test program, so both are changed in a child process.
  testing::ForkedChild child([fd](testing::ChildReport& report) {
    ::dup2(fd, 3);
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ServerConfig config;
    // An address that would fail to bind: it is never bound.
    config.listen = {"192.0.2.1:1"};
    Record record;
    Server server(
        config, [&](const Connection& c) { return std::make_unique<StandIn>(record, c); },
        [](int, const std::string&) {});
    report.Check(server.Open().empty(), "the passed socket is taken");
    report.Check(std::getenv("LISTEN_FDS") == nullptr && std::getenv("LISTEN_PID") == nullptr,
                 "the variables are unset for children");
    // The first client's QUIT ends the child's server.
    std::thread stop([&] {
      // At most 500 waits of 20 ms, about 10 seconds, so that the child ends even if no QUIT
      // comes.
      for (int i = 0; i < 500 && !record.Saw("QUIT"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      server.Stop();
    });
    // Blocks until the helper thread calls Stop. The join after it keeps the record and the server
    // alive for as long as that thread uses them.
    server.Run(false);
    stop.join();
  });
  ::close(fd);
  Client client(port);
  EXPECT_EQ(client.Line(), "200 stand-in ready");
  ASSERT_TRUE(client.Send("ECHO passed\r\nQUIT\r\n"));
  EXPECT_EQ(client.Line(), "211 passed");
  EXPECT_EQ(client.Line(), "205 bye");
  const testing::ChildOutcome outcome = child.Wait();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.report;
}

TEST(Server, RefusesPassedDescriptorsThatAreNoListeningSockets) {
  testing::ForkedChild child([](testing::ChildReport& report) {
    // A pipe is an open descriptor but no socket, so a check that descriptor 3 merely exists would
    // not be enough.
    int pipe_ends[2];
    report.Check(::pipe(pipe_ends) == 0, "a pipe");
    ::dup2(pipe_ends[0], 3);
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    // This factory would give a null conversation; Open has to fail before a client could need
    // one.
    Server server(
        ServerConfig{}, [](const Connection&) { return std::unique_ptr<Conversation>(); },
        [](int, const std::string&) {});
    const std::string error = server.Open();
    report.Check(error == "descriptor 3 passed by systemd is not a stream socket", error);
  });
  const testing::ChildOutcome outcome = child.Wait();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.report;
}

}  // namespace
}  // namespace hnote::nntp
