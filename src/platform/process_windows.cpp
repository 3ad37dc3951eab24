// Windows child processes: launched hidden, below normal priority, with the null device
// as standard streams and no other inherited handle; bound to the engine's life through
// one kill-on-close job object before they run.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "platform/command_line.h"
#include "platform/kill_job.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

namespace ombrix::platform {

struct ChildProcess {
  // Held open until the last reference goes, so the id is never reused while we can
  // still terminate or wait for the process.
  HANDLE process = nullptr;
  DWORD pid = 0;
  ~ChildProcess() {
    if (process) CloseHandle(process);
  }
};

namespace {

static_assert(sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == extendedLimitInfoSize);
static_assert(offsetof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, BasicLimitInformation.LimitFlags) == 16);
static_assert(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE == jobObjectLimitKillOnJobClose);

// CREATE_NO_WINDOW | BELOW_NORMAL_PRIORITY_CLASS: no console, and the model's threads
// yield to what the user is doing. CREATE_SUSPENDED: it joins the job before it runs.
constexpr DWORD childCreationFlags = 0x08004000 | CREATE_SUSPENDED;

bool hasFolderPart(const std::wstring& program) { return program.find_first_of(L"\\/:") != std::wstring::npos; }

// A bare program name is looked up along PATH only (not the engine's own folder or the
// working folder first, as CreateProcessW alone would), with ".exe" added when needed.
Result<std::wstring> resolveProgram(const std::wstring& program) {
  if (hasFolderPart(program)) return program;
  wchar_t found[MAX_PATH * 4];
  std::wstring path = widen(getEnv("PATH"));
  DWORD n = SearchPathW(path.c_str(), program.c_str(), L".exe", MAX_PATH * 4, found, nullptr);
  if (n == 0 || n >= MAX_PATH * 4) return windowsError(ERROR_FILE_NOT_FOUND);
  return std::wstring(found, n);
}

// The child's environment block; empty when nothing is added, so the child inherits ours.
std::wstring childEnvironment(const LaunchOptions& options) {
  return options.extraEnv.empty() ? std::wstring() : environmentBlock(options.extraEnv);
}

// The null device as an inheritable handle, for the child's three standard streams.
HANDLE openNullDevice() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                     nullptr);
}

// Limits inheritance to the listed handles: without it, every inheritable handle of the
// engine (sockets included) would reach llama-server.
class InheritList {
 public:
  explicit InheritList(HANDLE only) : handle_(only) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    ok_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle_, sizeof handle_, nullptr,
                                    nullptr);
  }
  ~InheritList() {
    if (ok_) DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  HANDLE handle_;
  std::vector<unsigned char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

template <class F>
F kernel32(const char* name) {
  HMODULE module = GetModuleHandleW(L"kernel32.dll");
  return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The job functions, looked up by name in kernel32.dll. When one is missing no job can
// be made, which the binding treats like a failed creation.
JobCalls kernelJobCalls() {
  using CreateJob = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCWSTR);
  using SetInfo = BOOL(WINAPI*)(HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD);
  using Assign = BOOL(WINAPI*)(HANDLE, HANDLE);
  auto create = kernel32<CreateJob>("CreateJobObjectW");
  auto setInfo = kernel32<SetInfo>("SetInformationJobObject");
  auto assign = kernel32<Assign>("AssignProcessToJobObject");
  JobCalls calls;
  bool complete = create && setInfo && assign;
  calls.createJob = [create, complete]() -> void* { return complete ? create(nullptr, nullptr) : nullptr; };
  calls.setInformation = [setInfo](void* job, std::uint32_t infoClass, const void* info, std::uint32_t size) {
    setInfo(job, static_cast<JOBOBJECTINFOCLASS>(infoClass), const_cast<void*>(info), size);
  };
  calls.assign = [assign](void* job, void* process) { assign(job, process); };
  return calls;
}

// `resumeError` receives the system's code when the thread cannot be resumed.
ResumeCalls kernelResumeCalls(DWORD& resumeError) {
  return {
      [](void* process) { SetPriorityClass(process, BELOW_NORMAL_PRIORITY_CLASS); },
      [&resumeError](void* thread) {
        if (ResumeThread(thread) != static_cast<DWORD>(-1)) return true;
        resumeError = GetLastError();
        return false;
      },
  };
}

// Binds the suspended child to the one kill-on-close job and lets it run; the system's
// error when it could not be resumed.
Status startBound(const PROCESS_INFORMATION& pi) {
  // One job for the life of the process; its handle is never closed (see kill_job.h).
  // Children may be launched from several threads, so binds take turns.
  static Mutex jobMu;
  static KillJob killJob;
  MutexLock lock(jobMu);
  DWORD resumeError = 0;
  if (startSuspended(killJob, kernelJobCalls(), kernelResumeCalls(resumeError), pi.hProcess, pi.hThread)) return {};
  return windowsError(resumeError);
}

Result<Child> createHidden(const std::wstring& program, std::wstring commandLine, std::wstring env, HANDLE nul) {
  InheritList inherit(nul);
  if (!inherit.ok()) return windowsError(GetLastError());
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul;
  si.StartupInfo.hStdOutput = nul;
  si.StartupInfo.hStdError = nul;
  si.lpAttributeList = inherit.get();
  DWORD flags = childCreationFlags | EXTENDED_STARTUPINFO_PRESENT | (env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
  PROCESS_INFORMATION pi{};
  BOOL created = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                env.empty() ? nullptr : env.data(), nullptr, &si.StartupInfo, &pi);
  if (!created) return launchError(GetLastError());
  if (Status started = startBound(pi); started.failed()) {
    // A child left suspended would hold its files and never end: take it back.
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return started.error();
  }
  CloseHandle(pi.hThread);
  auto child = std::make_shared<ChildProcess>();
  child->process = pi.hProcess;
  child->pid = pi.dwProcessId;
  return Child(child);
}

}  // namespace

Result<Child> launchHidden(const std::string& program, const std::vector<std::string>& args,
                           const LaunchOptions& options) {
  auto resolved = resolveProgram(widen(program));
  if (resolved.failed()) return resolved.error();
  HANDLE nul = openNullDevice();
  if (nul == INVALID_HANDLE_VALUE) return windowsError(GetLastError());
  auto child = createHidden(resolved.value(), widen(windowsCommandLine(program, args)), childEnvironment(options), nul);
  CloseHandle(nul);
  return child;
}

long childId(const Child& child) { return child ? static_cast<long>(child->pid) : -1; }

void waitForExit(const Child& child) {
  if (child) WaitForSingleObject(child->process, INFINITE);
}

bool childEnded(const Child& child) { return !child || WaitForSingleObject(child->process, 0) == WAIT_OBJECT_0; }

void killChild(const Child& child) {
  if (child) TerminateProcess(child->process, 1);  // fails harmlessly once it has ended
}

}  // namespace ombrix::platform
#endif  // _WIN32
