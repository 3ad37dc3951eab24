// Windows has neither tar nor sha256sum: the archive comes from libarchive's writer and
// the digest from CNG, both independent of the installer code the tests check.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "support/archive_builder.h"
#include "support/archive_fixture.h"
#include "support/test_support.h"

namespace ombrix::testing {

std::string makeTarGz(const std::map<std::string, std::string>& files) {
  std::vector<ArchiveItem> items;
  for (const auto& [name, content] : files) {
    items.push_back(fileItem(name, content, name.find("llama-server") != std::string::npos ? 0755 : 0644));
  }
  TempDir staging;
  std::string out = staging.file("out.tar.gz");
  writeArchive(out, ArchiveFormat::TarGz, items);
  return readFile(out);
}

std::string sha256Hex(const std::string& bytes) {
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return "";
  unsigned char digest[32];
  NTSTATUS status = BCryptHash(sha256, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                               static_cast<ULONG>(bytes.size()), digest, sizeof digest);
  BCryptCloseAlgorithmProvider(sha256, 0);
  if (!BCRYPT_SUCCESS(status)) return "";
  std::string hex;
  for (unsigned char b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}

}  // namespace ombrix::testing
