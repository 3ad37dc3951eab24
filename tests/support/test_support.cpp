/*
 * Shared test helpers: scratch folders and files, a small HTTP client over loopback sockets, and a
 * wrapper that runs the engine as a child process. httpRequest sends one request, collects bytes
 * until the peer closes or time runs out, and hands the raw text to parseReply, which splits head
 * from body and undoes chunked coding. EngineProcess builds on that client: waitHealthy polls
 * /health while checking that the child still runs. Waits with a limit on a condition go through
 * eventually().
 */
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/json.h"
#include "platform/platform.h"
#include "support/test_process.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace fs = std::filesystem;

TempDir::TempDir() : path_(makeUniqueTempFolder()) {}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are added back first, since a test may have taken them from the folder and its
  // entries could then not be removed. The error_code forms keep the destructor from throwing.
  fs::permissions(platform::toPath(path_), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(platform::toPath(path_), ec);
}

std::string TempDir::file(const std::string& name) const {
  return path_ + platform::pathSeparator() + nativeSeparators(name);
}

std::string nativeSeparators(std::string path) {
  for (auto& c : path) {
    if (c == '/') c = platform::pathSeparator();
  }
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(platform::toPath(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(platform::toPath(path).parent_path());
  std::ofstream out(platform::toPath(path), std::ios::binary | std::ios::trunc);
  out << content;
}

bool fileExists(const std::string& path) { return fs::exists(platform::toPath(path)); }

bool symlinksAllowed() {
  // Probed once per process by making a link in a scratch folder. The target need not exist, as a
  // dangling link is enough to show the right is there.
  static const bool allowed = [] {
    TempDir dir;
    std::error_code ec;
    fs::create_symlink("target", platform::toPath(dir.file("link")), ec);
    return !ec;
  }();
  return allowed;
}

namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char may hold, hence the cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Reply parseReply(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) return {};
  // end + 2 keeps the CRLF of the last field line, which headerFields needs to find that line's
  // end; end + 4 skips the blank line as well.
  Reply r = parseReplyHead(raw.substr(0, end + 2));
  std::string body = raw.substr(end + 4);
  if (lower(r.headers["transfer-encoding"]) == "chunked") {
    std::string plain;
    size_t pos = 0;
    while (pos < body.size()) {
      size_t nl = body.find("\r\n", pos);
      if (nl == std::string::npos) break;
      // The size is hexadecimal, and strtoul stops at a ";" so chunk extensions are ignored. For
      // "5\r\nhello\r\n0\r\n\r\n", nl is 1 and n is 5, the data starts at 3, and pos moves to 10,
      // where the size 0 ends the loop.
      size_t n = std::strtoul(body.substr(pos, nl - pos).c_str(), nullptr, 16);
      if (n == 0) break;
      plain += body.substr(nl + 2, n);
      pos = nl + 2 + n + 2;
    }
    body = plain;
  }
  r.body = body;
  return r;
}

}  // namespace

Reply parseReplyHead(const std::string& head) {
  Reply r;
  if (head.compare(0, 5, "HTTP/") != 0) return r;
  // In "HTTP/1.1 200 OK" the space is at 8, so atoi reads from 9 and stops after 200.
  r.status = std::atoi(head.c_str() + head.find(' ') + 1);
  r.headers = headerFields(head, head.find("\r\n") + 2);
  return r;
}

std::map<std::string, std::string> headerFields(const std::string& head, size_t from) {
  std::map<std::string, std::string> fields;
  for (size_t pos = from; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    // Stops at the blank line, or at a last line that lacks its CRLF, which is not stored.
    if (end == std::string::npos || end == pos) break;
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t b = line.find_first_not_of(" \t", colon + 1), e = line.find_last_not_of(" \t");
      // A name that comes twice keeps its last value; a value of blanks only becomes the empty
      // string.
      fields[lower(line.substr(0, colon))] = b == std::string::npos ? "" : line.substr(b, e - b + 1);
    }
    pos = end + 2;
  }
  return fields;
}

bool sendAll(std::intptr_t fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the view is moved past what went out and the
    // rest is tried again.
    long n = platform::socketWrite(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Reply httpRequest(const std::string& method, int port, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                  std::chrono::milliseconds timeout) {
  std::intptr_t fd = connectLoopback(port);
  if (fd < 0) return {};
  std::string req =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // A POST states its length even when the body is empty, so the server need not guess whether one
  // follows.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  (void)sendAll(fd, req);
  std::string raw;
  char buf[65536];
  // One deadline covers the whole reply: each wait gets only the time left, so a server that
  // trickles bytes cannot stretch it.
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (platform::waitReadable(fd, left) <= 0) break;
    long n = platform::socketRead(fd, buf, sizeof buf);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  platform::socketClose(fd);
  // Whatever arrived by then is parsed; without a complete head the status stays 0.
  return parseReply(raw);
}

bool portOpen(int port) {
  std::intptr_t fd = connectLoopback(port);
  if (fd < 0) return false;
  platform::socketClose(fd);
  return true;
}

void waitPortFree(int port, std::chrono::milliseconds limit) {
  eventually([&] { return !portOpen(port); }, limit);
}

std::uint16_t freeLoopbackPort() {
  int port = 0;
  std::intptr_t listener = listenLoopback(port);
  if (listener < 0 || port <= 0) throw std::runtime_error("no free loopback port");
  platform::socketClose(listener);
  return static_cast<std::uint16_t>(port);
}

nlohmann::json engineHealth() {
  Reply reply = httpRequest("GET", 8767, "/health", {}, "", std::chrono::seconds(10));
  // Only a 200 body is parsed, and one that is not valid JSON makes parse throw.
  return reply.status == 200 ? nlohmann::json::parse(reply.body) : nlohmann::json::object();
}

size_t occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // Moves on by one character, not by the length of the piece: "aa" in "aaa" is found at 0 and 1,
  // so the count is 2.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

EngineProcess::EngineProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                             const std::string& binary)
    : EngineProcess(std::move(args), std::move(env), binary, OutputTo::file) {}

EngineProcess::EngineProcess(std::vector<std::string> args, std::map<std::string, std::string> env, OutputTo outputTo)
    : EngineProcess(std::move(args), std::move(env), OMBRIX_ENGINE_BIN, outputTo) {}

EngineProcess::EngineProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                             const std::string& binary, OutputTo outputTo) {
  // The process id keeps test programs running side by side apart, and the counter keeps the
  // engines of one program apart.
  static int counter = 0;
  outPath_ = (fs::temp_directory_path() /
              ("ombrix-engine-out-" + std::to_string(currentProcessId()) + "-" + std::to_string(counter++) + ".txt"))
                 .string();
  // Kept for waitHealthy, which tells this engine from another on the same port by its data
  // folder.
  if (auto dir = env.find("OMBRIX_AI_DIR"); dir != env.end()) dataDir_ = dir->second;
  process_ = std::make_unique<TestProcess>(binary, args, env, outPath_, outputTo);
}

EngineProcess::~EngineProcess() {
  // The child goes before its output file, so it is no longer writing when the file is removed.
  process_.reset();
  std::error_code ec;
  fs::remove(outPath_, ec);
}

long EngineProcess::pid() const { return process_->pid(); }

bool EngineProcess::running() { return process_->running(); }

bool EngineProcess::waitHealthy(std::chrono::milliseconds limit) {
  auto ours = [&] {
    Reply r = httpRequest("GET", 8767, "/health", {}, "", std::chrono::seconds(2));
    // The folder as /health writes it: JSON escapes a Windows path's backslashes.
    return r.status == 200 &&
           (dataDir_.empty() || r.body.find("\"dir\":" + json::writeJson(dataDir_)) != std::string::npos);
  };
  // The wait also ends when the child exits, so a crash at start does not use up the limit; the
  // last running() then turns that case into false.
  return eventually([&] { return !running() || ours(); }, limit) && running();
}

int EngineProcess::waitExit(std::chrono::milliseconds limit) {
  if (!eventually([&] { return !running(); }, limit)) return -1;
  return process_->status();
}

void EngineProcess::kill9() { process_->kill(); }

std::string EngineProcess::output() const { return readFile(outPath_); }

}  // namespace ombrix::testing
