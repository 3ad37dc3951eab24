// SHA-256 through the system's CNG (bcrypt.dll), so the Windows build carries no crypto
// library of its own.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "common/text.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

namespace ombrix::platform {

namespace {

constexpr ULONG sha256Size = 32;

bool ok(NTSTATUS status) { return status >= 0; }

// CNG reports NTSTATUS codes, which FormatMessage does not know without ntdll's table.
Error cngError(const char* call, NTSTATUS status) {
  char text[80];
  std::snprintf(text, sizeof text, "%s: NTSTATUS 0x%08lX", call, static_cast<unsigned long>(status));
  return Error{text};
}

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::optional<Error> failure;  // the first failure; later steps are skipped

  void fail(const char* call, NTSTATUS status) {
    if (!failure) failure = cngError(call, status);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  NTSTATUS status = BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!ok(status)) {
    state_->algorithm = nullptr;
    state_->fail("BCryptOpenAlgorithmProvider", status);
    return;
  }
  // No buffer given: CNG keeps the hash object's memory itself (Windows 7 and later).
  status = BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0);
  if (!ok(status)) {
    state_->hash = nullptr;
    state_->fail("BCryptCreateHash", status);
  }
}

Sha256::~Sha256() {
  if (state_->hash) BCryptDestroyHash(state_->hash);
  if (state_->algorithm) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::update(const void* data, size_t size) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  // BCryptHashData takes a 32-bit length.
  while (!state_->failure && size > 0) {
    ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    NTSTATUS status = BCryptHashData(state_->hash, bytes, piece, 0);
    if (!ok(status)) state_->fail("BCryptHashData", status);
    bytes += piece;
    size -= piece;
  }
}

Result<std::string> Sha256::finalHex() {
  if (state_->failure) return *state_->failure;
  unsigned char digest[sha256Size];
  NTSTATUS status = BCryptFinishHash(state_->hash, digest, sha256Size, 0);
  if (!ok(status)) {
    state_->fail("BCryptFinishHash", status);
    return *state_->failure;
  }
  // A finished hash object accepts no more data: a second call reports that instead.
  state_->failure = Error{"SHA-256 already finished"};
  return text::lowerHex(digest, sha256Size);
}

}  // namespace ombrix::platform
#endif  // _WIN32
