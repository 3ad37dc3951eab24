#include "common/byte_size.h"

namespace ombrix {
namespace {

// `bytes` in steps of `step`, rounded half up, without overflowing near the top.
std::int64_t roundedTo(std::int64_t bytes, std::int64_t step) { return bytes / step + (bytes % step * 2 >= step); }

std::string withOneDecimal(std::int64_t tenths, const char* unit) {
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + unit;
}

}  // namespace

std::string readableSize(std::int64_t bytes) {
  constexpr std::int64_t mb = 1000 * 1000;
  if (bytes < 0) bytes = 0;
  std::int64_t wholeMb = roundedTo(bytes, mb);
  // A size that would round to 1000 MB is 1,0 GB.
  if (wholeMb >= 1000) return withOneDecimal(roundedTo(bytes, 100 * mb), " GB");
  std::int64_t tenthsMb = roundedTo(bytes, mb / 10);
  if (tenthsMb < 100) return withOneDecimal(tenthsMb, " MB");
  return std::to_string(wholeMb) + " MB";
}

}  // namespace ombrix
