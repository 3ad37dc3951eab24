// The parts of the platform layer that are the same on every system; each rests only on
// calls that the per-system files implement (toPath, close, isPathSeparator).
#include "platform/platform_common.h"

#include <cstring>

#include "common/text.h"
#include "platform/platform.h"

namespace ombrix::platform {

// Works on path text, file handles, system error codes and raw addresses without keeping state
// between calls. joinPath normalises by text alone, so ".." is folded without asking the disk,
// while splitRelative takes the names that pathNames cuts and refuses "..". A handle of -1 marks
// an empty file object, which the move assignments leave behind in their source.
std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return fromPath(toPath(b).lexically_normal());
  return fromPath((toPath(a) / toPath(b)).lexically_normal());
}

// The old handle is closed before the new one is taken, or it would leak; the self check keeps `f
// = std::move(f)` from closing its own file.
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

Error systemError(int code) { return Error{std::strerror(code)}; }

Error writeError(long systemCode, const std::string& detail) {
  auto kind = writeFailureOf(systemCode);
  return kind ? explained(*kind, detail) : Error{detail};
}

bool isLoopbackIPv4(const std::array<std::uint8_t, 4>& address) { return address[0] == 127; }

bool isLoopbackIPv6(const std::array<std::uint8_t, 16>& address) {
  bool zeroPrefix = true;
  for (int k = 0; k < 10; ++k) zeroPrefix = zeroPrefix && address[k] == 0;
  if (!zeroPrefix) return false;
  // A mapped address is decided here by byte 12 alone, before the loop below could reject its 0xff
  // bytes.
  if (address[10] == 0xff && address[11] == 0xff) return address[12] == 127;  // ::ffff:127.x.y.z
  for (int k = 10; k < 15; ++k) {
    if (address[k] != 0) return false;
  }
  return address[15] == 1;  // ::1
}

std::vector<std::string_view> pathNames(std::string_view path) {
  std::vector<std::string_view> names;
  size_t start = 0;
  // Runs one step past the end so the last name is flushed too: "a//b/" gives "a" and "b", the
  // empty stretches failing i > start. The views point into `path`, which must outlive them.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !isPathSeparator(path[i])) continue;
    if (i > start) names.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return names;
}

Result<std::vector<std::string>> splitRelative(const std::string& relative) {
  std::vector<std::string> parts;
  for (std::string_view name : pathNames(relative)) {
    if (name == "..") return Error{"ruta no válida: " + relative};
    if (name != ".") parts.emplace_back(name);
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
