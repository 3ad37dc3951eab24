#pragma once
// The one seam between the engine and the operating system. Everything that differs
// between Windows and POSIX lives behind these declarations: the *_posix.cpp and
// *_windows.cpp files implement them (platform_common.cpp holds what is the same on
// both), and no other file includes an OS header.
// OS failures come back as Error values carrying the system's own text.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/failure_text.h"

namespace ombrix::platform {

// ---- Environment and machine -------------------------------------------------------

// Process-wide set-up made once at start, before any thread: a closed standard output
// or a vanished client must not end the engine (POSIX ignores SIGPIPE). Windows also
// starts its sockets and writes standard output and error as plain bytes, so each line
// ends in "\n" there too, not in the C runtime's "\r\n".
void prepareProcess();
// Starts the system's sockets once for the process (Windows' Winsock; nothing elsewhere),
// for programs that open sockets without prepareProcess: the tests and the benchmarks.
// Safe to call from any thread, any number of times.
void startSockets();

// The value of an environment variable as UTF-8; "" when it is unset.
std::string getEnv(const char* name);

// The per-user cache folder (Linux: $XDG_CACHE_HOME, else $HOME/.cache; Windows:
// %LOCALAPPDATA%); "" when the platform cannot tell.
std::string userCacheDir();

// Processors this process may run on: the set bits of its affinity mask (at most 64);
// the system's processor count when the mask cannot be read or is empty.
int processorCount();

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime localTimeNow();

// Opens a URL in the user's default browser without waiting for it; no zombie or
// console window is left behind. When the opener cannot be started, or (where the OS
// tells) reports that it found no browser, `onFailure` is called once with the reason,
// possibly later and on another thread; success calls nothing.
void openURL(const std::string& url, std::function<void(const Error&)> onFailure = {});

// Fills `out` from the system's cryptographic random source.
void randomBytes(unsigned char* out, size_t size);

// ---- Digests ---------------------------------------------------------------------------

// SHA-256 of bytes given in pieces, so data can be hashed as it streams past (read from
// a file, or received and written). POSIX computes it with OpenSSL, Windows with the
// system's CNG, so the Windows build needs no crypto library of its own.
// A failure of the system's hasher is remembered and reported by finalHex.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  // The digest of everything given so far as 64 lower-case hex digits, or the system's
  // error. Ends the hasher: call it once.
  Result<std::string> finalHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The proxy the user's system settings name, as those settings spell it: on Windows the
// per-user settings as WinHTTP reads them: a fixed proxy ("host:port", or entries like
// "http=host:port;https=host:port") with its bypass list ("<local>;*.intranet"), and
// whether an automatic configuration applies (detection on the network, or a script's
// address). Empty on POSIX, where the environment is the system's setting.
struct ProxySettings {
  std::string proxy;
  std::string bypass;
  bool autoDetect = false;
  std::string autoConfigUrl;
};
ProxySettings systemProxySettings();
// What the automatic configuration of `system` answers for `url`: the proxy list and
// bypass list to use (an empty proxy for a direct connection), or nullopt when it gives
// no answer within `limit` (no script found, a script that fails or does not arrive).
// Always nullopt on POSIX.
std::optional<ProxySettings> automaticProxyFor(std::string_view url, const ProxySettings& system,
                                               std::chrono::milliseconds limit);
// Whether the HTTP library can answer a proxy's login request with the logged-on user's
// own login (Windows' SSPI does; on POSIX there is no such user login to offer).
bool proxiesGetTheSystemsLogin();

// Whether a socket error code (errno on POSIX, Winsock's code on Windows) says that the
// other side refused the connection: a server that is down, not a missing network.
bool isConnectionRefused(long socketError);

// ---- Files ---------------------------------------------------------------------------

// What the system's code for a failed write, or a failed open for writing, means to the
// user (errno on POSIX, GetLastError's code on Windows): a full disk, a folder the user
// may not write, a read-only one; none for other codes. The file calls below put the
// matching sentence of failure_text.h before the system's text.
std::optional<Failure> writeFailureOf(long systemCode);

// Renames a file or a folder onto a name that is free, or a file onto a file, which it
// replaces; the system's own code when it fails (std::filesystem's rename on Windows
// reports most failures as one generic code).
std::error_code movePath(const std::string& from, const std::string& to);
// The system's text for a code of movePath or of std::filesystem.
std::string errorText(const std::error_code& ec);

// Whether a failed rename or delete (std::filesystem's error) says that another program
// has the file open: on Windows an antivirus or an indexer opens fresh files for a moment
// all the time, and the system then answers access denied or a sharing violation. Never
// on POSIX, where an open file can be renamed and deleted.
bool heldByAnotherProgram(const std::error_code& ec);

// A UTF-8 path as a filesystem path (Windows needs the conversion spelled out).
std::filesystem::path toPath(const std::string& utf8);
std::string fromPath(const std::filesystem::path& p);
// Joins two paths with the platform's separator and cleans the result lexically.
std::string joinPath(const std::string& a, const std::string& b);

// Bytes this user may still write on the disk that holds `path` (an existing file or
// folder), so a large download or unpack can fail at once instead of half-way.
Result<std::uint64_t> freeDiskBytes(const std::string& path);

// The memory the system could give a program now without making room first (Linux:
// MemAvailable; Windows: the available physical memory), or nullopt when it cannot say.
std::optional<std::uint64_t> availableMemory();

// Appends bytes to a file in one write (created with 0644 where permissions exist) and
// closes it again; gives the file's size after the write. Used for log lines so lines of
// different threads never interleave, and so the file is never held open when it is moved.
Result<std::uint64_t> appendToFile(const std::string& path, std::string_view bytes);

// The size of a file in bytes; fails with the system's text (a missing file, too).
Result<std::uint64_t> fileSize(const std::string& path);

// Renames a file, replacing whatever file `to` names (POSIX rename; Windows refuses a
// plain rename onto an existing file, so it is told to replace it). Fails with the
// system's text, e.g. on Windows while another program holds either file open.
Status replaceFile(const std::string& from, const std::string& to);

// Writes all bytes to the process's standard output, waiting as long as that takes (a
// full pipe nobody reads may block it for ever: call it from a thread that nothing waits
// on). Fails with the system's text when there is no standard output or it is closed.
Status writeStandardOutput(std::string_view bytes);
// Whether standard output is a file on a disk, where a write never waits on a reader.
bool standardOutputIsFile();

enum class OpenMode { Append, Truncate };

// A file open for writing; closed by close() or when destroyed.
class WritableFile {
 public:
  WritableFile() = default;
  explicit WritableFile(std::intptr_t handle) : handle_(handle) {}
  WritableFile(WritableFile&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)), full_(std::exchange(other.full_, false)) {}
  WritableFile& operator=(WritableFile&& other) noexcept;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  ~WritableFile() { close(); }

  // Writes all bytes or fails with the system's text.
  Status write(const char* data, size_t size);
  // Hands the written bytes to the disk and closes the file; a failure of either (a
  // full disk can show only here) comes back with the system's text. The file is
  // closed afterwards either way.
  Status finish();
  void close();
  bool isOpen() const { return handle_ != -1; }
  // Whether a write failed because the disk (or the user's quota on it) is full: trying
  // again soon cannot help, so callers give up at once.
  bool diskFull() const { return full_; }

 private:
  std::intptr_t handle_ = -1;
  bool full_ = false;
};

// Opens (creating if missing) a file for writing with the given permission bits.
Result<WritableFile> openForWrite(const std::string& path, OpenMode mode, int permissions);

// A file open for reading; closed when destroyed.
class ReadableFile {
 public:
  ReadableFile() = default;
  explicit ReadableFile(std::intptr_t handle) : handle_(handle) {}
  ReadableFile(ReadableFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile() { close(); }

  // Reads up to `size` bytes; 0 at the end of the file.
  Result<size_t> read(char* data, size_t size);
  enum class From { Start, Current, End };
  // Moves the read position; returns the new position from the start.
  Result<std::int64_t> seek(std::int64_t offset, From from);
  void close();

 private:
  std::intptr_t handle_ = -1;
};

Result<ReadableFile> openForRead(const std::string& path);

// ---- Files below a root folder -------------------------------------------------------
// Archive extraction writes only below its destination folder. These calls take the root
// (trusted as given, created with its parents when missing) and a path relative to it,
// and never pass through a symbolic link below the root: a link planted by an earlier
// entry cannot redirect a later write outside. A link component on the way fails the
// call with an error naming it. Relative paths use "/" (and "\\" on Windows).

// '/' on POSIX, '\\' on Windows; isPathSeparator also accepts '/' on Windows.
char pathSeparator();
bool isPathSeparator(char c);
// The names of `path` between its separators, without the empty ones that runs of
// separators and a leading or trailing one would give; "." and ".." are kept.
std::vector<std::string_view> pathNames(std::string_view path);

// Creates the folder `relative` and its missing parents below `root` with 0755.
Status makeFoldersBelow(const std::string& root, const std::string& relative);

// Creates the file `relative` for writing with `permissions`, its missing parent folders
// with 0755. Whatever non-folder entry had that name (a file, a link: never followed) is
// replaced by a new file, so a hard link or a running program elsewhere stays untouched.
Result<WritableFile> replaceFileBelow(const std::string& root, const std::string& relative, int permissions);

// Creates (replacing a non-folder entry of that name) a symbolic link at `relative`
// whose content is `target`, taken as is.
Status createSymlinkBelow(const std::string& root, const std::string& relative, const std::string& target);

// Creates (replacing a non-folder entry of that name) a hard link at `relative` to the
// existing entry `existing`, both below `root`. A link to itself is left as it is.
Status createHardLinkBelow(const std::string& root, const std::string& relative, const std::string& existing);

// ---- Character set -------------------------------------------------------------------

// While alive, the calling thread converts characters as UTF-8 (libarchive turns entry
// names into the thread's character set; in the "C" locale a name that is not ASCII is
// lost). Other threads and the process-wide locale are left alone. A no-op where the
// library works with wide strings (Windows).
class ThreadUtf8Locale {
 public:
  ThreadUtf8Locale();
  ~ThreadUtf8Locale();
  ThreadUtf8Locale(const ThreadUtf8Locale&) = delete;
  ThreadUtf8Locale& operator=(const ThreadUtf8Locale&) = delete;

 private:
  void* previous_ = nullptr;
  void* own_ = nullptr;
};

// ---- Libraries loaded on first use -----------------------------------------------------
// The HTTP client and archive libraries drag in large dependency trees (TLS stacks,
// Kerberos, LDAP, XML, ICU) that an idle engine never touches; they are opened only when
// a request or an extraction first needs them, and stay loaded for the process's life.

struct SharedLibrary;  // opaque; never unloaded

// Opens a library by file name (see the names below) with this OS's safe search: POSIX
// asks the dynamic linker; Windows looks beside the executable and in System32 only,
// never in the current folder. All its symbols are resolved at once, and none is made
// visible to other libraries. Fails with the system's own text.
Result<SharedLibrary*> loadLibrary(const std::string& fileName);

// The address of an exported function; fails with the system's own text when the library
// has no such symbol.
Result<void*> librarySymbol(SharedLibrary* library, const char* name);

// Looks the function `name` up and stores it in `slot`, a pointer of the function's own
// type; `slot` is left alone on failure.
template <class F>
Status bindFunction(SharedLibrary* library, const char* name, F& slot) {
  auto address = librarySymbol(library, name);
  if (address.failed()) return address.error();
  slot = reinterpret_cast<F>(address.value());
  return {};
}

// The file names of libcurl and libarchive on this OS.
const char* curlLibraryName();
const char* archiveLibraryName();

// ---- Child processes -----------------------------------------------------------------

struct ChildProcess;  // opaque; compared by identity, never by process id
using Child = std::shared_ptr<ChildProcess>;

struct LaunchOptions {
  // Variables added to the child's environment (inherited otherwise). Values never
  // appear on the command line, so they stay out of process listings.
  std::vector<std::pair<std::string, std::string>> extraEnv;
};

// Starts `program` with `args`, its window hidden, below the engine's priority, its
// standard streams on the null device, and inheriting no descriptor but those three.
// The child is tied to the engine's life before it runs: it dies when the engine's process
// ends, however it ends (Windows: the one kill-on-close job object that the engine holds
// open for its whole life; POSIX: a parent-death signal). Tying it is only a help: when
// it fails the child runs unbound, and no error is reported. A program without a folder
// part is looked up along PATH.
// Fails with the system's own text when the program cannot be started.
Result<Child> launchHidden(const std::string& program, const std::vector<std::string>& args,
                           const LaunchOptions& options = {});

// The child's process id (for tests and diagnostics).
long childId(const Child& child);

// Blocks until the child has ended and releases it; safe to call from one thread only.
void waitForExit(const Child& child);

// True once the child has ended, whether or not anyone has waited for it yet. Never
// blocks and never releases the child (its waiter still does).
bool childEnded(const Child& child);

// Ends the child at once, without asking. Harmless when it has already ended, and never
// reaches another process that happens to reuse the child's id.
void killChild(const Child& child);

// ---- Who listens on a loopback port -----------------------------------------------------

// Who listens on TCP `port` at an address that takes connections made to 127.0.0.1: that
// address itself or every address (IPv4, or IPv6 that also takes IPv4). Listeners on other
// loopback addresses (127.0.0.2, ::1) do not count. `child` when every such listener is
// that child (alive), `other` when any is some other process, even beside the child; a
// null child makes every listener `other`. Linux reads /proc, Windows the system's table
// of listeners with their owners (a listener whose owner it cannot name, as under Wine,
// counts as the live child's when the child is asked about). Fails with the system's
// text when that cannot be read.
enum class PortUse { free, child, other };
Result<PortUse> loopbackPortUse(std::uint16_t port, const Child& child);

// ---- Sockets used by the HTTP server -------------------------------------------------

// Marks a listening socket so that a second bind to its address fails while it listens
// (Linux: SO_REUSEADDR only; Windows: SO_EXCLUSIVEADDRUSE).
void makeListenerExclusive(std::intptr_t sock);
// A TCP socket listening on `host` (a numeric IPv4 or IPv6 address) and `port` (0: a
// free one the system picks): exclusive (makeListenerExclusive), kept out of child
// processes, with room for a burst of connections waiting to be accepted, non-blocking,
// and with Nagle's algorithm off, which its connections inherit (the last bytes of a
// reply must not wait for the client's delayed ACK). -1 when the address cannot be had,
// as while another process listens there.
std::intptr_t listenOn(const std::string& host, int port);
// The next connection waiting on a listening socket, at once; -1 when none is waiting or
// accepting failed (the listener was shut down, or the process is out of descriptors for
// a moment). Every connection waiting behind it waits for each call the accepting thread
// makes, and under load Wine makes each a round trip to its server, so the rest of a
// connection's set-up is prepareConnection's, on the connection's own thread.
std::intptr_t acceptConnection(std::intptr_t listener);
// Makes an accepted connection like any other socket: blocking, and kept out of child
// processes (POSIX has done both as it accepted it).
void prepareConnection(std::intptr_t sock);
// How long the server's wait for a connection may last before it looks whether it is
// closing (negative: for ever). Linux wakes a wait on a listener that is shut down;
// Windows does not promise it, nor does Wine.
std::chrono::milliseconds listenerWaitSlice();
// Keeps the socket out of child processes.
void setCloseOnExec(std::intptr_t sock);
// How many descriptors the process may hold open at once, sockets included (POSIX: the
// soft RLIMIT_NOFILE). Windows keeps sockets in no such table: SIZE_MAX.
size_t descriptorLimit();

// Waits until the socket is readable; a negative timeout waits for ever. Returns
// 1 readable, 0 timed out, -1 error.
int waitReadable(std::intptr_t sock, std::chrono::milliseconds timeout);
// Waits until the socket takes more bytes to send; as waitReadable otherwise.
int waitWritable(std::intptr_t sock, std::chrono::milliseconds timeout);
// One receive / one send; -1 on error.
long socketRead(std::intptr_t sock, char* buf, size_t size);
long socketWrite(std::intptr_t sock, const char* buf, size_t size);
// One send of what the socket takes now, without waiting for a client that does not
// read: the bytes sent, 0 when it takes none now, -1 on error.
long socketWriteNow(std::intptr_t sock, const char* buf, size_t size);
// Numeric address and port of the peer / the local end; false when unknown.
bool socketPeer(std::intptr_t sock, std::string& ip, int& port);
// Whether the peer of a connected socket has a loopback address, read from the socket's
// address itself: 127.0.0.0/8, ::1, or 127.0.0.0/8 in IPv4-mapped form. False when the
// system cannot say.
bool socketPeerIsLoopback(std::intptr_t sock);
// The rule behind it, on the address bytes in network order, so it is tested alone.
bool isLoopbackIPv4(const std::array<std::uint8_t, 4>& address);
bool isLoopbackIPv6(const std::array<std::uint8_t, 16>& address);
bool socketLocal(std::intptr_t sock, std::string& ip, int& port);
void socketShutdown(std::intptr_t sock);
// Ends the sending side only (a half-close): the peer reads the end of the stream, and
// this side may still read what the peer sends.
void socketShutdownSend(std::intptr_t sock);
void socketClose(std::intptr_t sock);
// Whether the peer has closed or reset the connection, asked without waiting and without
// taking any byte: a peek that finds the end of the stream or a reset. Bytes still
// waiting to be read (a pipelined next request) count as a live peer.
bool peerGone(std::intptr_t sock);

// ---- This operating system --------------------------------------------------------------

// Which system this build runs on (always on a 64-bit x86 processor): other programs'
// downloads and file names differ by it.
enum class SystemKind { windows, gnuLinux };
SystemKind systemKind();
// Its name as users know it: "Windows", "Linux".
const char* systemName();

// Whether a file name is the inference server's executable, "llama-server" or
// "llama-server.exe", compared the way this OS compares file names: Windows folds ASCII
// case (an archive may spell it LLAMA-SERVER.EXE and Windows still runs it), POSIX does not.
bool isLlamaServerFileName(std::string_view name);

}  // namespace ombrix::platform
