// The HTTP server's listening socket on Windows: claiming the address and taking
// connections from it.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/socket_address.h"

namespace ombrix::platform {

std::intptr_t listenOn(const std::string& host, int port) {
  startSockets();  // a test or a benchmark may serve without prepareProcess
  AddressList found = listeningAddress(host, port);
  if (!found) return -1;
  SOCKET s = ::socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
  bool listening = false;
  if (s != INVALID_SOCKET) {
    setCloseOnExec(static_cast<std::intptr_t>(s));
    makeListenerExclusive(static_cast<std::intptr_t>(s));
    BOOL yes = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
    u_long nonBlocking = 1;
    listening = ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0 &&
                ::bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 && ::listen(s, SOMAXCONN) == 0;
  }
  if (listening) return static_cast<std::intptr_t>(s);
  if (s != INVALID_SOCKET) ::closesocket(s);
  return -1;
}

std::intptr_t acceptConnection(std::intptr_t listener) {
  SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(s);
}

// An accepted socket takes the listener's properties, its non-blocking mode among them.
void prepareConnection(std::intptr_t sock) {
  setCloseOnExec(sock);
  u_long blocking = 0;
  ::ioctlsocket(static_cast<SOCKET>(sock), FIONBIO, &blocking);
}

std::chrono::milliseconds listenerWaitSlice() { return std::chrono::milliseconds(250); }

}  // namespace ombrix::platform

#endif  // _WIN32
