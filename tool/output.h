// Standard output of the tool, buffered, and the progress line on standard error.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "tool/charset.h"

namespace hnote::tool {

class Output {
 public:
  // Area texts are shown in the locale's character set; the locale is looked up the
  // first time a text with high bytes comes, since only those differ. Under a locale
  // of plain ASCII (the C locale) the bytes pass as they are, escaped.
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
  // An area text in its character set, made safe and converted for the terminal.
  std::string Shown(std::string_view text, const Charset& charset) const;
  // Shown, then padded with blanks to width characters; with cut, a longer one is cut
  // to width, its last character a mark that something is missing.
  std::string Column(std::string_view text, const Charset& charset, std::size_t width,
                     bool cut) const;
  // How many characters a shown text takes.
  std::size_t Width(std::string_view shown) const;
  // The terminal's width when standard output is one; 0 otherwise.
  std::size_t TerminalColumns() const;
  // A text the user typed (an argument, standard input) in an area's character set.
  // Under a locale of plain ASCII it is taken as that set already.
  Conversion Typed(std::string_view text, const Charset& charset) const;
  // A text the user typed, as UTF-8.
  std::string TypedUtf8(std::string_view text, const Charset& charset) const;
  void Json(const nlohmann::json& value);
  // Writes out what is buffered; a failed write is a ToolFailure.
  void Flush();

 private:
  // The locale's character set for iconv; empty when bytes pass as they are.
  const std::string& TerminalCharset() const;

  mutable std::optional<std::string> terminal_;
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
