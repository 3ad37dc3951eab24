#pragma once
// Unpacks a downloaded llama.cpp release (zip or tar.gz, told apart by content) into a
// folder, and never outside it.
#include <string>

#include "common/error.h"

namespace ombrix {

// Extracts every entry of `archive` below `dest` in stored order, streaming each file.
// Entries whose names lead outside `dest` (or resolve to `dest` itself) are passed over
// silently, and so are names that Windows would not store as written (device names,
// trailing dots or blanks, colons: see containedPath) and symbolic and hard links whose
// targets are such names or lead outside; links that stay inside
// are recreated as links. Files get the entry's permission bits plus 0700 and replace
// whatever file or link had their name; no write ever goes through a symbolic link below
// `dest`. The holes of sparse tar entries are written as zeros, at most 64 MiB of them
// in one archive. Stops at the first read, checksum or write error and returns it; entries
// written before it stay. Nothing is written when the archive cannot be opened.
Status unzip(const std::string& archive, const std::string& dest);

}  // namespace ombrix
