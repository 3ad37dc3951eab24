#include "common/byte_size.h"

namespace ombrix {

std::string readableSize(std::int64_t bytes) {
  constexpr std::int64_t mb = 1000 * 1000;
  constexpr std::int64_t gb = 1000 * mb;
  if (bytes < 0) bytes = 0;
  // Tenths of the unit, rounded half up; a size that would round to 1000,0 MB is 1,0 GB.
  std::int64_t unit = bytes >= gb - mb / 20 ? gb : mb;
  std::int64_t tenths = bytes / unit * 10 + (bytes % unit * 10 + unit / 2) / unit;
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + (unit == gb ? " GB" : " MB");
}

}  // namespace ombrix
