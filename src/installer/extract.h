#pragma once
// Unpacks a downloaded llama.cpp release (zip or tar.gz, told apart by content) into a
// folder, and never outside it.
#include <cstdint>
#include <string>

#include "common/error.h"
#include "platform/files.h"

namespace ombrix {

// No release of llama.cpp's CPU build comes near this once unpacked.
inline constexpr std::uint64_t unpackCap = std::uint64_t{4} << 30;

// The bytes of file data the archive's headers declare, summed over its entries (read
// without unpacking anything), so the room on the disk can be checked beforehand.
Result<std::uint64_t> declaredBytes(const std::string& archive);

// Extracts every entry of `archive` below `dest` in stored order, streaming each file.
// Entries whose names lead outside `dest` (or resolve to `dest` itself) are passed over
// silently, and so are names that Windows would not store as written (device names,
// trailing dots or blanks, colons: see containedPath) and symbolic and hard links whose
// targets are such names or lead outside; links that stay inside
// are recreated as links. Files get the entry's permission bits plus 0700 and replace
// whatever file or link had their name; no write ever goes through a symbolic link below
// `dest`. The holes of sparse tar entries are written as zeros, at most 64 MiB of them
// in one archive. At most `maxBytes` of file data are written: an archive whose data runs
// past it (more than its headers declared) fails there, so it never fills the disk beyond
// what was checked. Each file is flushed to the disk and closed before the next entry; a
// failure there is a write error. Stops at the first read, checksum or write error and
// returns it; entries written before it stay. Nothing is written when the archive cannot
// be opened. Every file, folder and link is made through `files`.
Status unpackArchive(const std::string& archive, const std::string& dest, std::uint64_t maxBytes = unpackCap,
                     platform::Files& files = platform::systemFiles());

}  // namespace ombrix
