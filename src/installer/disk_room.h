#pragma once
// Room on the disk before a large write: a download or an unpack that cannot fit fails at
// once with what it needs and what is free, instead of half-way with the system's text.
#include <cstdint>
#include <string>

#include "common/error.h"
#include "platform/files.h"

namespace ombrix {

// Fails when `needed` bytes exceed `freeBytes`, with both in MB (MiB, as the panel shows
// sizes) and a decimal comma: "no hay espacio en el disco: hacen falta 200,0 MB y quedan
// 12,3 MB libres". What is needed is rounded up and what is free down, so the two never
// read the same.
Status roomFor(std::uint64_t needed, std::uint64_t freeBytes);

// roomFor with the free bytes of the disk holding `folder` (which must exist). When the
// system cannot tell, the write goes ahead: it reports its own error if the disk fills.
Status ensureRoom(const std::string& folder, std::uint64_t neededBytes,
                  platform::Files& files = platform::systemFiles());

enum class Rounding { Down, Up };
// "200,0 MB": bytes in MiB with one decimal after a comma, rounded to the tenth as told.
std::string megabytes(std::uint64_t bytes, Rounding rounding);

}  // namespace ombrix
