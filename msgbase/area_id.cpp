/*
 * Turns an area id into an area object and sees it through opening, closing and disposal. The
 * first character picks the maker, which is an installed factory if there is one and the format
 * table otherwise; the rest is handed over as the location. Opening builds on making, and a failed
 * step leaves the caller's reference empty. The wording of an id is judged separately by
 * IdProblem(), which the making functions do not call.
 */
#include "msgbase/area_id.h"

#include <new>
#include <utility>

#include "msgbase/area_factory.h"
#include "msgbase/format_table.h"
#include "support/text.h"

namespace hnote {

namespace {

// One shared slot, built on first use, so it is ready even for a factory installed during static
// initialization. While it is empty, MakeArea() uses the format table.
AreaFactory& InstalledFactory() {
  static AreaFactory factory;
  return factory;
}

// A letter whose format is not in the format table is an unknown letter.
std::unique_ptr<MessageArea> ConstructFormat(char letter) {
  const AreaFormat* format = FindAreaFormat(letter);
  return format != nullptr ? format->make() : nullptr;
}

// The formats whose location starts with the number of an area within the base.
struct NumberedLocation {
  char letter;
  std::size_t digits;
  int32_t first, last;
  const char* what;
  const char* example;
};
constexpr NumberedLocation kNumberedLocations[] = {
    {'H', 3, 1, 200, "board", "H042/srv/hudson"},
    {'E', 4, 1, 999, "area number", "E0042/srv/ezycom"},
};

}  // namespace

std::string IdProblem(std::string_view id) {
  if (id.empty()) return "an area id is a format letter followed by its location";
  for (const NumberedLocation& numbered : kNumberedLocations) {
    if (UpperChar(id[0]) != numbered.letter) continue;
    // The id is not empty here, so starting at 1 is in range even for a lone letter, which gives
    // no digits and fails the length test below. H42/srv gives "42/" and fails on the slash.
    const std::string_view digits = id.substr(1, numbered.digits);
    const std::string range =
        PadLeft(NumberToText(numbered.first), '0', static_cast<int16_t>(numbered.digits)) + " to " +
        PadLeft(NumberToText(numbered.last), '0', static_cast<int16_t>(numbered.digits));
    const std::string rule = std::string(" (") + numbered.what + " " + range +
                             ", then the directory, e.g. " + numbered.example + ")";
    if (digits.size() < numbered.digits ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return "area id " + std::string(id) + " does not start with the " +
             NumberToText(static_cast<int32_t>(numbered.digits)) + " digits of its " +
             numbered.what + rule;
    }
    const int32_t number = TextToNumber(digits);
    // Digits alone are not enough: H000 and H201 pass the test above but lie outside 1 to 200.
    if (number < numbered.first || number > numbered.last) {
      return "area id " + std::string(id) + " names " + numbered.what + " " + std::string(digits) +
             ", which is outside " + range + rule;
    }
  }
  return "";
}

ScopedAreaFactory::ScopedAreaFactory(AreaFactory factory)
    : previous_(std::exchange(InstalledFactory(), std::move(factory))) {}

// Puts back what was there before, so nested factories have to end in the reverse order of their
// making.
ScopedAreaFactory::~ScopedAreaFactory() { InstalledFactory() = std::move(previous_); }

bool MakeArea(std::unique_ptr<MessageArea>& area, std::string_view id) {
  area.reset();
  if (id.empty()) return false;
  const char letter = UpperChar(id[0]);
  try {
    std::unique_ptr<MessageArea> made =
        InstalledFactory() ? InstalledFactory()(letter) : ConstructFormat(letter);
    if (made == nullptr) return false;
    // Located before it is handed over, so the caller never receives an object without its
    // location.
    made->AssignLocation(id.substr(1, kMaxLocationText));
    area = std::move(made);
    return true;
  } catch (const std::bad_alloc&) {
    // Out of memory for the private records: whatever was made is already freed.
    return false;
  }
}

bool OpenAreaById(std::unique_ptr<MessageArea>& area, std::string_view id) {
  if (!MakeArea(area, id)) return false;
  if (area->OpenArea() != kStatusOk) {
    // It did not open, so there is nothing to close.
    DisposeArea(area);
    return false;
  }
  return true;
}

bool CloseAreaObject(std::unique_ptr<MessageArea>& area) {
  if (area == nullptr) return false;
  const bool closed = area->CloseArea() == kStatusOk;
  DisposeArea(area);
  return closed;
}

void DisposeArea(std::unique_ptr<MessageArea>& area) { area.reset(); }

}  // namespace hnote
