// Windows DLLs opened at run time.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace ombrix::platform {
namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The system's text for the last error, naming what was being looked for.
Error loaderError(const std::string& what) {
  DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = text ? narrow(text) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return Error{what + ": " + message};
}

}  // namespace

// The installer ships these DLLs beside the executable: the names of curl's official
// 64-bit build and of libarchive's CMake build.
const char* curlLibraryName() { return "libcurl-x64.dll"; }
const char* archiveLibraryName() { return "archive.dll"; }

Result<SharedLibrary*> loadLibrary(const std::string& fileName) {
  // Only the executable's folder and System32, for the DLL and for its own dependencies:
  // a planted DLL in the current folder or on PATH is never picked up.
  HMODULE module = LoadLibraryExW(widen(fileName).c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return loaderError(fileName);
  return reinterpret_cast<SharedLibrary*>(module);
}

Result<void*> librarySymbol(SharedLibrary* library, const char* name) {
  FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
  if (!address) return loaderError(name);
  return reinterpret_cast<void*>(address);
}

}  // namespace ombrix::platform
#endif  // _WIN32
