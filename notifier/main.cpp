#include <clocale>
#include <string>
#include <vector>

#include "notifier/driver.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  // The console looks at the locale's character set to decide on UTF-8 output.
  std::setlocale(LC_CTYPE, "");
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  hnote::Console out(1);
  hnote::Console errors(2);
  return hnote::RunNotifier(arguments, out, errors);
}
