// Launches one child the way the engine does and then waits to be killed, so tests can
// check that the child dies with its launcher however the launcher dies.
//
//   launcher_probe PROGRAM [ARGS...]
//
// The launch is made from a short-lived thread, as the engine's request threads do; the
// thread has ended before the probe prints "child PID" on standard output. Prints
// "error TEXT" when the launch fails. Then sleeps until killed.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> args(argv + 2, argv + argc);
  std::string line;
  std::thread([&] {
    auto child = ombrix::platform::launchHidden(argv[1], args);
    line =
        child.failed() ? "error " + child.text() : "child " + std::to_string(ombrix::platform::childId(child.value()));
  }).join();
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
