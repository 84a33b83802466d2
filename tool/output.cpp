#include "tool/output.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/syscalls.h"
#include "tool/charset.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

// Large enough that a listing is written in few calls, small enough to stay cheap.
constexpr std::size_t kFlushSize = 64 * 1024;

// A terminal that does not give its width is taken to be as wide as the classic one.
constexpr std::size_t kDefaultColumns = 80;

// How often the progress line is redrawn; each redraw is a write to the terminal.
constexpr int64_t kProgressEvery = 100;

}  // namespace

void Warn(const std::string& text) {
  static CharsetChoice charset;
  const bool utf8 = charset.Utf8For(text);
  std::string shown = "msgbase: ";
  // Line by line, so that the line ends of the message stay line ends.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = std::string_view(text).substr(start, end - start);
    shown += utf8 ? EscapedUtf8(line) : CaretEscaped(line, true);
    shown += '\n';
    start = end + 1;
  }
  std::fputs(shown.c_str(), stderr);
}

Output::~Output() {
  // Flush reports failures by throwing; here there is no one left to tell.
  if (!buffer_.empty()) {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    std::fflush(stdout);
  }
}

void Output::Write(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kFlushSize) Flush();
}

const std::string& Output::TerminalCharset() const {
  if (!terminal_) {
    const std::string codeset = LocaleCharsetName();
    const bool plain = codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII";
    terminal_ = plain ? std::string() : codeset;
  }
  return *terminal_;
}

std::string Output::Shown(std::string_view text, const Charset& charset) const {
  if (charset.level != 1 && IsAscii(text)) return CaretEscaped(text, false);
  const std::string& terminal = TerminalCharset();
  if (terminal.empty()) return CaretEscaped(text, true);
  std::string shown = EscapedUtf8(ToUtf8(text, charset));
  return terminal == "UTF-8" ? shown : Convert(shown, "UTF-8", terminal).text;
}

std::size_t Output::Width(std::string_view shown) const {
  return terminal_ && *terminal_ == "UTF-8" ? Utf8Length(shown) : shown.size();
}

std::string Output::Column(std::string_view text, const Charset& charset, std::size_t width,
                           bool cut) const {
  std::string shown = Shown(text, charset);
  const std::size_t shown_width = Width(shown);
  if (shown_width < width) return shown.append(width - shown_width, ' ');
  if (!cut || shown_width == width || width == 0) return shown;
  const bool utf8 = terminal_ && *terminal_ == "UTF-8";
  if (utf8) return std::string(Utf8Prefix(shown, width - 1)) + "\u2026";
  return shown.substr(0, width - 1) + "~";
}

std::size_t Output::TerminalColumns() const {
  if (Syscalls().is_terminal(1) != 1) return 0;
  const int columns = Syscalls().terminal_columns(1);
  return columns > 0 ? static_cast<std::size_t>(columns) : kDefaultColumns;
}

Conversion Output::Typed(std::string_view text, const Charset& charset) const {
  if (!IsAscii(text) && !TerminalCharset().empty()) {
    return Convert(text, TerminalCharset(), charset.iconv_name);
  }
  Conversion unchanged;
  unchanged.text = text;
  return unchanged;
}

std::string Output::TypedUtf8(std::string_view text, const Charset& charset) const {
  if (IsAscii(text)) return std::string(text);
  const std::string& terminal = TerminalCharset();
  if (terminal.empty()) return ToUtf8(text, charset);
  return Convert(text, terminal, "UTF-8").text;
}

void Output::Json(const nlohmann::json& value) {
  // Every text went through ToUtf8; replacing is only a guard against a slip.
  Line(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Output::Flush() {
  if (!buffer_.empty()) {
    const std::size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    const bool complete = written == buffer_.size();
    buffer_.clear();
    if (!complete) Fail("cannot write to standard output");
  }
  if (std::fflush(stdout) != 0) Fail("cannot write to standard output");
}

Progress::Progress(std::string label, int64_t total, int64_t minimum_total)
    : label_(std::move(label)),
      total_(total),
      shown_(total >= minimum_total && Syscalls().is_terminal(2) == 1) {}

Progress::~Progress() { Finish(); }

void Progress::Step() {
  ++done_;
  if (shown_ && (done_ % kProgressEvery == 0 || done_ == total_)) Draw();
}

void Progress::Draw() {
  std::fprintf(stderr, "\r%s %lld/%lld", label_.c_str(), static_cast<long long>(done_),
               static_cast<long long>(total_));
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Finish() {
  if (!drawn_) return;
  // Carriage return and erase to the end of the line.
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace hnote::tool
