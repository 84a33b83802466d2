// Standard output of the tool, buffered, and the progress line on standard error.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace hnote::tool {

class Output {
 public:
  // Area texts are shown as UTF-8 when the locale asks for it; the locale is looked up
  // the first time a text with high bytes comes, since only those differ.
  Output() = default;
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Text made by the tool itself (labels, numbers), written as it is.
  void Write(std::string_view text);
  void Line(std::string_view text) {
    Write(text);
    Write("\n");
  }
  // An area text (code page 437), made safe and converted for the terminal.
  std::string Shown(std::string_view cp437) const;
  // Shown and padded with blanks to at least width characters.
  std::string Padded(std::string_view cp437, std::size_t width) const;
  // A text the user typed (an argument, standard input) as an area text.
  std::string Typed(std::string_view text) const;
  void Json(const nlohmann::json& value);
  // Writes out what is buffered; a failed write is a ToolFailure.
  void Flush();

 private:
  bool Utf8For(std::string_view text) const { return charset_.Utf8For(text); }

  mutable CharsetChoice charset_;
  std::string buffer_;
};

// "\rcopying 120/10000" on standard error while it is a terminal; nothing otherwise.
class Progress {
 public:
  // Shown only when standard error is a terminal and total reaches minimum_total.
  Progress(std::string label, int64_t total, int64_t minimum_total = 0);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Step();
  // Clears the line so that what follows starts at the left margin.
  void Finish();

 private:
  void Draw();

  std::string label_;
  int64_t total_;
  int64_t done_ = 0;
  bool shown_;
  bool drawn_ = false;
};

}  // namespace hnote::tool
