#pragma once
// Room on the disk for what is about to be written: a large download or unpack that
// cannot fit fails at once, naming what it needs and what is free, instead of half-way.
#include <cstdint>
#include <string>

#include "common/error.h"

namespace ombrix {

// Fails with "no hay espacio en el disco: hacen falta X MB y quedan Y MB libres" when
// needed exceeds freeBytes.
Status roomFor(std::uint64_t needed, std::uint64_t freeBytes);

// The same for the disk holding `folder`. When the system cannot tell the free space,
// nothing is refused: the write itself then reports a full disk.
Status ensureRoom(const std::string& folder, std::uint64_t neededBytes);

}  // namespace ombrix
