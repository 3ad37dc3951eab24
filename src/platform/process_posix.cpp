// POSIX child processes: launching hidden, below the engine's priority, tied to the
// engine's life; waiting for them and killing them without racing pid reuse.
//
// Every child is forked from one launcher thread that lives as long as the process. The
// child asks the kernel for SIGKILL when its parent dies (PR_SET_PDEATHSIG), and the
// kernel means the *thread* that forked it: a request thread that forked and then ended
// would take the child down with it. A thread that never ends makes the signal mean
// "the engine's process died", however it died, SIGKILL included.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "common/mutex.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

extern char** environ;

namespace ombrix::platform {

struct ChildProcess {
  pid_t pid = -1;
  // Guards reaped. Killing and reaping happen under it, so a kill never reaches a
  // process that took over the id after the child was reaped.
  Mutex mu;
  bool reaped GUARDED_BY(mu) = false;
};

namespace {

// The child runs below the engine, as BELOW_NORMAL_PRIORITY_CLASS does on Windows.
constexpr int childNiceIncrement = 10;

// Runs jobs on the one thread that forks every child. It is never stopped.
class Launcher {
 public:
  static Launcher& instance() {
    static Launcher* launcher = new Launcher();  // never destroyed: its thread outlives main
    return *launcher;
  }

  Result<Child> run(std::function<Result<Child>()> job) {
    std::packaged_task<Result<Child>()> task(std::move(job));
    auto outcome = task.get_future();
    {
      MutexLock lock(mu_);
      jobs_.push_back(std::move(task));
    }
    cv_.notify_one();
    return outcome.get();
  }

 private:
  Launcher() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    for (;;) {
      std::packaged_task<Result<Child>()> task;
      {
        MutexLock lock(mu_);
        while (jobs_.empty()) cv_.wait(mu_);
        task = std::move(jobs_.front());
        jobs_.pop_front();
      }
      task();
    }
  }

  Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::packaged_task<Result<Child>()>> jobs_ GUARDED_BY(mu_);
};

// Everything the child needs, prepared before fork: after fork only async-signal-safe
// calls are allowed, so no allocation happens there.
struct ExecImage {
  std::string program;
  std::vector<std::string> argStore;
  std::vector<char*> argv;
  std::vector<std::string> envStore;
  std::vector<char*> envp;
  bool searchPath = false;
};

bool overridden(const char* entry, const LaunchOptions& options) {
  for (const auto& [name, value] : options.extraEnv) {
    if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
  }
  return false;
}

ExecImage makeImage(const std::string& program, const std::vector<std::string>& args, const LaunchOptions& options) {
  ExecImage img;
  img.program = program;
  img.searchPath = program.find('/') == std::string::npos;
  img.argStore.push_back(program);
  img.argStore.insert(img.argStore.end(), args.begin(), args.end());
  for (auto& a : img.argStore) img.argv.push_back(a.data());
  img.argv.push_back(nullptr);
  for (char** e = environ; e && *e; ++e) {
    if (!overridden(*e, options)) img.envStore.emplace_back(*e);
  }
  for (const auto& [name, value] : options.extraEnv) img.envStore.push_back(name + "=" + value);
  for (auto& e : img.envStore) img.envp.push_back(e.data());
  img.envp.push_back(nullptr);
  return img;
}

// Moves a descriptor above the standard three, so that setting up the child's standard
// streams can never overwrite it (the engine may run with its standard streams closed).
int aboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

int highestDescriptor() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > 1 << 20) {
    return 1 << 20;
  }
  return static_cast<int>(lim.rlim_cur);
}

// In the child. The HTTP server's accepted sockets are not close-on-exec: without this,
// llama-server would hold the engine's client connections open for as long as it runs.
void closeInheritedDescriptors(int keep, int highest) {
  bool below = keep == 3 || syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) == 0;
  bool done = below && syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0;
  if (done) return;
  for (int fd = 3; fd < highest; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeChild(const ExecImage& img, pid_t engine, int devNull, int errFd, int highest) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The engine may have died before the line above took effect; then nobody would kill us.
  if (getppid() != engine) _exit(127);
  dup2(devNull, 0);
  dup2(devNull, 1);
  dup2(devNull, 2);
  closeInheritedDescriptors(errFd, highest);
  // The engine ignores SIGPIPE for itself; ignored signals survive exec, so restore it.
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  (void)!nice(childNiceIncrement);
  if (img.searchPath) {
    execvpe(img.program.c_str(), img.argv.data(), img.envp.data());
  } else {
    execve(img.program.c_str(), img.argv.data(), img.envp.data());
  }
  int code = errno;
  (void)!write(errFd, &code, sizeof code);
  _exit(127);
}

// The exec outcome: the child writes errno into the close-on-exec pipe if exec failed;
// a successful exec closes the pipe, and the read sees its end.
int readExecError(int fd) {
  int code = 0;
  ssize_t n;
  do {
    n = ::read(fd, &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof code) ? code : 0;
}

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Runs on the launcher thread.
Result<Child> forkAndExec(const ExecImage& img) {
  int devNull = aboveStandardStreams(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devNull < 0) return systemError(errno);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    int code = errno;
    ::close(devNull);
    return systemError(code);
  }
  int errRead = aboveStandardStreams(pipeFds[0]);
  int errWrite = aboveStandardStreams(pipeFds[1]);
  if (errRead < 0 || errWrite < 0) {
    int code = errno;
    for (int fd : {errRead, errWrite, devNull}) {
      if (fd >= 0) ::close(fd);
    }
    return systemError(code);
  }
  int highest = highestDescriptor();
  pid_t engine = getpid();
  pid_t pid = fork();
  if (pid == 0) becomeChild(img, engine, devNull, errWrite, highest);
  int forkError = errno;
  ::close(errWrite);
  ::close(devNull);
  if (pid < 0) {
    ::close(errRead);
    return systemError(forkError);
  }
  int execError = readExecError(errRead);
  ::close(errRead);
  if (execError != 0) {
    reap(pid);
    return systemError(execError);
  }
  auto child = std::make_shared<ChildProcess>();
  child->pid = pid;
  return Child(child);
}

}  // namespace

Result<Child> launchHidden(const std::string& program, const std::vector<std::string>& args,
                           const LaunchOptions& options) {
  ExecImage img = makeImage(program, args, options);
  return Launcher::instance().run([&img] { return forkAndExec(img); });
}

long childId(const Child& child) { return child ? static_cast<long>(child->pid) : -1; }

void waitForExit(const Child& child) {
  if (!child) return;
  // Wait without reaping: the ended child stays a zombie, so its id cannot be reused
  // while killChild might still signal it. It is reaped below, under the lock.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  MutexLock lock(child->mu);
  if (child->reaped) return;
  child->reaped = true;
  reap(child->pid);
}

bool childEnded(const Child& child) {
  if (!child) return true;
  MutexLock lock(child->mu);
  if (child->reaped) return true;
  // WNOWAIT leaves the ended child a zombie for its waiter to reap.
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 && info.si_pid == child->pid;
}

void killChild(const Child& child) {
  if (!child) return;
  MutexLock lock(child->mu);
  if (!child->reaped) ::kill(child->pid, SIGKILL);
}

}  // namespace ombrix::platform
