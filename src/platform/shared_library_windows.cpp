// Windows DLLs opened at run time.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace ombrix::platform {

// These DLLs are shipped beside the executable, under the names that our MinGW builds of
// curl and libarchive give them.
const char* curlLibraryName() { return "libcurl.dll"; }
const char* archiveLibraryName() { return "libarchive.dll"; }

Result<SharedLibrary*> loadLibrary(const std::string& fileName) {
  // Only the executable's folder and System32, for the DLL and for its own dependencies:
  // a planted DLL in the current folder or on PATH is never picked up.
  HMODULE module = LoadLibraryExW(widen(fileName).c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return lastError(fileName);
  return reinterpret_cast<SharedLibrary*>(module);
}

Result<void*> librarySymbol(SharedLibrary* library, const char* name) {
  FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
  if (!address) return lastError(name);
  return reinterpret_cast<void*>(address);
}

}  // namespace ombrix::platform
#endif  // _WIN32
