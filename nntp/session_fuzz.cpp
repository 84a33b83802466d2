// libFuzzer target: the input is what a client sends, lines split at LF (a CR before
// it dropped), fed to one session over a newsroom of two small groups. Every reply must
// be whole lines, and a multi-line block must never hold the line "." before its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nntp/session.h"
#include "nntp/wildmat.h"

namespace hnote::nntp {
namespace {

// The canned articles hold stray CR and LF characters, lines that begin with a dot and a last line
// without CR LF, so replies built from them test the checks in CheckReply. Number 3 is a gap, as
// if deleted.
class TinyNewsroom : public Newsroom {
 public:
  std::vector<GroupInfo> Groups(const Reader& reader) override {
    return {GroupInfo{"fido.test", "Tests", 3, 1, 4, reader.logged_in(), 946684800},
            GroupInfo{"local.empty", "Empty", 0, 1, 0, false, 0}};
  }
  std::optional<GroupInfo> Group(const Reader& reader, std::string_view name) override {
    for (GroupInfo& g : Groups(reader)) {
      if (g.name == name) return g;
    }
    return std::nullopt;
  }
  std::vector<int64_t> Numbers(const Reader&, std::string_view group, int64_t low,
                               int64_t high) override {
    std::vector<int64_t> out;
    if (group != "fido.test") return out;
    for (int64_t n : {1, 2, 4}) {
      if (n >= low && n <= high) out.push_back(n);
    }
    return out;
  }
  std::optional<Article> ArticleByNumber(const Reader& reader, std::string_view group,
                                         int64_t number) override {
    // Asking for the range from number to number is the existence test, so 3 gives nullopt
    // although it lies between the marks 1 and 4.
    if (Numbers(reader, group, number, number).empty()) return std::nullopt;
    const std::string id = "<" + std::to_string(number) + "@test>";
    return Article{number, id, "Subject: .dot\r\nMessage-ID: " + id + "\r\nX-Odd: a\n.\r\n",
                   ".\r\nbody\r\n..\r\n.\n.\rlast"};
  }
  std::optional<Location> FindMessageId(const Reader&, std::string_view id) override {
    for (int64_t n : {1, 2, 4}) {
      if (id == "<" + std::to_string(n) + "@test>") return Location{"fido.test", n};
    }
    return std::nullopt;
  }
  std::vector<OverviewLine> Overview(const Reader& reader, std::string_view group, int64_t low,
                                     int64_t high) override {
    std::vector<OverviewLine> out;
    for (int64_t n : Numbers(reader, group, low, high)) {
      out.push_back(
          {n, "sub\tject", "from\r\n", "date", "<" + std::to_string(n) + "@test>", "", 10, 2});
    }
    return out;
  }
  // Both ids come back whatever the group and time, so asking for the two groups in turn yields
  // the same ids twice.
  std::vector<std::string> NewSince(const Reader&, std::string_view, std::time_t) override {
    return {"<1@test>", "<2@test>"};
  }
  std::string Problem() const override { return ""; }
};

class TinyGatekeeper : public Gatekeeper {
 public:
  bool CheckPassword(std::string_view user, std::string_view password) override {
    return user == "ann" && password == "secret";
  }
  bool LoginRequired() const override { return false; }
};

class TinyPostOffice : public PostOffice {
 public:
  PostOutcome Post(const Reader&, std::string_view article) override {
    // The outcome hangs on the article's length alone, so one byte more or less in the input
    // switches between refusal and acceptance.
    if (article.size() % 2) return {441, "odd", "", 0};
    return {240, "", "fido.test", 5};
  }
};

// Whole lines ended by CR LF, and in a multi-line reply no "." line but the last.
void CheckReply(const std::string& reply) {
  // Nothing to check: the session answers the lines of an article being posted with an empty
  // reply.
  if (reply.empty()) return;
  if (reply.size() < 2 || reply.substr(reply.size() - 2) != "\r\n") std::abort();
  size_t first_end = reply.find("\r\n");
  size_t dot = reply.find("\r\n.\r\n");
  // The first "." line must be the last thing in the reply. In "215 x\r\na\r\n.\r\n" it is found
  // at 8, and 8 + 5 is the size, 13.
  if (dot != std::string::npos && dot + 5 != reply.size()) std::abort();
  // Bytes after the first line make the reply a multi-line block, which must then have its closing
  // "." line.
  if (first_end + 2 < reply.size() && dot == std::string::npos) std::abort();
  for (size_t i = 0; i < reply.size(); ++i) {
    const bool crlf = reply[i] == '\r' && i + 1 < reply.size() && reply[i + 1] == '\n';
    if ((reply[i] == '\r' && !crlf) || (reply[i] == '\n' && (i == 0 || reply[i - 1] != '\r'))) {
      std::abort();
    }
  }
}

}  // namespace
}  // namespace hnote::nntp

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace hnote::nntp;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  TinyNewsroom newsroom;
  TinyGatekeeper gatekeeper;
  TinyPostOffice post_office;
  SessionSettings settings;
  // With TLS offered the input can reach STARTTLS, and by default a login is refused until it has
  // been sent.
  settings.tls_offered = true;
  // Small enough for a short input to run past the limit while posting.
  settings.max_article_bytes = 256;
  Session session(newsroom, gatekeeper, post_office, settings);
  CheckReply(session.Greeting());
  size_t pos = 0;
  while (pos < input.size()) {
    size_t end = input.find('\n', pos);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // For a last line without LF this is one past the size: "DATE" gives end 4 and pos 5. The loop
    // stops on it, but substr would throw, hence the min below.
    pos = end + 1;
    Session::Step step = session.OnLine(line);
    CheckReply(step.reply);
    // No handshake takes place; the rest of the input simply counts as sent over TLS.
    if (step.start_tls) session.TlsStarted();
    if (step.close) break;
    // The patterns newsreaders send, matched against a name from the same input.
    if (auto w = Wildmat::Parse(line)) w->Matches(input.substr(std::min(pos, input.size()), 64));
  }
  return 0;
}
