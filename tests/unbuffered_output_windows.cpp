// Linked into the Windows test programs only. Windows' C runtime buffers standard output
// fully when it is a pipe, as it is under CTest, so a test program that dies mid-test
// takes the lines it printed with it and CTest shows nothing at all. Unbuffered, every
// line it printed reaches CTest, and an empty output means the program never started
// (cmake/wine-run.in tells that case apart).
#include <cstdio>

namespace {

[[maybe_unused]] const bool unbuffered = [] {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return true;
}();

}  // namespace
