#pragma once
#include <string>

#include "common/error.h"

namespace ombrix {

// The SHA-256 of a file's bytes as 64 lower-case hex digits, read in chunks.
Result<std::string> sha256File(const std::string& path);

}  // namespace ombrix
