#pragma once
// The operating system's side of the test support's processes: starting a program with
// its output on a file, ending it at once, and looking at processes from outside. The
// *_posix.cpp and *_windows.cpp files implement it; test_support.cpp holds the rest.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ombrix::testing {

// Where a started program's standard output and error go: the file at its outPath, or a
// small pipe that the test holds open and never reads (a terminal paused with Ctrl+S, a
// launcher that never drains), so the program's writes there soon find it full.
enum class OutputTo { file, unreadPipe };

// A program started by a test: standard output and error go to `outPath` (or the unread
// pipe), standard input is empty, `env` is added to the test's own environment.
class TestProcess {
 public:
  TestProcess(const std::string& binary, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::string& outPath,
              OutputTo outputTo = OutputTo::file);
  // Kills the process when it still runs, and releases it.
  ~TestProcess();
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  long pid() const { return pid_; }
  // False once it has ended; its status is then kept (and the process released).
  bool running();
  // The exit status once ended (POSIX: 128 + the signal when a signal ended it); -1 before.
  int status() const { return status_; }
  // Ends it at once, without giving it a chance to clean up (SIGKILL, TerminateProcess).
  void kill();

 private:
  long pid_ = -1;
  [[maybe_unused]] std::intptr_t handle_ = 0;  // Windows: the process handle, held until released
  std::intptr_t unreadPipe_ = -1;  // the pipe's read end, held open until the process is released
  int status_ = -1;
  bool ended_ = false;
};

// The test program's own process id.
long currentProcessId();

// Ends any process at once (SIGKILL, TerminateProcess); false when it cannot be reached.
bool killProcess(long pid);
// The ids of the processes whose parent is `parent`.
std::vector<long> childProcessesOf(long parent);
// Whether a library whose file name starts with `prefix` is loaded into the process.
bool loadsLibrary(long pid, const std::string& prefix);
// The memory the process holds in RAM, in KiB; -1 when unknown.
long residentKiB(long pid);

}  // namespace ombrix::testing
