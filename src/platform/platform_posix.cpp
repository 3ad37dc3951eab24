// POSIX implementation of the platform layer: environment, machine facts, time, browser,
// files and sockets. Child processes live in process_posix.cpp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "platform/platform_common.h"
#include "platform/socket_address.h"

// Answers the platform layer's calls with POSIX and Linux system calls, and turns errno into an
// Error, a code or a plain false. A file goes from openForWrite into a WritableFile, which owns
// the descriptor through write until finish or close gives it up and leaves -1. Sockets stay plain
// integers that the caller owns until socketClose. prepareProcess changes signal handling for the
// whole process, so it has to run before output that may meet a closed pipe.
extern char** environ;

namespace ombrix::platform {

// Writing to a pipe whose reader has gone would otherwise end the process; with the signal
// ignored, the write fails with EPIPE and the caller gets an error.
void prepareProcess() { signal(SIGPIPE, SIG_IGN); }

void startSockets() {}

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string userCacheDir() {
  std::string xdg = getEnv("XDG_CACHE_HOME");
  // A relative value is passed over, since the cache would then move with the current folder.
  // Without a usable value or HOME the result is "", which callers must tell from a path.
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = getEnv("HOME");
  if (home.empty()) return "";
  return home + "/.cache";
}

int processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this process may run on, which can be fewer than the
  // machine has. This count is capped at 64; sysconf is the fallback when the mask cannot be read.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 64) n = 64;
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

LocalTime localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 is January 2025.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void openURL(const std::string& url, std::function<void(const Error&)> onFailure) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser launcher must not print into the engine's output or hold its sockets.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string prog = "xdg-open";
  // The URL is one argument and no shell reads it, so "&" or ";" inside it keeps its plain
  // meaning.
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below. A
  // failure here calls onFailure on the caller's thread; one found later calls it on the detached
  // thread, so the callback must suit both.
  int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (onFailure) onFailure(Error{"xdg-open: " + std::string(std::strerror(rc))});
    return;
  }
  // Reaped in the background so no zombie is left and the caller never waits. xdg-open
  // hands the URL to the browser and ends; a non-zero end means it found none (a
  // machine without a display, for one).
  std::thread([pid, onFailure = std::move(onFailure)] {
    int status = 0;
    // waitpid stands first so the child is reaped even when there is no callback to tell.
    if (waitpid(pid, &status, 0) != pid || !onFailure) return;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    // A death by signal is reported the way shells do it: signal 9 gives 137.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    onFailure(Error{"xdg-open terminó con el código " + std::to_string(code)});
  }).detach();
}

void randomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    // getrandom may be interrupted or return fewer bytes than asked, so each round goes on from
    // out + got until the buffer is full.
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
}

std::filesystem::path toPath(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string fromPath(const std::filesystem::path& p) { return p.string(); }

Result<std::uint64_t> appendToFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return systemError(errno);
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  // Kept at once, because the close below may overwrite errno before the error is built.
  int err = errno;
  struct stat st {};
  bool sized = n >= 0 && ::fstat(fd, &st) == 0;
  if (n >= 0 && !sized) err = errno;
  ::close(fd);
  if (!sized) return systemError(err);
  return static_cast<std::uint64_t>(st.st_size);
}

bool standardOutputIsFile() {
  struct stat st {};
  return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return systemError(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

Status replaceFile(const std::string& from, const std::string& to) {
  // rename swaps the target in one step, so a reader sees the old file or the new one. Both paths
  // must be on the same file system, or it fails with EXDEV.
  if (::rename(from.c_str(), to.c_str()) != 0) return systemError(errno);
  return {};
}

Status writeStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError(errno);
    // A write may take only part of the bytes; the rest goes out in the next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status WritableFile::write(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Set only on failure, so the owner can still tell a full disk or quota from other errors
      // once the Error is just text.
      full_ = errno == ENOSPC || errno == EDQUOT;
      return writeError(errno, std::strerror(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Status WritableFile::finish() {
  if (handle_ == -1) return Error{"archivo ya cerrado"};
  // The handle is given up before anything can fail, so a later close() or second finish() cannot
  // close a descriptor number that has since been reused.
  int fd = static_cast<int>(std::exchange(handle_, -1));
  // fsync brings out write errors the kernel had put off. Its result is held until after the close
  // so the descriptor is released either way; a close error is reported ahead of it.
  int synced = ::fsync(fd);
  int syncError = errno;
  // close() is not retried on EINTR: Linux has released the descriptor by then.
  if (::close(fd) != 0 && errno != EINTR) return writeError(errno, std::strerror(errno));
  if (synced != 0) return writeError(syncError, std::strerror(syncError));
  return {};
}

void WritableFile::close() {
  if (handle_ != -1) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

Result<WritableFile> openForWrite(const std::string& path, OpenMode mode, int permissions) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == OpenMode::Append ? O_APPEND : O_TRUNC);
  int fd = ::open(path.c_str(), flags, permissions);
  if (fd < 0) return writeError(errno, "open " + path + ": " + std::strerror(errno));
  return WritableFile(fd);
}

std::optional<Failure> writeFailureOf(long systemCode) {
  switch (systemCode) {
    case ENOSPC:
    case EDQUOT: return Failure::diskFull;
    case EACCES:
    case EPERM: return Failure::noPermission;
    case EROFS: return Failure::readOnly;
    default: return std::nullopt;
  }
}

bool isConnectionRefused(long socketError) { return socketError == ECONNREFUSED; }

// An open file does not block renaming or deleting on POSIX, so no error is put down to another
// program.
bool heldByAnotherProgram(const std::error_code&) { return false; }

std::optional<std::uint64_t> availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  std::uint64_t kib = 0;
  std::string unit;
  // Reads name, number and unit as a triple, which holds for the lines up to MemAvailable.
  // "MemAvailable: 2048 kB" returns 2097152 bytes.
  while (meminfo >> name >> kib >> unit) {
    if (name == "MemAvailable:") return kib * 1024;
  }
  return std::nullopt;
}

ProxySettings systemProxySettings() { return {}; }

std::optional<ProxySettings> automaticProxyFor(std::string_view, const ProxySettings&, std::chrono::milliseconds) {
  return std::nullopt;
}

bool proxiesGetTheSystemsLogin() { return false; }

std::error_code movePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  // errno values belong to generic_category, which lets callers compare the result with std::errc.
  return {errno, std::generic_category()};
}

std::string errorText(const std::error_code& ec) { return ec.message(); }

void makeListenerExclusive(std::intptr_t sock) {
  // SO_REUSEADDR alone lets a restarted engine bind past TIME_WAIT, while a second
  // bind still fails as long as a listener holds the address. No SO_REUSEPORT.
  int yes = 1;
  setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

size_t descriptorLimit() {
  rlimit lim{};
  // rlim_cur is the soft limit, the one the kernel enforces. No limit and an unreadable one both
  // come back as SIZE_MAX.
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(lim.rlim_cur);
}

void setCloseOnExec(std::intptr_t sock) {
  int fd = static_cast<int>(sock);
  int flags = fcntl(fd, F_GETFD);
  // The flags already set are kept; if they could not be read, nothing is written.
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

namespace {

// 1 when the socket is ready for `events`, 0 when the span passed first, -1 on failure.
int waitFor(std::intptr_t sock, short events, std::chrono::milliseconds timeout) {
  pollfd p{static_cast<int>(sock), events, 0};
  for (;;) {
    // A negative span waits without end. Others are capped at 1 << 30 ms, about 12 days, so the
    // cast to int cannot overflow.
    int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), 1 << 30));
    int rc = ::poll(&p, 1, ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    // A hang-up or socket error also counts as ready; the read or write that follows is what
    // reports it.
    return rc > 0 ? 1 : 0;
  }
}

}  // namespace

int waitReadable(std::intptr_t sock, std::chrono::milliseconds timeout) { return waitFor(sock, POLLIN, timeout); }
int waitWritable(std::intptr_t sock, std::chrono::milliseconds timeout) { return waitFor(sock, POLLOUT, timeout); }

long socketRead(std::intptr_t sock, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(sock), buf, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool peerGone(std::intptr_t sock) {
  char byte;
  for (;;) {
    // MSG_PEEK leaves the byte in the queue for the next socketRead, and MSG_DONTWAIT keeps a
    // quiet peer from blocking the check.
    ssize_t n = ::recv(static_cast<int>(sock), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) return false;
    if (n == 0) return true;
    // Nothing to read yet: the peer is still there, waiting for its reply.
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

long socketWrite(std::intptr_t sock, const char* buf, size_t size) {
  for (;;) {
    // May send less than `size`; the caller goes on from the returned count. MSG_NOSIGNAL turns a
    // gone peer into an EPIPE error without relying on prepareProcess.
    ssize_t n = ::send(static_cast<int>(sock), buf, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

long socketWriteNow(std::intptr_t sock, const char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::send(static_cast<int>(sock), buf, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // A full send buffer is not a failure: 0 means nothing was taken and the caller may try again
    // later.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n;
  }
}


bool socketPeer(std::intptr_t sock, std::string& ip, int& port) {
  // sockaddr_storage has room for IPv4 and IPv6 alike, and `len` must hold its size on entry.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(static_cast<int>(sock), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  return numericAddress(ss, ip, port);
}

bool socketPeerIsLoopback(std::intptr_t sock) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(static_cast<int>(sock), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  return isLoopbackAddress(ss);
}

bool socketLocal(std::intptr_t sock, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(static_cast<int>(sock), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  return numericAddress(ss, ip, port);
}

// Wakes a thread blocked in recv on this socket but keeps the descriptor, which socketClose must
// still release.
void socketShutdown(std::intptr_t sock) { ::shutdown(static_cast<int>(sock), SHUT_RDWR); }
// The peer reads end of stream, while its own data can still be received here.
void socketShutdownSend(std::intptr_t sock) { ::shutdown(static_cast<int>(sock), SHUT_WR); }
void socketClose(std::intptr_t sock) { ::close(static_cast<int>(sock)); }

SystemKind systemKind() { return SystemKind::gnuLinux; }

const char* systemName() { return "Linux"; }

// File names differ by case here, so "Llama-Server" does not match.
bool isLlamaServerFileName(std::string_view name) { return matchesLlamaServerName(name, false); }

}  // namespace ombrix::platform
