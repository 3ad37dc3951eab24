/*
 * Probes descriptors with fcntl and reads /proc links to build the text in one pass, keeping no
 * state between calls.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "process_facts.h"

namespace ombrix::fakes {
namespace {

namespace fs = std::filesystem;

// A closed descriptor has no link, so the error code turns it into "?" rather than an exception.
std::string linkTarget(const std::string& path) {
  std::error_code ec;
  auto target = fs::read_symlink(path, ec);
  return ec ? "?" : target.string();
}

}  // namespace

std::string processFacts() {
  std::string fds;
  // F_GETFD fails on a closed number; with 3 and 7 open the list reads "3 7". Descriptors from
  // 1024 up go unlisted.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) fds += (fds.empty() ? "" : " ") + std::to_string(fd);
  }
  std::ostringstream out;
  out << "pid " << getpid() << "\nppid " << getppid() << "\nnice " << getpriority(PRIO_PROCESS, 0) << "\ncwd "
      << fs::current_path().string() << "\nstdin " << linkTarget("/proc/self/fd/0") << "\nstdout "
      << linkTarget("/proc/self/fd/1") << "\nstderr " << linkTarget("/proc/self/fd/2") << "\nfds " << fds << "\n";
  return out.str();
}

std::vector<std::string> commandArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

}  // namespace ombrix::fakes
