// The parts of the platform layer that are the same on every system; each rests only on
// calls that the per-system files implement (toPath, close, isPathSeparator).
#include "platform/platform_common.h"

#include "common/text.h"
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
    full_ = std::exchange(other.full_, false);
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

Error writeError(long systemCode, const std::string& detail) {
  auto kind = writeFailureOf(systemCode);
  return kind ? explained(*kind, detail) : Error{detail};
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


Result<std::uint64_t> freeDiskBytes(const std::string& path) {
  std::error_code ec;
  auto space = std::filesystem::space(toPath(path), ec);
  if (ec) return Error{"no se pudo consultar el espacio libre de " + path + ": " + ec.message()};
  return static_cast<std::uint64_t>(space.available);
}

namespace {

bool sameName(std::string_view a, std::string_view b, bool foldCase) {
  return foldCase ? text::equalFoldASCII(a, b) : a == b;
}

}  // namespace

bool matchesLlamaServerName(std::string_view name, bool foldCase) {
  return sameName(name, "llama-server", foldCase) || sameName(name, "llama-server.exe", foldCase);
}

}  // namespace ombrix::platform
