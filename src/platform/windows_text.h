#pragma once
// Text at the Windows API edge, shared by the *_windows.cpp files: UTF-8 (the engine's
// strings) to and from UTF-16 (the W calls), and the system's own message for an error
// code. Declared without <windows.h> so only the files that implement calls see it.
#include <string>

#include "common/error.h"

namespace ombrix::platform {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// The system's text for an error code (a DWORD), in the user's language, as UTF-8.
Error windowsError(unsigned long code);
// The same for GetLastError(), after "what: " when `what` is not empty.
Error lastError(const std::string& what);

}  // namespace ombrix::platform
