#include "installer/digest.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "platform/platform.h"

namespace ombrix {
namespace {

constexpr size_t kChunkSize = 64 * 1024;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string lowerHex(const unsigned char* bytes, unsigned int size) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 0xf];
  }
  return hex;
}

}  // namespace

Result<std::string> sha256File(const std::string& path) {
  auto file = platform::openForRead(path);
  if (file.failed()) return file.error();
  DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Error{"no se pudo calcular el SHA-256"};
  }
  std::vector<char> chunk(kChunkSize);
  for (;;) {
    auto got = file.value().read(chunk.data(), chunk.size());
    if (got.failed()) return Error{"read " + path + ": " + got.text()};
    if (got.value() == 0) break;
    if (EVP_DigestUpdate(ctx.get(), chunk.data(), got.value()) != 1) {
      return Error{"no se pudo calcular el SHA-256"};
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return Error{"no se pudo calcular el SHA-256"};
  return lowerHex(digest, size);
}

}  // namespace ombrix
