// POSIX side of the test support's environment, folders and loopback sockets.
#include "support/test_system.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/test_support.h"

namespace ombrix::testing {

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    // The 1 replaces a value that is already set.
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

std::string systemErrorText(int posixError, unsigned long) { return std::strerror(posixError); }

std::string sleepProgram() { return "sleep"; }

size_t setDescriptorLimit(size_t limit) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  size_t old = static_cast<size_t>(lim.rlim_cur);
  // Only the soft limit changes; the hard one goes back as getrlimit gave it. A limit the system
  // refuses gives 0, the same as a failed read.
  lim.rlim_cur = static_cast<rlim_t>(limit);
  return setrlimit(RLIMIT_NOFILE, &lim) == 0 ? old : 0;
}

bool runningUnderWine() { return false; }

std::string makeUniqueTempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ombrix-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable string, and
  // creates the folder in the same step.
  char* made = mkdtemp(tmpl.data());
  return made ? made : tmpl;
}

// 0 leaves the receive buffer at the system's default.
std::intptr_t connectLoopback(int port) { return connectLoopbackWithReceiveBuffer(port, 0); }

std::intptr_t connectLoopbackWithReceiveBuffer(int port, int bytes) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect because TCP agrees on its window scaling during the handshake.
  if (bytes > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::intptr_t listenLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 here, so the system picks the port; getsockname then reads back which one
  // it was.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  // From here on clients can connect, even before acceptConnection is called: the system queues
  // them.
  listen(fd, 64);
  return fd;
}

std::intptr_t acceptConnection(std::intptr_t listener) {
  // The accepted socket does not take the close-on-exec flag from the listener, so it is asked for
  // here.
  return accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace ombrix::testing
