#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <filesystem>
#include <sstream>

#include "platform/platform.h"
#include "process_facts.h"

namespace ombrix::fakes {
namespace {

DWORD parentId() {
  DWORD self = GetCurrentProcessId(), parent = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
  }
  CloseHandle(snap);
  return parent;
}

}  // namespace

std::string processFacts() {
  std::ostringstream out;
  out << "pid " << GetCurrentProcessId() << "\nppid " << parentId() << "\npriority "
      << GetPriorityClass(GetCurrentProcess()) << "\ncwd "
      << ombrix::platform::fromPath(std::filesystem::current_path()) << "\n";
  return out.str();
}

}  // namespace ombrix::fakes
