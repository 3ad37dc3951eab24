#pragma once
// What the POSIX and Windows implementations of the platform layer share: plain path
// logic with no OS call in it, written once so the two cannot drift apart. Only files in
// src/platform include this.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace ombrix::platform {

// The names of a path relative to a root folder, split at every path separator; "" and
// "." are dropped. ".." never comes from the extractor, and is refused rather than
// trusted.
Result<std::vector<std::string>> splitRelative(const std::string& relative);

// The C library's text for an errno value, as an error.
Error systemError(int code);

// A failed write or open for writing: the sentence for `systemCode` (writeFailureOf),
// when it has one, before `detail` (the system's text, perhaps after the path).
Error writeError(long systemCode, const std::string& detail);

// The rule behind isLlamaServerFileName, with the OS's way of comparing names as an
// argument so both ways are tested on every system.
bool matchesLlamaServerName(std::string_view name, bool foldCase);

}  // namespace ombrix::platform
