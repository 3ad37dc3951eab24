// Windows side of the test support's processes: CreateProcessW with the output on a
// file, TerminateProcess, and the Tool Help snapshots to look at processes from outside.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "platform/command_line.h"
#include "platform/windows_text.h"
#include "support/test_process.h"
#include "support/test_support.h"

namespace ombrix::testing {
namespace {

using platform::narrow;
using platform::widen;

// The status a POSIX test reads after SIGKILL (128 + 9), so both systems report a
// killed process alike.
constexpr UINT killedStatus = 137;

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable, which the child's handle list in the constructor requires.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // Shared for reading and deleting, so the test reads the output while the process runs.
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The system reports image paths with backslashes, so paths with forward slashes are brought to
// that form.
std::wstring backslashed(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

// Windows file names ignore case, so names are lowered on both sides before they are compared.
std::wstring lowered(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// Calls f(entry) for every process (or thread) the system lists.
template <class Entry, class First, class Next, class F>
void eachEntry(DWORD what, First first, Next next, F f) {
  HANDLE snap = CreateToolhelp32Snapshot(what, 0);
  // A failed snapshot calls f for nothing, so callers see it as an empty list.
  if (snap == INVALID_HANDLE_VALUE) return;
  Entry e{};
  // The first call fails unless the structure states its own size.
  e.dwSize = sizeof e;
  for (BOOL ok = first(snap, &e); ok; ok = next(snap, &e)) f(e);
  CloseHandle(snap);
}

}  // namespace

TestProcess::TestProcess(const std::string& binary, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& outPath, OutputTo outputTo) {
  HANDLE out = INVALID_HANDLE_VALUE;
  if (outputTo == OutputTo::unreadPipe) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    // Both ends are created inheritable because of sa, and the size is only a suggestion to the
    // system.
    if (CreatePipe(&readEnd, &out, &sa, 4096)) {
      SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);  // the test's end stays the test's
      unreadPipe_ = reinterpret_cast<std::intptr_t>(readEnd);
    }
  } else {
    out = inheritable(widen(outPath), GENERIC_WRITE, CREATE_ALWAYS);
  }
  HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  // Only these two reach the child: the test's sockets and files stay its own.
  HANDLE handles[] = {out, in};
  SIZE_T size = 0;
  // This first call is meant to fail: it only reports how many bytes the list needs. The second
  // one sets the list up in the buffer.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  InitializeProcThreadAttributeList(list, 1, 0, &size);
  // The list keeps a pointer to handles and does not copy it, so the array must live until the
  // process is created.
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr);

  STARTUPINFOEXW si{};
  // cb must give the size of the extended structure; together with EXTENDED_STARTUPINFO_PRESENT it
  // makes the system read lpAttributeList.
  si.StartupInfo.cb = sizeof si;
  // Without this flag the three handles below are ignored.
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = out;
  si.lpAttributeList = list;
  std::wstring program = backslashed(widen(binary));
  // CreateProcessW may write into the command line, so it gets a string of its own. The program is
  // passed separately and need not be picked out of that line.
  std::wstring commandLine = widen(platform::windowsCommandLine(binary, args));
  std::wstring block = platform::environmentBlock({env.begin(), env.end()});
  PROCESS_INFORMATION pi{};
  // Inheritance has to be on for the handle list to work; the list then narrows it to the two
  // handles. CREATE_UNICODE_ENVIRONMENT goes with the wide characters of the block.
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, block.data(),
                     nullptr, &si.StartupInfo, &pi)) {
    // The thread handle is not needed. The process handle is kept, since it holds the exit code
    // readable and the process id from being reused.
    CloseHandle(pi.hThread);
    handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
    pid_ = static_cast<long>(pi.dwProcessId);
  } else {
    // As a POSIX child whose exec failed: ended at once with status 127.
    ended_ = true;
    status_ = 127;
  }
  DeleteProcThreadAttributeList(list);
  // The child has its own copies, so closing these leaves it as the holder of the output.
  CloseHandle(out);
  CloseHandle(in);
}

TestProcess::~TestProcess() {
  // Comes before the test of handle_ because the pipe exists even when the process could not be
  // started.
  if (unreadPipe_ != -1) CloseHandle(reinterpret_cast<HANDLE>(unreadPipe_));
  if (!handle_) return;
  HANDLE process = reinterpret_cast<HANDLE>(handle_);
  if (!ended_) {
    TerminateProcess(process, killedStatus);
    // TerminateProcess returns before the process has ended; the wait makes sure that it has when
    // the destructor returns.
    WaitForSingleObject(process, INFINITE);
  }
  CloseHandle(process);
}

bool TestProcess::running() {
  if (ended_) return false;
  HANDLE process = reinterpret_cast<HANDLE>(handle_);
  // A wait of 0 only looks. The exit code alone would not do, because a program may itself exit
  // with 259, the value that stands for still running.
  if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return true;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  ended_ = true;
  status_ = static_cast<int>(code);
  return false;
}

void TestProcess::kill() {
  // A failed start sets ended_ as well, so the null handle is not used here.
  if (!ended_) TerminateProcess(reinterpret_cast<HANDLE>(handle_), killedStatus);
}

long currentProcessId() { return static_cast<long>(GetCurrentProcessId()); }

bool killProcess(long pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  // No handle means there is no such process or the test may not end it.
  if (!process) return false;
  BOOL ok = TerminateProcess(process, killedStatus);
  CloseHandle(process);
  return ok;
}

std::vector<long> childProcessesOf(long parent) {
  std::vector<long> found;
  eachEntry<PROCESSENTRY32W>(TH32CS_SNAPPROCESS, Process32FirstW, Process32NextW, [&](const PROCESSENTRY32W& p) {
    // The snapshot is a frozen copy, so processAlive drops children that have ended since it was
    // taken.
    if (p.th32ParentProcessID == static_cast<DWORD>(parent) && processAlive(p.th32ProcessID)) {
      found.push_back(static_cast<long>(p.th32ProcessID));
    }
  });
  return found;
}

bool loadsLibrary(long pid, const std::string& prefix) {
  std::wstring wanted = lowered(widen(prefix));
  bool found = false;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, static_cast<DWORD>(pid));
  // A process whose modules cannot be listed counts as not having the library loaded.
  if (snap == INVALID_HANDLE_VALUE) return false;
  MODULEENTRY32W m{};
  m.dwSize = sizeof m;
  for (BOOL ok = Module32FirstW(snap, &m); ok && !found; ok = Module32NextW(snap, &m)) {
    // szModule is the file name without its folder, so a match at position 0 is a match at the
    // start of the name.
    found = lowered(m.szModule).compare(0, wanted.size(), wanted) == 0;
  }
  CloseHandle(snap);
  return found;
}

long residentKiB(long pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return -1;
  PROCESS_MEMORY_COUNTERS counters{};
  BOOL ok = GetProcessMemoryInfo(process, &counters, sizeof counters);
  CloseHandle(process);
  // The working set is given in bytes: 5242880 becomes 5120 KiB.
  return ok ? static_cast<long>(counters.WorkingSetSize / 1024) : -1;
}

bool processAlive(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  // An ended process can still be opened while someone holds a handle to it, so opening it proves
  // nothing. Its handle is signalled from its end on, and a wait that times out means it still
  // runs. SYNCHRONIZE is the right this wait needs.
  bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
}

// Whether the parent has released its handle cannot be seen from outside; an ended
// process is all there is to check.
bool processGone(long pid) { return !processAlive(pid); }

int openDescriptors(long pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return -1;
  DWORD count = 0;
  // Counts handles of every kind, events and threads among them, and not just files and sockets.
  BOOL ok = GetProcessHandleCount(process, &count);
  CloseHandle(process);
  return ok ? static_cast<int>(count) : -1;
}

int threadCount(long pid) {
  int n = 0;
  eachEntry<THREADENTRY32>(TH32CS_SNAPTHREAD, Thread32First, Thread32Next, [&](const THREADENTRY32& t) {
    // A thread snapshot covers the whole system whatever process id it is given, so the owner is
    // checked here.
    if (t.th32OwnerProcessID == static_cast<DWORD>(pid)) ++n;
  });
  // A running process has at least one thread, so 0 means that it was not found or the snapshot
  // failed.
  return n > 0 ? n : -1;
}

std::vector<long> processesRunning(const std::string& program) {
  // Brought to the same form as the image paths below: backslashes and lower case.
  std::wstring wanted = lowered(backslashed(widen(program)));
  std::vector<long> found;
  eachEntry<PROCESSENTRY32W>(TH32CS_SNAPPROCESS, Process32FirstW, Process32NextW, [&](const PROCESSENTRY32W& p) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.th32ProcessID);
    // Leaves only this call of the lambda; the walk goes on with the next process.
    if (!process) return;
    wchar_t image[MAX_PATH * 4];
    // Goes in as the room in characters and comes back as the length of the path, which the string
    // below is built from.
    DWORD size = MAX_PATH * 4;
    if (QueryFullProcessImageNameW(process, 0, image, &size) &&
        lowered(std::wstring(image, size)).compare(0, wanted.size(), wanted) == 0 && processAlive(p.th32ProcessID)) {
      found.push_back(static_cast<long>(p.th32ProcessID));
    }
    CloseHandle(process);
  });
  return found;
}

}  // namespace ombrix::testing
