/*
 * Opens a message area from an id, whose first character selects the format and whose rest is the
 * location, and holds it until it is closed. A failure leaves no area held and a readable text in
 * failure_. The free functions build these texts, preferring the format's own name for a status to
 * the general report.
 */
#include "msgbase/opened_area.h"

#include <utility>

#include "msgbase/area_id.h"
#include "support/text.h"

namespace hnote {

// An empty id is returned as it is, since substr(1) would throw on it. The result points into the
// caller's characters and must not outlive them.
std::string_view LocationOf(std::string_view id) { return id.empty() ? id : id.substr(1); }

std::string UnknownLetterText(std::string_view id) {
  if (id.empty()) return "cannot open an area without an id";
  return "cannot open area " + std::string(id) + ": no message base format has the letter " +
         std::string(1, UpperChar(id[0]));
}

std::string StatusReport(Status status, const AreaFormat* format, const SystemFailure& account) {
  const char* own = format != nullptr ? FormatStatusNameOf(*format, status) : nullptr;
  if (own == nullptr) return FailureReport(status, account);
  std::string text = "status " + NumberToText(status) + " (" + own + ")";
  const std::string reason = account.Text();
  if (!reason.empty()) text += ": " + reason;
  return text;
}

std::string StatusReport(Status status, const AreaFormat* format) {
  return StatusReport(status, format, LastSystemFailure());
}

std::string FailureText(std::string_view what, Status status, const AreaFormat* format,
                        const SystemFailure& account) {
  return "cannot " + std::string(what) + ": " + StatusReport(status, format, account);
}

std::string FailureText(std::string_view what, Status status, const AreaFormat* format) {
  return FailureText(what, status, format, LastSystemFailure());
}

// Takes over an area that is already open, since the destructor will close it.
OpenedArea::OpenedArea(std::unique_ptr<MessageArea> area, std::string_view id)
    : area_(std::move(area)), id_(id), format_(id.empty() ? nullptr : FindAreaFormat(id[0])) {}

OpenedArea::OpenedArea(std::string_view id, bool must_exist)
    : id_(id), format_(id.empty() ? nullptr : FindAreaFormat(id[0])) {
  std::unique_ptr<MessageArea> area;
  if (!MakeArea(area, id)) {
    failure_ = UnknownLetterText(id);
    return;
  }
  if (must_exist) {
    // Set up before the check, so that its account covers what AreaExists ran into; a plainly
    // absent area may have no reason to add.
    const FailureWatch watch;
    if (!area->AreaExists()) {
      failure_ = "cannot open area " + id_ + ": no such area";
      const std::string reason = watch.Account().Text();
      if (!reason.empty()) failure_ += " (" + reason + ")";
      return;
    }
  }
  const Status status = area->OpenArea();
  if (status != kStatusOk) {
    // It did not open, so there is nothing to close.
    failure_ = FailureText("open area " + id_, status, format_, area->LastFailure());
    return;
  }
  area_ = std::move(area);
}

OpenedArea OpenedArea::ForReading(std::string_view id) { return OpenedArea(id, true); }

OpenedArea OpenedArea::ForWriting(std::string_view id) { return OpenedArea(id, false); }

OpenedArea::~OpenedArea() {
  // Errors on this path are already being reported; the close result adds nothing.
  if (area_ != nullptr) CloseAreaObject(area_);
}

// Also true when nothing is held, even after a failed opening. The failure text is built first
// because it needs the area, which is then disposed of even if closing failed.
bool OpenedArea::Close() {
  if (area_ == nullptr) return true;
  const Status status = area_->CloseArea();
  if (status != kStatusOk) {
    failure_ = FailureText("close area " + id_, status, format_, area_->LastFailure());
  }
  DisposeArea(area_);
  return status == kStatusOk;
}

}  // namespace hnote
