/*
 * Wraps the opening, loading and closing of areas so that a failure ends in UsageError or Fail
 * with a readable text, not in a status the caller must test. Ids pass CheckId before an area
 * object is made or opened. A command opens an area, loads messages from it and closes it through
 * the same OpenedArea, which also supplies the failure texts.
 */
#include "tool/area_access.h"

#include <utility>

#include "msgbase/area_id.h"
#include "msgbase/format_table.h"
#include "support/text.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

void CheckId(const std::string& id) {
  const std::string problem = IdProblem(id);
  if (!problem.empty()) UsageError(problem);
  // Cutting a longer location would quietly name another place.
  if (LocationOf(id).size() > kMaxLocationText) {
    UsageError("the location of area " + id + " is longer than " +
               NumberToText(static_cast<int32_t>(kMaxLocationText)) + " characters");
  }
}

OpenedArea OpenedOrFail(OpenedArea area) {
  if (!area.IsOpen()) Fail(area.Failure());
  return area;
}

}  // namespace

std::string FormatName(char letter) {
  const AreaFormat* format = FindAreaFormat(letter);
  return format != nullptr ? format->name : std::string("format ") + UpperChar(letter);
}

std::unique_ptr<MessageArea> MakeAreaObject(const std::string& id) {
  CheckId(id);
  std::unique_ptr<MessageArea> area;
  if (!MakeArea(area, id)) {
    Fail(UnknownLetterText(id));
  }
  return area;
}

OpenedArea OpenExistingArea(const std::string& id) {
  CheckId(id);
  return OpenedOrFail(OpenedArea::ForReading(id));
}

OpenedArea OpenAreaForWriting(const std::string& id) {
  CheckId(id);
  return OpenedOrFail(OpenedArea::ForWriting(id));
}

void CloseOrFail(OpenedArea& area) {
  if (!area.Close()) Fail(area.Failure());
}

std::string UnreadableMessage(const OpenedArea& area, int32_t number) {
  return FailureText("read message " + NumberToText(number) + " of " + area.id(),
                     area->HeaderStatus(), area.format(), area->LastFailure());
}

void LoadMessageOrFail(OpenedArea& area, int32_t number) {
  if (!LoadMessage(*area, number)) {
    Fail("area " + area.id() + " has no message " + NumberToText(number));
  }
  // A message can be found and still have a bad header, so the status is tested separately: a
  // missing number and an unreadable header get different texts.
  if (area->HeaderStatus() != kStatusOk) Fail(UnreadableMessage(area, number));
}

}  // namespace hnote::tool
