// Windows side of the test support's environment, folders and loopback sockets.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "common/text.h"
#include "platform/platform.h"
#include "platform/windows_text.h"
#include "support/test_support.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace {

using platform::widen;

// Opens a TCP socket that child processes do not inherit; the connecting and listening helpers
// both start here. A failure becomes -1, so callers can test for a negative value.
std::intptr_t openSocket() {
  platform::startSockets();  // test programs never call prepareProcess
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  platform::setCloseOnExec(static_cast<std::intptr_t>(s));
  return static_cast<std::intptr_t>(s);
}

// Port 0 asks the system for an ephemeral port when the address is bound.
sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

// Both: the C runtime's copy (getenv) and the process's block (GetEnvironmentVariableW,
// which the engine's code and the children see).
void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  std::wstring wname = widen(name);
  if (value) {
    std::wstring wvalue = widen(*value);
    _wputenv_s(wname.c_str(), wvalue.c_str());
    // Comes second for the sake of an empty value: _wputenv_s takes that as a removal, while this
    // call sets the variable to an empty string in the process's block.
    SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
  } else {
    // The C runtime has no separate call to unset a variable; an empty value removes it.
    _wputenv_s(wname.c_str(), L"");
    SetEnvironmentVariableW(wname.c_str(), nullptr);
  }
}

std::string systemErrorText(int, unsigned long windowsCode) { return platform::windowsError(windowsCode).text; }

std::string sleepProgram() { return OMBRIX_SLEEPER_BIN; }

// Windows keeps sockets in no per-process table with a limit.
size_t setDescriptorLimit(size_t) { return 0; }

// Wine is known by the function its ntdll adds.
bool runningUnderWine() {
  // ntdll is loaded in every Windows process, so its handle is looked up without loading anything.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string makeUniqueTempFolder() {
  // MAX_PATH + 1 is the longest result GetTempPathW can give; n is its length without the closing
  // null.
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring base(temp, n);
  if (!base.empty() && base.back() != L'\\') base += L'\\';
  for (unsigned attempt = 0;; ++attempt) {
    unsigned char random[6];
    platform::randomBytes(random, sizeof random);
    std::wstring name = platform::widen("ombrix-test-" + text::lowerHex(random, sizeof random));
    std::wstring folder = base + name;
    // CreateDirectoryW fails when the name exists, so success means that this call made the folder
    // and no other program shares it. After a failure a new random name is tried; the bound on
    // attempts keeps a temporary folder that cannot be written from looping forever.
    if (CreateDirectoryW(folder.c_str(), nullptr) || attempt > 100) return platform::narrow(folder);
  }
}

std::intptr_t connectLoopback(int port) { return connectLoopbackWithReceiveBuffer(port, 0); }

std::intptr_t connectLoopbackWithReceiveBuffer(int port, int bytes) {
  std::intptr_t s = openSocket();
  if (s < 0) return -1;
  if (bytes > 0) {
    // Done before connect, since the window scaling is settled in the handshake. Winsock takes the
    // option as const char*, hence the cast.
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
  }
  sockaddr_in addr = loopback(port);
  if (connect(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(static_cast<SOCKET>(s));
    return -1;
  }
  return s;
}

std::intptr_t listenLoopback(int& port) {
  std::intptr_t s = openSocket();
  if (s < 0) return -1;
  sockaddr_in addr = loopback(0);
  bind(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  // The bind asked for port 0, so the number the system chose is known only by reading the address
  // back.
  getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  listen(static_cast<SOCKET>(s), 64);
  return s;
}

std::intptr_t acceptConnection(std::intptr_t listener) {
  SOCKET s = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return -1;
  // Marked again here, as the connection is a new handle of its own.
  platform::setCloseOnExec(static_cast<std::intptr_t>(s));
  return static_cast<std::intptr_t>(s);
}

}  // namespace ombrix::testing
