#pragma once
// Helpers shared by the tests: temporary folders, a plain HTTP client for loopback,
// and running the real engine binary as a child process.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrix::testing {

// A fresh folder under the system's temp folder, removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The path of `name` ("/" between its parts) below the folder, in the system's own
  // separators, as the engine writes paths.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// A path with every "/" turned into the system's separator ("\\" on Windows).
std::string nativeSeparators(std::string path);

// Paths are UTF-8 on both systems.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// Whether this system lets the tests make symbolic links (Windows needs developer mode
// or a privilege; Wine makes none). Tests of links skip where it does not.
bool symlinksAllowed();

// A TCP connection to 127.0.0.1:port (not inherited by child processes); -1 when refused.
// A platform layer socket: use its socketRead, socketWrite, waitReadable and socketClose.
std::intptr_t connectLoopback(int port);
// Sends every byte on a blocking socket; false when the connection fails first. Windows
// sends a whole buffer in one call, but Wine may return after a few megabytes.
bool sendAll(std::intptr_t fd, std::string_view bytes);

struct Reply {
  int status = 0;  // 0 when no reply came
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// The status and header fields of a reply head: the status line and field lines, each
// ending in CRLF, without the empty line. Status 0 when it is no HTTP reply.
Reply parseReplyHead(const std::string& head);
// The header lines of an HTTP head from `from` up to its blank line: names in lower case,
// values without the blanks around them (lines without a colon are passed over).
std::map<std::string, std::string> headerFields(const std::string& head, size_t from);

// One HTTP/1.1 request over a fresh loopback connection ("Connection: close").
Reply httpRequest(const std::string& method, int port, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "",
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The header a request of the web application carries in the tests: an allowed origin.
inline const std::vector<std::pair<std::string, std::string>> appOrigin = {{"Origin", "http://127.0.0.1:4176"}};

// The snapshot of GET /health on 8767; an empty object when no 200 came within 10 s.
nlohmann::json engineHealth();

// How many times `piece` stands in `text`, overlapping places counted.
size_t occurrences(const std::string& text, const std::string& piece);

class TestProcess;
enum class OutputTo;

// The real engine binary, started with extra environment variables and arguments.
// Its standard output is captured to a file (or goes to a pipe nobody reads). Killed
// (SIGKILL, TerminateProcess) when the object dies if it is still running.
class EngineProcess {
 public:
  EngineProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                const std::string& binary = OMBRIX_ENGINE_BIN);
  EngineProcess(std::vector<std::string> args, std::map<std::string, std::string> env, OutputTo outputTo);
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  long pid() const;
  // Waits until GET /health on 127.0.0.1:8767 answers 200 from this engine (its data
  // folder, when OMBRIX_AI_DIR was given); false on time-out or exit. An engine left
  // running by someone else answers too, and must not pass for this one.
  bool waitHealthy(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits for the process to end; returns its exit status, or -1 on time-out.
  int waitExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void kill9();
  bool running();
  std::string output() const;

 private:
  EngineProcess(std::vector<std::string> args, std::map<std::string, std::string> env, const std::string& binary,
                OutputTo outputTo);

  std::unique_ptr<TestProcess> process_;
  std::string outPath_;
  std::string dataDir_;
};

// Waits until nothing accepts connections on 127.0.0.1:port (a previous test's process).
void waitPortFree(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));
bool portOpen(int port);

// A loopback port that nobody holds now: the system picks one for port 0, which is read
// and let go again, for a test to give a child of its own. Another program may take it
// before the child binds it; the system picks each ephemeral port afresh among thousands,
// so that is rare, and it fails the test with the port named, never passes one falsely.
// Tests on such ports need not take turns on the engine's fixed ones.
std::uint16_t freeLoopbackPort();

// True while a process with this id exists and is not a zombie.
bool processAlive(long pid);
// True once no trace of the process is left: on POSIX not even a zombie (its parent has
// waited for it); on Windows it has ended.
bool processGone(long pid);

// What a process holds: its open descriptors (Windows: handles) and its threads; -1 when gone.
int openDescriptors(long pid);
int threadCount(long pid);
// Ids of the running processes whose command line (Windows: image path) starts with `program`.
std::vector<long> processesRunning(const std::string& program);

// Polls a condition until it holds or the limit passes.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace ombrix::testing
