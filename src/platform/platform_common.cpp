// The parts of the platform layer that are the same on every system; each rests only on
// calls that the per-system files implement (toPath, close, isPathSeparator).
#include "platform/platform_common.h"

#include "platform/platform.h"

namespace ombrix::platform {

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return fromPath(toPath(b).lexically_normal());
  return fromPath((toPath(a) / toPath(b)).lexically_normal());
}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Result<std::vector<std::string>> splitRelative(const std::string& relative) {
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && !isPathSeparator(relative[i])) {
      part += relative[i];
      continue;
    }
    if (part == "..") return Error{"ruta no válida: " + relative};
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
  }
  return parts;
}

}  // namespace ombrix::platform
