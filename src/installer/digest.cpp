/*
 * Hashes a file through one running digest fed in fixed-size chunks, so memory use does not grow
 * with the file.
 */
#include "installer/digest.h"

#include <vector>

#include "platform/platform.h"

namespace ombrix {
namespace {

constexpr size_t kChunkSize = 64 * 1024;

}  // namespace

Result<std::string> sha256File(const std::string& path) {
  auto file = platform::openForRead(path);
  if (file.failed()) return file.error();
  platform::Sha256 hasher;
  std::vector<char> chunk(kChunkSize);
  for (;;) {
    auto got = file.value().read(chunk.data(), chunk.size());
    if (got.failed()) return Error{"read " + path + ": " + got.text()};
    // Zero bytes mean the end; an empty file stops here at once and gets the digest of no bytes.
    if (got.value() == 0) break;
    hasher.update(chunk.data(), got.value());
  }
  auto digest = hasher.finalHex();
  if (digest.failed()) return Error{"no se pudo calcular el SHA-256"};
  return digest;
}

}  // namespace ombrix
