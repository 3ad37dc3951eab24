/*
 * Converts text between UTF-8 and UTF-16 and builds error messages and environment blocks from
 * those conversions. Both converters call the Windows API twice, first to measure and then to
 * fill. The error functions build on windowsError(), which narrows the system's message, while
 * environmentBlock() widens the caller's pairs and merges them into the current environment.
 */
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>

#include "platform/windows_text.h"

namespace ombrix::platform {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The explicit length means no terminator is counted, so "año" (4 bytes) gives n = 3. A zero
  // length makes the API fail, hence the early return above.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Asked for in UTF-16 and converted, so accented messages of a Spanish Windows reach the
// log and the panel as valid UTF-8 (the ANSI variant would hand back the code page's bytes).
Error windowsError(unsigned long code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores its own allocation in buf, hence the cast and the
  // LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as text, since no arguments are
  // passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return Error{narrow(text)};
}

Error launchError(unsigned long code) {
  // ERROR_VIRUS_INFECTED and ERROR_VIRUS_DELETED, which mingw-w64's headers lack.
  constexpr unsigned long virusInfected = 225, virusDeleted = 226;
  Error system = windowsError(code);
  switch (code) {
    case virusInfected:
    case virusDeleted:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Error{"puede que el antivirus haya bloqueado o borrado el motor de IA; ábrelo, restaura o permite "
                   "«llama-server.exe» y vuelve a intentarlo (" +
                   system.text + ")"};
    default: return system;
  }
}

Error lastError(const std::string& what) {
  // Read first, because later Windows calls may overwrite the thread's last error.
  Error e = windowsError(GetLastError());
  return what.empty() ? e : wrap(what, e);
}

std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::wstring block;
  wchar_t* current = GetEnvironmentStringsW();
  // Each step skips one entry and its terminator; the empty entry ends the walk. A null block adds
  // nothing, leaving only `extra`.
  for (const wchar_t* p = current; p && *p; p += std::wcslen(p) + 1) {
    std::wstring entry = p;
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      // The "=" makes the whole name match: "PATH=" replaces "Path=C:\x" but leaves "PATHEXT=.EXE"
      // alone.
      std::wstring prefix = widen(name) + L"=";
      replaced = replaced || _wcsnicmp(entry.c_str(), prefix.c_str(), prefix.size()) == 0;
    }
    if (!replaced) block += entry + L'\0';
  }
  if (current) FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : extra) block += widen(name + "=" + value) + L'\0';
  block += L'\0';
  return block;
}

}  // namespace ombrix::platform
#endif  // _WIN32
