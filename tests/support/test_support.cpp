#include "support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ombrix::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "ombrix-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool fileExists(const std::string& path) { return fs::exists(path); }

int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Reply parseReply(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) return {};
  Reply r = parseReplyHead(raw.substr(0, end + 2));
  std::string body = raw.substr(end + 4);
  if (lower(r.headers["transfer-encoding"]) == "chunked") {
    std::string plain;
    size_t pos = 0;
    while (pos < body.size()) {
      size_t nl = body.find("\r\n", pos);
      if (nl == std::string::npos) break;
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
  r.status = std::atoi(head.c_str() + head.find(' ') + 1);
  size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      r.headers[lower(line.substr(0, colon))] = v == std::string::npos ? "" : line.substr(v);
    }
    pos = end + 2;
  }
  return r;
}

Reply httpRequest(const std::string& method, int port, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body, std::chrono::milliseconds timeout) {
  int fd = connectLoopback(port);
  if (fd < 0) return {};
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[65536];
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return parseReply(raw);
}

bool portOpen(int port) {
  int fd = connectLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void waitPortFree(int port, std::chrono::milliseconds limit) {
  eventually([&] { return !portOpen(port); }, limit);
}

bool processAlive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return false;
  size_t paren = content.rfind(')');
  return paren != std::string::npos && paren + 2 < content.size() && content[paren + 2] != 'Z';
}

namespace {

int entriesIn(const std::string& folder) {
  std::error_code ec;
  int n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? -1 : n;
}

}  // namespace

int openDescriptors(long pid) { return entriesIn("/proc/" + std::to_string(pid) + "/fd"); }
int threadCount(long pid) { return entriesIn("/proc/" + std::to_string(pid) + "/task"); }

std::vector<long> processesRunning(const std::string& program) {
  std::vector<long> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = readFile(it->path().string() + "/cmdline");
    long pid = std::stol(name);
    if (cmdline.compare(0, program.size(), program) == 0 && processAlive(pid)) found.push_back(pid);
  }
  return found;
}

EngineProcess::EngineProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                             const std::string& binary) {
  static int counter = 0;
  outPath_ = (fs::temp_directory_path() / ("ombrix-engine-out-" + std::to_string(getpid()) + "-" +
                                           std::to_string(counter++) + ".txt")).string();
  if (auto dir = env.find("OMBRIX_AI_DIR"); dir != env.end()) dataDir_ = dir->second;
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  pid_ = pid;
}

EngineProcess::~EngineProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    waitpid(static_cast<pid_t>(pid_), nullptr, 0);
  }
  std::error_code ec;
  fs::remove(outPath_, ec);
}

bool EngineProcess::running() {
  if (reaped_) return false;
  int st = 0;
  if (waitpid(static_cast<pid_t>(pid_), &st, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

bool EngineProcess::waitHealthy(std::chrono::milliseconds limit) {
  auto ours = [&] {
    Reply r = httpRequest("GET", 8767, "/health", {}, "", std::chrono::seconds(2));
    return r.status == 200 && (dataDir_.empty() || r.body.find("\"dir\":\"" + dataDir_ + "\"") != std::string::npos);
  };
  return eventually([&] { return !running() || ours(); }, limit) && running();
}

int EngineProcess::waitExit(std::chrono::milliseconds limit) {
  if (!eventually([&] { return !running(); }, limit)) return -1;
  return status_;
}

void EngineProcess::kill9() {
  if (!reaped_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

std::string EngineProcess::output() const { return readFile(outPath_); }

}  // namespace ombrix::testing
