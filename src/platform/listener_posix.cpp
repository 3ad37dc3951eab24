// The HTTP server's listening socket on POSIX systems: claiming the address and taking
// connections from it.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/socket_address.h"

namespace ombrix::platform {

std::intptr_t listenOn(const std::string& host, int port) {
  AddressList found = listeningAddress(host, port);
  if (!found) return -1;
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  bool listening = false;
  if (fd >= 0) {
    makeListenerExclusive(fd);
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    listening = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
  }
  if (listening) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

std::intptr_t acceptConnection(std::intptr_t listener) {
  int fd;
  do {
    fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

// Linux's accepted sockets never inherit the listener's O_NONBLOCK, and accept4 made it
// close-on-exec.
void prepareConnection(std::intptr_t) {}

std::chrono::milliseconds listenerWaitSlice() { return std::chrono::milliseconds(-1); }

}  // namespace ombrix::platform
