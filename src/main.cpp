// The program: the entry does everything, then the process ends with status 0 without
// waiting for tasks that are still running.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/activity_log.h"
#include "shell/entry.h"

int main(int argc, char** argv) {
  ombrix::platform::prepareProcess();
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    ombrix::runEntry(args);
  } catch (...) {
    // The engine has no console; an unexpected failure still ends quietly.
  }
  // Standard output is written by a thread of its own; its last lines get a moment, but a
  // full pipe nobody reads never holds the exit (nothing goes through stdio's buffers).
  ombrix::drainStandardOutput(std::chrono::milliseconds(300));
  std::_Exit(0);
}
