#pragma once
// Text at the Windows API edge, shared by the *_windows.cpp files: UTF-8 (the engine's
// strings) to and from UTF-16 (the W calls), and the system's own message for an error
// code. Declared without <windows.h> so only the files that implement calls see it.
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace ombrix::platform {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// This process's environment with `extra` added, or replacing the same-named variables
// (Windows compares names without case), as CreateProcess takes it: "NAME=value\0"
// entries ending in an empty one.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra);

// The system's text for an error code (a DWORD), in the user's language, as UTF-8.
Error windowsError(unsigned long code);
// Why a program could not be started, for a code of CreateProcess: when an antivirus
// blocked it or took it away (a virus alarm, or its file gone since the install), a
// sentence that says so and what to do, then the system's text.
Error launchError(unsigned long code);
// The same for GetLastError(), after "what: " when `what` is not empty.
Error lastError(const std::string& what);

}  // namespace ombrix::platform
