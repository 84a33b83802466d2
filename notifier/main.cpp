/*
 * Passes the arguments, without the program name, to RunNotifier and returns its result.
 */
#include <string>
#include <vector>

#include "notifier/driver.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  hnote::Console out(1);
  hnote::Console errors(2);
  return hnote::RunNotifier(arguments, out, errors);
}
