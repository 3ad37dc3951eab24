// Windows implementation of the platform layer: environment, machine facts, time,
// browser, files and sockets. Child processes live in process_windows.cpp.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/platform_common.h"
#include "platform/socket_address.h"
#include "platform/windows_text.h"

namespace ombrix::platform {

void startSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

void prepareProcess() {
  startSockets();
  // In text mode the C runtime turns every "\n" into "\r\n"; log lines are written as
  // the same bytes on every system (a program reading them splits at "\n").
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A background program has nobody to answer a system error box: a crash or a missing
  // DLL ends the process instead of leaving it hung behind an unseen dialog. Children
  // inherit the mode, so a llama-server that cannot load fails its start plainly too.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

std::string getEnv(const char* name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}

std::string userCacheDir() { return getEnv("LOCALAPPDATA"); }

int processorCount() {
  DWORD_PTR processMask = 0, systemMask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
    int n = 0;
    for (DWORD_PTR m = processMask; m; m &= m - 1) ++n;
    if (n > 0) return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

LocalTime localTimeNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

namespace {

// A program of the system folder by its full path. Started by bare name, CreateProcessW
// would look in the engine's folder and the current folder first, where a planted copy
// would run in its place. "" when the folder cannot be read.
std::wstring systemProgram(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"";
  return std::wstring(folder, n) + L"\\" + name;
}

}  // namespace

void openURL(const std::string& url, std::function<void(const Error&)> onFailure) {
  // rundll32 url.dll,FileProtocolHandler opens the default browser, started hidden and
  // not waited for: only a failure to start it is reported, as its end says nothing.
  std::wstring rundll32 = systemProgram(L"rundll32.exe");
  if (rundll32.empty()) {
    if (onFailure) onFailure(Error{"no se encontró rundll32.exe"});
    return;
  }
  std::wstring cmd = widen(browserCommandLine(narrow(rundll32), url));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(rundll32.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                     &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else if (onFailure) {
    onFailure(lastError("rundll32.exe"));
  }
}

void randomBytes(unsigned char* out, size_t size) {
  BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
}

std::filesystem::path toPath(const std::string& utf8) { return std::filesystem::path(widen(utf8)); }
std::string fromPath(const std::filesystem::path& p) { return narrow(p.wstring()); }

Result<std::uint64_t> appendToFile(const std::string& path, std::string_view bytes) {
  HANDLE h = CreateFileW(toPath(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return windowsError(GetLastError());
  DWORD written = 0;
  LARGE_INTEGER size{};
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && GetFileSizeEx(h, &size);
  DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) return windowsError(code);
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::uint64_t> availableMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return static_cast<std::uint64_t>(status.ullAvailPhys);
}

bool standardOutputIsFile() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_DISK;
}

Result<std::uint64_t> fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(toPath(path).c_str(), GetFileExInfoStandard, &data)) return windowsError(GetLastError());
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(toPath(from).c_str(), toPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return windowsError(GetLastError());
  }
  return {};
}

Status writeStandardOutput(std::string_view bytes) {
  // A program without a console may have no standard output at all.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return Error{"sin salida estándar"};
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(out, bytes.data(), chunk, &written, nullptr)) return windowsError(GetLastError());
    if (written == 0) return Error{"la salida estándar no acepta datos"};
    bytes.remove_prefix(written);
  }
  return {};
}

Status WritableFile::write(const char* data, size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) {
      DWORD code = GetLastError();
      full_ = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
      return writeError(static_cast<long>(code), windowsError(code).text);
    }
    data += written;
    size -= written;
  }
  return {};
}

Status WritableFile::finish() {
  if (handle_ == -1) return Error{"archivo ya cerrado"};
  HANDLE h = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
  BOOL flushed = FlushFileBuffers(h);
  DWORD flushError = flushed ? 0 : GetLastError();
  if (!CloseHandle(h)) {
    DWORD code = GetLastError();
    return writeError(static_cast<long>(code), windowsError(code).text);
  }
  if (!flushed) return writeError(static_cast<long>(flushError), windowsError(flushError).text);
  return {};
}

void WritableFile::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

Result<WritableFile> openForWrite(const std::string& path, OpenMode mode, int /*permissions*/) {
  DWORD access = mode == OpenMode::Append ? FILE_APPEND_DATA : GENERIC_WRITE;
  DWORD disposition = mode == OpenMode::Append ? OPEN_ALWAYS : CREATE_ALWAYS;
  HANDLE h =
      CreateFileW(toPath(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return writeError(static_cast<long>(code), "open " + path + ": " + windowsError(code).text);
  }
  return WritableFile(reinterpret_cast<std::intptr_t>(h));
}

std::optional<Failure> writeFailureOf(long systemCode) {
  switch (systemCode) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return Failure::diskFull;
    case ERROR_ACCESS_DENIED: return Failure::noPermission;
    case ERROR_WRITE_PROTECT: return Failure::readOnly;
    default: return std::nullopt;
  }
}

bool isConnectionRefused(long socketError) { return socketError == WSAECONNREFUSED; }

std::error_code movePath(const std::string& from, const std::string& to) {
  if (MoveFileExW(toPath(from).c_str(), toPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  return {static_cast<int>(GetLastError()), std::system_category()};
}

std::string errorText(const std::error_code& ec) {
  // The C++ library reads Win32 codes as C library numbers ("Input/output error" for
  // access denied); the system says what they mean.
  if (ec.category() == std::system_category()) return windowsError(static_cast<unsigned long>(ec.value())).text;
  return ec.message();
}

bool heldByAnotherProgram(const std::error_code& ec) {
  // The C runtime's code for both, from calls that go through it.
  if (ec == std::errc::permission_denied) return true;
  if (ec.category() != std::system_category()) return false;
  switch (ec.value()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return true;
    default: return false;
  }
}

void makeListenerExclusive(std::intptr_t sock) {
  // On Windows SO_REUSEADDR would let another program take the port; exclusive use is
  // what makes a second engine's bind fail.
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
}

size_t descriptorLimit() { return SIZE_MAX; }

void setCloseOnExec(std::intptr_t sock) {
  SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
}

namespace {

// 1 when the socket is ready for `events`, 0 when the span passed first, -1 on failure.
int waitFor(std::intptr_t sock, short events, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{static_cast<SOCKET>(sock), events, 0};
  int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), 1 << 30));
  int rc = WSAPoll(&p, 1, ms);
  if (rc < 0) return -1;
  return rc > 0 ? 1 : 0;
}

}  // namespace

int waitReadable(std::intptr_t sock, std::chrono::milliseconds timeout) { return waitFor(sock, POLLRDNORM, timeout); }
int waitWritable(std::intptr_t sock, std::chrono::milliseconds timeout) { return waitFor(sock, POLLWRNORM, timeout); }

long socketRead(std::intptr_t sock, char* buf, size_t size) {
  return ::recv(static_cast<SOCKET>(sock), buf, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
}

bool peerGone(std::intptr_t sock) {
  // Windows has no per-call non-blocking flag: a zero-time poll first, so the peek only
  // runs when it cannot block. A closed or reset peer polls readable too.
  WSAPOLLFD p{static_cast<SOCKET>(sock), POLLRDNORM, 0};
  int ready = WSAPoll(&p, 1, 0);
  if (ready <= 0) return ready < 0;
  char byte;
  int n = ::recv(static_cast<SOCKET>(sock), &byte, 1, MSG_PEEK);
  if (n > 0) return false;
  return n == 0 || WSAGetLastError() != WSAEWOULDBLOCK;
}

long socketWrite(std::intptr_t sock, const char* buf, size_t size) {
  return ::send(static_cast<SOCKET>(sock), buf, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
}

// Winsock has no per-call "do not wait" flag: the socket is made non-blocking for this
// one send. Its other calls wait for readiness first, so they behave alike either way,
// but it goes back to blocking so a later plain send keeps its meaning.
long socketWriteNow(std::intptr_t sock, const char* buf, size_t size) {
  auto s = static_cast<SOCKET>(sock);
  u_long on = 1, off = 0;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) return -1;
  int n = ::send(s, buf, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
  int error = n < 0 ? WSAGetLastError() : 0;
  ::ioctlsocket(s, FIONBIO, &off);
  if (n < 0) return error == WSAEWOULDBLOCK ? 0 : -1;
  return n;
}


bool socketPeer(std::intptr_t sock, std::string& ip, int& port) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (getpeername(static_cast<SOCKET>(sock), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  return numericAddress(ss, ip, port);
}

bool socketPeerIsLoopback(std::intptr_t sock) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (getpeername(static_cast<SOCKET>(sock), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  return isLoopbackAddress(ss);
}

bool socketLocal(std::intptr_t sock, std::string& ip, int& port) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (getsockname(static_cast<SOCKET>(sock), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  return numericAddress(ss, ip, port);
}

void socketShutdown(std::intptr_t sock) { ::shutdown(static_cast<SOCKET>(sock), SD_BOTH); }
void socketShutdownSend(std::intptr_t sock) { ::shutdown(static_cast<SOCKET>(sock), SD_SEND); }
void socketClose(std::intptr_t sock) { ::closesocket(static_cast<SOCKET>(sock)); }

SystemKind systemKind() { return SystemKind::windows; }

const char* systemName() { return "Windows"; }

bool isLlamaServerFileName(std::string_view name) { return matchesLlamaServerName(name, true); }

}  // namespace ombrix::platform

#endif  // _WIN32
