/*
 * Turns a scanned event into private messages in a message area and notes each in HNOTE.LOG.
 * PostEvent fills the notice record and walks the template files matching its pattern; PostNotice
 * copies one template into a new message, adds the header fields from the record and saves it. The
 * record is shared between the steps, so it must be built before a template is read. Plain notices
 * go to the screen, while reasons for failure go to the error console.
 */
#include "notifier/notice.h"

#include <memory>
#include <string>

#include "msgbase/opened_area.h"
#include "notifier/stop_run.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/file_access.h"
#include "support/line_reader.h"
#include "support/text.h"

namespace hnote {

namespace {

constexpr std::string_view kNoticeLogName = "HNOTE.LOG";
constexpr DosOpenMode kOpenWriteCompatible = 0x01;

// The length test guards line[1]; both "%F" and "%f" count.
bool IsSenderLine(std::string_view line) {
  return line.size() >= 2 && line[0] == '%' && (line[1] == 'F' || line[1] == 'f');
}

}  // namespace

NoticePoster::NoticePoster(std::string_view area_argument, Screen& screen, Screen& errors)
    : area_argument_(area_argument), screen_(screen), errors_(errors) {}

void NoticePoster::TellError(const std::string& text) { errors_.Line("hnote: " + text); }

void NoticePoster::BuildNotice(const ScanState& event) {
  notice_.AreaId = UpperText(area_argument_);
  notice_.RecipientName = event.CallerName.str();
  // The quotation marks are part of the subject. The time is the log-on time from the caller line,
  // as in "Carrier Lost on Sun 06 Oct 96 at 23:22:10".
  notice_.NoticeSubject =
      "\"Carrier Lost on " + event.LogDateText.str() + " at " + event.LogTimeText.str() + "\"";
  notice_.NoticeOrig = FidoAddress{};
  notice_.NoticeDest = FidoAddress{};
  notice_.PrivateFlag = true;
  notice_.ExportFlag = false;
}

// One event gives one message per matching template. The result is true only when at least one
// template was found and all of them were stored; the first failure ends the walk, but messages
// stored before it remain.
bool NoticePoster::PostEvent(const ScanState& event, const std::function<void()>& on_stored) {
  BuildNotice(event);
  std::unique_ptr<DirSearch> search = NewDirSearch();
  const FailureWatch watch;
  DirSearchFirst(notice_.TemplatePattern.str(), *search);
  bool posted = DirSearchFound(*search);
  if (!posted) {
    // Without a template every notice would be lost without a word.
    const std::string pattern = notice_.TemplatePattern.str();
    screen_.Line("Unable to open msg text file: " + pattern);
    TellError(FailureText("read the notice template " + ExpandPath(pattern), kDosFileNotFound));
  }
  while (posted && DirSearchFound(*search)) {
    notice_.TemplateFile = DirSearchPath(*search);
    posted = PostNotice(event.CallerName.str(), on_stored);
    DirSearchNext(*search);
  }
  DisposeDirSearch(search);
  return posted;
}

bool NoticePoster::PostNotice(std::string_view caller_name,
                              const std::function<void()>& on_stored) {
  std::unique_ptr<LineReader> reader = NewLineReader();
  {
    const FailureWatch watch;
    if (!OpenLineReader(*reader, notice_.TemplateFile.str())) {
      screen_.Line("Unable to open msg text file: " + notice_.TemplateFile.str());
      TellError(
          FailureText("read the notice template " + notice_.TemplateFile.str(), LastIoStatus()));
      // This early return has to release the reader itself, as the common end of the method is not
      // reached.
      DisposeLineReader(reader);
      return false;
    }
  }

  bool posted = false;
  // The area as the user spelled it: on Linux `Area` and `area` may both exist. The
  // console shows the id upper-cased, as the notice record keeps it.
  OpenedArea area = OpenedArea::ForWriting(area_argument_);
  if (!area.IsOpen()) {
    screen_.Line("Unable to open msg base: " + notice_.AreaId.str());
    TellError(area.Failure());
  } else {
    area->BeginMessage();
    // LineWasRead, not an empty string, tells the end, because a template may contain empty lines.
    for (std::string line = ReadTextLine(*reader); LineWasRead(*reader);
         line = ReadTextLine(*reader)) {
      if (IsSenderLine(line)) {
        // A blank after the F belongs to the name.
        notice_.SenderName = std::string_view(line).substr(2);
      } else if (!line.empty() && line[0] == '\x01') {
        // In FidoNet messages a leading byte 1 marks a control line, which is kept apart from the
        // text.
        area->AppendKludge(line);
      } else {
        area->AppendLine(line);
      }
    }

    // Set after the loop because the sender comes from the template; with several sender lines the
    // last one counts.
    area->PutSender(CapitaliseName(notice_.SenderName.str()));
    area->PutRecipient(CapitaliseName(notice_.RecipientName.str()));
    area->PutTopic(notice_.NoticeSubject.str());
    area->MarkPrivate(notice_.PrivateFlag);
    area->PutDateText(PackedDateText(CurrentPackedTime()));
    area->PutTimeText(PackedTimeText(CurrentPackedTime()));
    area->MarkLocal(true);
    area->PutExportMark(notice_.ExportFlag);
    area->PutOrigAddress(notice_.NoticeOrig);
    area->PutDestAddress(notice_.NoticeDest);

    const Status saved = area->SaveMessage();
    const std::string where = " to " + std::string(caller_name) + " in area " + area_argument_;
    if (saved != kStatusOk) {
      screen_.Line("Error saving message");
      TellError(FailureText("save the notice" + where, saved, area.format(), area->LastFailure()));
    } else {
      posted = true;
      // Called straight after the save and before the log is written, so the caller knows of the
      // stored message even if a later step fails.
      if (on_stored) on_stored();
      // Stored: what failed after that is told, never retried, which would store the
      // notice twice.
      if (area->AfterSaveStatus() != kStatusOk) {
        TellError("warning: the notice" + where + " was stored, but " + area->AfterSaveStep() +
                  " failed: " +
                  StatusReport(area->AfterSaveStatus(), area.format(), area->LastFailure()));
      }
      LogNotice(caller_name);
    }
    // Close comes first in the condition so that it runs in either case. Its failure is only a
    // warning and leaves the result true; when nothing was posted, an error has already been told.
    if (!area.Close() && posted) TellError("warning: " + area.Failure());
  }
  CloseLineReader(*reader);
  DisposeLineReader(reader);
  return posted;
}

void NoticePoster::LogNotice(std::string_view caller_name) {
  DosFile log;
  Status status = DosOpen(kNoticeLogName, kOpenWriteCompatible, &log);
  if (status == kStatusOk) {
    // An opened file starts at offset 0, where the entry would overwrite the oldest ones.
    Guard(DosSeek(log, 0, SeekOrigin::kEnd), "appending to HNOTE.LOG");
  } else if (status == kDosFileNotFound) {
    Guard(DosCreate(kNoticeLogName, &log), "creating HNOTE.LOG");
  } else {
    // An existing log that cannot be opened is never replaced by an empty one.
    Guard(status, "opening HNOTE.LOG");
  }
  const std::string entry =
      " Message Written to " + std::string(caller_name) + "  Subject - Lost Carrier\n";
  Guard(DosWrite(log, entry.data(), static_cast<uint32_t>(entry.size())), "writing HNOTE.LOG");

  // The screen lines follow the write, so they appear once the entry has been handed to the log.
  screen_.Colour(kYellow);
  screen_.Line("Hangnote \xFB");
  screen_.Colour(kLightCyan);
  screen_.Line("Sending Message to " + std::string(caller_name) + "  Subject - Lost Carrier");
  // Back to grey, so that later output does not inherit the colour.
  screen_.Colour(kLightGrey);

  Guard(DosClose(log), "closing HNOTE.LOG");
}

}  // namespace hnote
