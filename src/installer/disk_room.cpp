/*
 * Compares a write's size with the disk's free bytes and words any shortage in tenths of a MiB.
 */
#include "installer/disk_room.h"


namespace ombrix {

std::string megabytes(std::uint64_t bytes, Rounding rounding) {
  constexpr std::uint64_t mib = 1024 * 1024;
  // Tenths of a MiB, split so that no size overflows on the way.
  std::uint64_t rest = (bytes % mib) * 10;
  // One byte makes rest 10, less than a whole tenth: Up gives "0,1 MB" and Down "0,0 MB". Exactly
  // 1 MiB gives "1,0 MB" both ways.
  std::uint64_t tenths = bytes / mib * 10 + rest / mib + (rounding == Rounding::Up && rest % mib != 0 ? 1 : 0);
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " MB";
}

Status roomFor(std::uint64_t needed, std::uint64_t freeBytes) {
  if (needed <= freeBytes) return {};
  return Error{"no hay espacio en el disco: hacen falta " + megabytes(needed, Rounding::Up) + " y quedan " +
               megabytes(freeBytes, Rounding::Down) + " libres"};
}

Status ensureRoom(const std::string& folder, std::uint64_t neededBytes, platform::Files& files) {
  auto freeBytes = files.freeDiskBytes(folder);
  if (freeBytes.failed()) return {};
  return roomFor(neededBytes, freeBytes.value());
}

}  // namespace ombrix
