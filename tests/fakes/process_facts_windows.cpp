#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <sstream>

#include "platform/platform.h"
#include "platform/windows_text.h"
#include "process_facts.h"

namespace ombrix::fakes {
namespace {

using platform::narrow;

// Calls f(entry) for every process the system lists.
template <class F>
void eachProcess(F f) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) f(e);
  CloseHandle(snap);
}

DWORD parentId() {
  DWORD self = GetCurrentProcessId(), parent = 0;
  eachProcess([&](const PROCESSENTRY32W& e) {
    if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
  });
  return parent;
}

// A console made for a process without a window (CREATE_NO_WINDOW) is served by a
// conhost.exe that the process starts for itself: its child.
bool hasConsoleHost() {
  DWORD self = GetCurrentProcessId();
  bool found = false;
  eachProcess([&](const PROCESSENTRY32W& e) {
    found = found || (e.th32ParentProcessID == self && _wcsicmp(e.szExeFile, L"conhost.exe") == 0);
  });
  return found;
}

// The kernel's name of the object behind a handle ("\Device\Null" for the null device;
// Wine names it after the host's /dev/null). Looked up in ntdll, which every process has.
std::wstring objectName(HANDLE h) {
  struct Name {
    USHORT length, maximum;
    PWSTR buffer;
  };
  using Query = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  auto query =
      reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  alignas(8) unsigned char buffer[4096];
  ULONG size = 0;
  if (!query || query(h, 1 /* ObjectNameInformation */, buffer, sizeof buffer, &size) != 0) return L"";
  auto* name = reinterpret_cast<Name*>(buffer);
  return std::wstring(name->buffer, name->length / sizeof(wchar_t));
}

bool endsWith(const std::wstring& s, const std::wstring& tail) {
  return s.size() >= tail.size() && _wcsicmp(s.c_str() + s.size() - tail.size(), tail.c_str()) == 0;
}

std::string streamKind(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) return "console";
  std::wstring name = objectName(h);
  if (_wcsicmp(name.c_str(), L"\\Device\\Null") == 0 || endsWith(name, L"\\dev\\null")) return "null";
  return "other " + narrow(name);
}

std::string windowState() {
  STARTUPINFOW si{};
  GetStartupInfoW(&si);
  if (!(si.dwFlags & STARTF_USESHOWWINDOW)) return "default";
  return si.wShowWindow == SW_HIDE ? "hidden" : std::to_string(si.wShowWindow);
}

// Writes through a handle value the test passed in FAKE_LLAMA_HANDLE_PROBE: the bytes
// reach the test's file only when that handle was inherited.
std::string handleProbe() {
  const char* value = std::getenv("FAKE_LLAMA_HANDLE_PROBE");
  if (!value || !*value) return "";
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(value, nullptr, 10)));
  DWORD written = 0;
  bool ok = GetFileType(h) == FILE_TYPE_DISK && WriteFile(h, "inherited\n", 10, &written, nullptr);
  return std::string("handle_probe ") + (ok ? "written" : "closed") + "\n";
}

}  // namespace

std::string processFacts() {
  std::string probe = handleProbe();  // before this process opens handles of its own
  BOOL inJob = FALSE;
  IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
  std::ostringstream out;
  out << "pid " << GetCurrentProcessId() << "\nppid " << parentId() << "\npriority "
      << GetPriorityClass(GetCurrentProcess()) << "\ncwd "
      << ombrix::platform::fromPath(std::filesystem::current_path()) << "\njob " << (inJob ? 1 : 0)
      << "\nconsole_window " << (GetConsoleWindow() ? 1 : 0) << "\nconsole_host " << (hasConsoleHost() ? 1 : 0)
      << "\nshow " << windowState() << "\nstdin " << streamKind(STD_INPUT_HANDLE) << "\nstdout "
      << streamKind(STD_OUTPUT_HANDLE) << "\nstderr " << streamKind(STD_ERROR_HANDLE) << "\nerror_mode "
      << GetErrorMode() << "\n"
      << probe;
  return out.str();
}

std::vector<std::string> commandArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) args.push_back(narrow(wide[i]));
  if (wide) LocalFree(wide);
  return args;
}

}  // namespace ombrix::fakes
