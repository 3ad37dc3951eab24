// SHA-256 through OpenSSL's EVP interface, which picks the fastest code for this CPU.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>

#include "common/text.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

namespace ombrix::platform {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  std::optional<Error> failure;  // the first failure; later steps are skipped

  void fail() {
    if (failure) return;
    char text[256] = "OpenSSL";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    failure = Error{text};
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) state_->fail();
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(const void* data, size_t size) {
  if (state_->failure || size == 0) return;
  if (EVP_DigestUpdate(state_->ctx, data, size) != 1) state_->fail();
}

Result<std::string> Sha256::finalHex() {
  if (state_->failure) return *state_->failure;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest, &size) != 1) {
    state_->fail();
    return *state_->failure;
  }
  // The context is spent: a second call reports that instead of hashing on from garbage.
  state_->failure = Error{"SHA-256 already finished"};
  return text::lowerHex(digest, size);
}

}  // namespace ombrix::platform
