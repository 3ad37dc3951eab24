#include "installer/disk_room.h"

#include "common/format.h"
#include "platform/platform.h"

namespace ombrix {
namespace {

// Megabytes (10^6 bytes) with one decimal, as Spanish writes them: "1.100,0".
std::string megabytes(std::uint64_t bytes) {
  std::uint64_t tenths = (bytes + 50000) / 100000;
  std::string whole = std::to_string(tenths / 10);
  for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(static_cast<size_t>(at), ".");
  return whole + "," + std::to_string(tenths % 10);
}

}  // namespace

Status roomFor(std::uint64_t needed, std::uint64_t freeBytes) {
  if (needed <= freeBytes) return {};
  return Error{format("no hay espacio en el disco: hacen falta %s MB y quedan %s MB libres", megabytes(needed),
                      megabytes(freeBytes))};
}

Status ensureRoom(const std::string& folder, std::uint64_t neededBytes) {
  auto freeBytes = platform::freeDiskBytes(folder);
  if (freeBytes.failed()) return {};
  return roomFor(neededBytes, freeBytes.value());
}

}  // namespace ombrix
