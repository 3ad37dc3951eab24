#pragma once
// Unpacks a downloaded llama.cpp release (zip or tar.gz, told apart by content) into a
// folder, and never outside it.
#include <string>

#include "common/error.h"

namespace ombrix {

// Extracts every entry of `archive` below `dest` in stored order. Entries whose names lead
// outside `dest` (or resolve to `dest` itself) are passed over silently. Stops at the first
// read, checksum or write error and returns it; entries written before it stay.
Status unzip(const std::string& archive, const std::string& dest);

}  // namespace ombrix
