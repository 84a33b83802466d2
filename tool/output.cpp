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

// How often the progress line is redrawn; each redraw is a write to the terminal.
constexpr int64_t kProgressEvery = 100;

}  // namespace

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

std::string Output::Shown(std::string_view cp437) const { return ShowCp437(cp437, Utf8For(cp437)); }

std::string Output::Padded(std::string_view cp437, std::size_t width) const {
  const bool utf8 = Utf8For(cp437);
  std::string escaped = CaretEscaped(cp437, !utf8);
  // Code page 437 has one byte per character, so the byte count is the width.
  if (escaped.size() < width) escaped.append(width - escaped.size(), ' ');
  return ShowCp437(escaped, utf8);
}

std::string Output::Typed(std::string_view text) const {
  return Utf8For(text) ? Utf8ToCp437(text) : std::string(text);
}

void Output::Json(const nlohmann::json& value) {
  // Every text went through Cp437ToJson; replacing is only a guard against a slip.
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
