// POSIX side of the test support's processes: fork and exec, and /proc to look at
// processes from outside.
#include "support/test_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace ombrix::testing {
namespace fs = std::filesystem;

TestProcess::TestProcess(const std::string& binary, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& outPath, OutputTo outputTo) {
  int pipeEnds[2] = {-1, -1};
  // O_CLOEXEC closes both pipe ends in the child at exec; the copies that dup2 makes on 1 and 2 do
  // not carry the flag and stay open.
  if (outputTo == OutputTo::unreadPipe && pipe2(pipeEnds, O_CLOEXEC) == 0) {
    fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);  // the smallest pipe Linux makes: full after a few lines
    unreadPipe_ = pipeEnds[0];
  }
  pid_t pid = fork();
  if (pid == 0) {
    int out =
        outputTo == OutputTo::unreadPipe ? pipeEnds[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // Set after the fork, so the test's own environment does not change.
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // execv wants writable strings and a closing null pointer; the copy provides them and lives
    // until the exec.
    std::vector<std::string> argStrings = args;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and unwritten stdio buffers
    // that the child inherited from the test.
    _exit(127);
  }
  pid_ = pid;
  // The child holds its own write end. The read end must stay open here, or the child's writes
  // would meet a broken pipe and not a full one.
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
}

TestProcess::~TestProcess() {
  // Once running() has collected the process its id may belong to another one, so an ended process
  // is not signalled.
  if (!ended_ && pid_ > 0) {
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    // Collects the killed child, which would otherwise stay as a zombie.
    waitpid(static_cast<pid_t>(pid_), nullptr, 0);
  }
  if (unreadPipe_ >= 0) close(static_cast<int>(unreadPipe_));
}

bool TestProcess::running() {
  if (ended_) return false;
  int st = 0;
  // WNOHANG returns 0 while the child runs. A status can be collected only once, so it is kept in
  // status_.
  if (waitpid(static_cast<pid_t>(pid_), &st, WNOHANG) == pid_) {
    ended_ = true;
    // exit(3) gives 3, and SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

void TestProcess::kill() {
  // Only sends the signal; running() or the destructor collects the process afterwards.
  if (!ended_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

long currentProcessId() { return static_cast<long>(getpid()); }

bool killProcess(long pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

// Children are forked by any of a process's threads, so every thread's list is read.
std::vector<long> childProcessesOf(long parent) {
  std::vector<long> found;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
    std::istringstream children(readFile(task.path().string() + "/children"));
    for (long pid; children >> pid;) found.push_back(pid);
  }
  return found;
}

bool loadsLibrary(long pid, const std::string& prefix) {
  // The slash ties the prefix to the start of a name: "libfoo" matches "/usr/lib/libfoo.so" but
  // not "/usr/lib/mylibfoo.so".
  return readFile("/proc/" + std::to_string(pid) + "/maps").find("/" + prefix) != std::string::npos;
}

long residentKiB(long pid) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmRSS:");
  // The 6 skips the label and strtol skips the blanks after it, so "VmRSS:   5120 kB" gives 5120.
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

bool processAlive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return false;
  // The program name stands in parentheses and may contain some itself, so the last one is
  // searched for; the state letter comes two characters later. Z is a zombie, ended but not yet
  // collected.
  size_t paren = content.rfind(')');
  return paren != std::string::npos && paren + 2 < content.size() && content[paren + 2] != 'Z';
}

// Stricter than !processAlive: a zombie keeps its /proc entry until its parent collects it.
bool processGone(long pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

namespace {

int entriesIn(const std::string& folder) {
  std::error_code ec;
  int n = 0;
  // increment(ec) reports a failure in ec without throwing, and the count so far is then given up
  // for -1.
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
    // Only the entries of /proc named by digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = readFile(it->path().string() + "/cmdline");
    long pid = std::stol(name);
    // The command line begins with the program as it was started, so comparing the front finds it
    // whatever arguments follow.
    if (cmdline.compare(0, program.size(), program) == 0 && processAlive(pid)) found.push_back(pid);
  }
  return found;
}

}  // namespace ombrix::testing
