/*
 * Passes each colour change, clear and line to the console and turns a failed status into a
 * StopRun, so callers check nothing.
 */
#include "notifier/screen.h"

#include "notifier/stop_run.h"

namespace hnote {

namespace {
constexpr std::string_view kWritingConsole = "writing to the console";
}  // namespace

void Screen::Colour(uint8_t attribute) { Guard(console_.SetAttribute(attribute), kWritingConsole); }

void Screen::Clear() { Guard(console_.ClearScreen(), kWritingConsole); }

void Screen::Line(std::string_view text) { Guard(console_.WriteLine(text), kWritingConsole); }

}  // namespace hnote
