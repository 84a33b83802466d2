// export: every selected message, header and whole text, in one run, as an mbox of
// RFC 5322 messages or as JSON lines.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/text.h"
#include "tool/area_access.h"
#include "tool/article_form.h"
#include "tool/charset.h"
#include "tool/commands.h"
#include "tool/message_filter.h"
#include "tool/message_view.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

// Walks an area and writes each message the filter takes to standard output or a file, as mbox
// text or one JSON object a line. The header is viewed first and the text read only when the
// filter or the writer needs it. Both writers hand finished text to the sink, which gathers it for
// a file and passes it straight on otherwise. A message that cannot be read whole is warned of and
// makes the exit code a failure, but the walk goes on.
constexpr int64_t kProgressFrom = 3000;
constexpr uint16_t kJsonWidth = 79;  // as `read --json` wraps by default
constexpr std::size_t kFlushAt = std::size_t{1} << 20;

// Where the export goes: standard output through Output, or a file of its own.
class Sink {
 public:
  Sink(const std::optional<std::string>& path, Output& out) : out_(out) {
    if (!path) return;
    path_ = *path;
    file_ = std::fopen(path->c_str(), "wb");
    if (file_ == nullptr) Fail("cannot create " + *path + ": " + std::strerror(errno));
  }
  // Closes the file without flushing: text still in the buffer is dropped, so a run that is to
  // succeed must call Close.
  ~Sink() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Write(const std::string& text) {
    if (file_ == nullptr) {
      out_.Write(text);
      return;
    }
    buffer_ += text;
    // The buffer is tested after the text is added, so it can pass 1048576 bytes by one message
    // before it is written out whole.
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Close() {
    if (file_ == nullptr) return;
    Flush();
    const bool ok = std::fclose(file_) == 0;
    // Cleared before Fail, since the stream is gone even when fclose reports an error and the
    // destructor must not close it again.
    file_ = nullptr;
    if (!ok) Fail("cannot write " + path_ + ": " + std::strerror(errno));
  }

 private:
  void Flush() {
    if (!buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      Fail("cannot write " + path_ + ": " + std::strerror(errno));
    }
    buffer_.clear();
  }
  Output& out_;
  std::string path_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
};

void WriteMbox(const ExportArgs& args, MessageArea& area, const HeaderView& view,
               const MessageText& text, Sink& sink) {
  sink.Write(MboxMessage(MakeArticleForm(view, text, area.HasDeleted(), args.area_name), view));
}

void WriteJsonLine(const std::string& id, const HeaderView& view, const MessageText& text,
                   Sink& sink) {
  nlohmann::json result = AreaJson(id);
  result["message"] = MessageJson(view, text, kJsonWidth, false);
  // Without an indent, dump() keeps the object on one line and escapes line breaks inside strings.
  sink.Write(result.dump() + "\n");
}

}  // namespace

int RunExport(const ExportArgs& args, Output& out) {
  const Charset area_charset = AreaCharset(args.charset);
  OpenedArea area = OpenExistingArea(args.id);
  Sink sink(args.output, out);
  int64_t unreadable = 0, exported = 0;
  Progress progress("exporting", area->MessageCount(), kProgressFrom);
  ForEachMessage(*area, args.filter.range.first, [&] {
    // Tested before the header status, so an unreadable message past the range does not count as a
    // failure.
    if (area->MessageNumber() > args.filter.range.last) return;
    if (area->HeaderStatus() != kStatusOk) {
      ++unreadable;
      progress.Finish();
      Warn(UnreadableMessage(area, area->MessageNumber()));
      return;
    }
    const HeaderView view = ViewLoadedHeader(*area);
    std::optional<MessageText> text;
    // Keeps the text it reads for the writers below; a text without an end leaves it empty, and
    // the area's own set answers.
    auto charset_of = [&] {
      if (!text) text = ReadMessageText(*area, area_charset);
      return text ? text->charset : area_charset;
    };
    if (!args.filter.Matches(view, area->HasDeleted(), charset_of)) return;
    // The filter may have decided without asking for the set, so the text is fetched here at the
    // latest.
    charset_of();
    if (!text) {
      ++unreadable;
      progress.Finish();
      Warn("the text of message " + NumberToText(view.number) + " of " + args.id +
           " has no end: left out");
      return;
    }
    if (args.jsonl) {
      WriteJsonLine(args.id, view, *text, sink);
    } else {
      WriteMbox(args, *area, view, *text, sink);
    }
    if (area->TextStatus() != kStatusOk) {
      ++unreadable;
      progress.Finish();
      Warn(FailureText("read the whole text of message " + NumberToText(view.number) + " of " +
                           args.id + " (what could be read is exported)",
                       area->TextStatus(), area.format()));
    }
    ++exported;
    progress.Step();
  });
  progress.Finish();
  sink.Close();
  CloseOrFail(area);
  return unreadable > 0 ? kExitFailed : 0;
}

}  // namespace hnote::tool
