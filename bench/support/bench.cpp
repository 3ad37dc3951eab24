/*
 * Launches the programs under measurement, talks to them over loopback HTTP, reads their cost from
 * /proc and prints a line per figure. A benchmark starts the engine, waits for its first answer,
 * sends requests over a kept-alive connection, samples the process by pid, then stops it and waits
 * for the port to go quiet. The engine's port is fixed, so one engine has to be gone before the
 * next starts. The /proc readings need a live process, while the peak memory taken from wait4
 * exists only once the process has been reaped.
 */
#include "support/bench.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace bench {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. {4, 1, 3, 2} has mid = 2 and gives
// (2 + 3) / 2 = 2.5; no samples give NaN, printed as n/a.
double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  // Nearest rank, so the result is a value that was really measured: 15 samples at p = 90 give
  // ceil(13.5) = 14, the element at index 13. The clamp keeps p = 0 on the first element instead
  // of wrapping below zero.
  auto rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

int runs(int fallback) {
  const char* v = std::getenv("BENCH_RUNS");
  // Text that is not a number reads as 0 and so falls back just like an unset variable.
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

namespace {

// Decimals shrink as the magnitude grows: 1234.6 prints as 1235, 56.78 as 56.8, 0.5 as 0.50 and
// 0.0123 as 0.012. The size is judged on the absolute value because a difference can be negative.
std::string number(double v) {
  char buf[64];
  if (std::isnan(v)) return "n/a";
  double a = std::fabs(v);
  std::snprintf(buf, sizeof buf, a >= 1000 ? "%.0f" : a >= 10 ? "%.1f" : a >= 0.1 ? "%.2f" : "%.3f", v);
  return buf;
}

}  // namespace

void report(const Figure& f) {
  double ratio = f.baseline != 0 ? f.engine / f.baseline : NAN;
  std::printf("%-34s engine %10s %-5s baseline %10s %-5s ratio %6s   target %s\n", f.name.c_str(),
              number(f.engine).c_str(), f.unit.c_str(), number(f.baseline).c_str(), f.unit.c_str(),
              number(ratio).c_str(), f.target.c_str());
  // Stdout is block-buffered when piped; flushing shows each figure as soon as it is measured.
  std::fflush(stdout);
}

void reportDerived(const std::string& name, double value, const std::string& unit, const std::string& target,
                   const std::string& note) {
  std::printf("%-34s engine %10s %-5s %-37s target %s\n", name.c_str(), number(value).c_str(), unit.c_str(),
              note.c_str(), target.c_str());
  std::fflush(stdout);
}

void note(const std::string& text) {
  std::printf("  · %s\n", text.c_str());
  std::fflush(stdout);
}

// The error_code overload does not throw on a filesystem error, and a path that does not exist is
// no error.
void removeAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void makeInstalledDataDir(const std::string& dir) {
  fs::create_directories(dir + "/llama");
  fs::copy_file(fakeLlamaBinary(), dir + "/llama/llama-server", fs::copy_options::overwrite_existing);
  writeFile(dir + "/qwen2.5-1.5b-instruct-q4_k_m.gguf", "GGUF stand-in");
}

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& output) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // An inherited variable that the caller overrides is dropped, because with two entries of one
    // name getenv would typically find the first, the old one.
    if (!env.count(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // Everything that allocates is done before fork: another thread may hold the allocator's lock at
  // that moment, and in the child nobody would release it.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Pointers are taken only once envStrings is complete, since a later push_back could move the
  // strings and leave them dangling.
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A benchmark that is interrupted leaves no engine, child or server behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(args[0], args.data(), envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or print twice.
    _exit(127);
  }
  // A failed fork stores -1, which running() reports as not running.
  pid_ = pid;
}

Process::~Process() { kill(); }

// Collects the exit and the peak memory in one call. With WNOHANG wait4 returns 0 for a live
// process and nothing changes; with 0 it blocks until the end.
void Process::reap(int options) {
  int status = 0;
  rusage usage{};
  if (wait4(static_cast<pid_t>(pid_), &status, options, &usage) == pid_) {
    reaped_ = true;
    maxRssKb_ = usage.ru_maxrss;
  }
}

bool Process::running() {
  // After reaping, the kernel may give the pid to another process, so it must not be waited for or
  // signalled again.
  if (reaped_ || pid_ <= 0) return false;
  reap(WNOHANG);
  return !reaped_;
}

// True means the process has ended, whatever its exit status. On false it is still running and the
// caller decides what to do. The 2 ms poll can add about that much to a time measured around this
// call.
bool Process::waitExit(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (running()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

void Process::kill() {
  if (!running()) return;
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  // SIGKILL takes effect asynchronously; the blocking wait ensures the process is gone on return
  // and its peak memory recorded.
  reap(0);
}

std::vector<std::string> engineArgs() { return {engineBinary(), "-b"}; }

std::map<std::string, std::string> engineEnv(const std::string& dataDir, std::map<std::string, std::string> extra) {
  extra["OMBRIX_AI_DIR"] = dataDir;
  return extra;
}

std::unique_ptr<Process> startEngine(const std::string& dataDir, std::map<std::string, std::string> extra) {
  auto engine = std::make_unique<Process>(engineArgs(), engineEnv(dataDir, std::move(extra)));
  // The match is on raw text, so dataDir must appear in the /health JSON exactly as given, with
  // nothing escaped.
  std::string dirMember = "\"dir\":\"" + dataDir + "\"";
  // A 200 alone could come from another engine already holding the port. The new process must also
  // be alive and the reply must name this run's data folder.
  if (!waitFor200(enginePort, "/health", 10s) || !engine->running() ||
      Client(enginePort).get("/health").body.find(dirMember) == std::string::npos) {
    std::fprintf(stderr, "the engine did not start, or another one holds 127.0.0.1:%d\n", enginePort);
    std::exit(1);
  }
  return engine;
}

void quitEngine(Process& engine) {
  if (!engine.running()) return;
  {
    // The inner scope closes this kept-alive connection before the wait for the engine's exit
    // begins.
    Client c(enginePort);
    c.post("/quit", "", {{"Origin", ombrix::loopbackOrigin(ombrix::enginePort)}});
  }
  // The reply to /quit is not checked: an engine that ignores it is killed after 5 s.
  if (!engine.waitExit(5s)) engine.kill();
  waitPortFree(enginePort);
}

namespace {

// Reads to the end of the stream because /proc files report a size of 0. A process that is gone
// gives an empty string.
std::string readProc(long pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

long statusKb(long pid, const std::string& key) {
  std::istringstream in(readProc(pid, "status"));
  std::string line;
  while (std::getline(in, line)) {
    // Matching the colon too keeps a key from matching a longer one. From "VmRSS:   5120 kB" atol
    // skips the blanks and stops at the unit, giving 5120.
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

}  // namespace

long residentKb(long pid) { return statusKb(pid, "VmRSS"); }

long privateKb(long pid) {
  std::istringstream in(readProc(pid, "smaps_rollup"));
  std::string line;
  long kb = 0;
  while (std::getline(in, line)) {
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      kb += std::atol(line.c_str() + line.find(':') + 1);
    }
  }
  // An unreadable file gives 0 here, where statusKb gives -1.
  return kb;
}
long peakResidentKb(long pid) { return statusKb(pid, "VmHWM"); }

double cpuSeconds(long pid) {
  // Fields 14 and 15 (utime, stime) follow the command name, which may hold blanks.
  std::string stat = readProc(pid, "stat");
  // The last parenthesis is searched for, as the command name may contain some itself.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return NAN;
  // Skipping ") " puts the stream at field 3, which is why the loop counts from 3.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i >= 14) ticks += std::atof(field.c_str());
  }
  // At 100 ticks a second, 250 ticks are 2.5 s.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<long> childrenOf(long pid) {
  std::vector<long> kids;
  std::error_code ec;
  // Linux lists a child under the thread that forked it, so each thread's list is read, not just
  // the main one's.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    long child = 0;
    while (in >> child) kids.push_back(child);
  }
  return kids;
}

std::string environValue(long pid, const std::string& name) {
  std::string env = readProc(pid, "environ");
  std::string prefix = name + "=";
  for (size_t at = 0; at < env.size();) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    // Comparing only at the start of an entry keeps API_KEY from matching inside LLAMA_API_KEY. A
    // variable set to nothing and a missing one both return an empty string.
    if (env.compare(at, prefix.size(), prefix) == 0) return env.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return "";
}

struct Client::Impl {
  explicit Impl(int port) : cli("127.0.0.1", port) {
    // Later requests reuse the connection, so their times leave out the connect.
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);  // headers and body go in two sends
    cli.set_connection_timeout(2s);
    cli.set_read_timeout(60s);
  }
  httplib::Client cli;
};

Client::Client(int port) : impl_(new Impl(port)) {}
Client::~Client() { delete impl_; }

Reply Client::get(const std::string& path) {
  auto res = impl_->cli.Get(path);
  return res ? Reply{res->status, res->body} : Reply{};
}

Reply Client::post(const std::string& path, const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
  httplib::Headers h;
  for (const auto& [k, v] : headers) h.emplace(k, v);
  auto res = impl_->cli.Post(path, h, body, "application/json");
  return res ? Reply{res->status, res->body} : Reply{};
}

bool waitFor200(int port, const std::string& path, std::chrono::milliseconds limit, Clock::time_point* answeredAt) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // A fresh client per try. A refused connection fails at once, so the 200 us sleep sets the
    // polling pace; the limit is checked only between tries.
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(1s);
    cli.set_read_timeout(10s);
    auto res = cli.Get(path);
    if (res && res->status == 200) {
      if (answeredAt) *answeredAt = Clock::now();
      return true;
    }
    std::this_thread::sleep_for(200us);
  }
  return false;
}

// A reply of any status counts as busy. After 10 s it returns without reporting that the port is
// still held.
void waitPortFree(int port) {
  auto end = Clock::now() + 10s;
  while (Clock::now() < end) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(200ms);
    if (!cli.Get("/health")) return;
    std::this_thread::sleep_for(20ms);
  }
}

void requirePortsFree() {
  for (int port : {enginePort, childPort}) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(200ms);
    if (cli.Get("/health")) {
      std::fprintf(stderr, "127.0.0.1:%d is in use; run the benchmarks under flock /tmp/ombrix-ports.lock\n", port);
      std::exit(1);
    }
  }
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the kernel to choose one, which getsockname then reads back; -1 is
  // returned if either call fails.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

std::string engineBinary() {
  // Another build of the engine (an older commit, for before-and-after figures).
  const char* other = std::getenv("BENCH_ENGINE_BIN");
  // An empty variable counts as unset.
  return other && *other ? other : OMBRIX_ENGINE_BIN;
}
std::string fakeLlamaBinary() { return OMBRIX_FAKE_LLAMA_BIN; }
std::string baselineServerBinary() { return OMBRIX_BASELINE_SERVER_BIN; }

}  // namespace bench
