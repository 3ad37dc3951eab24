#pragma once
// Shared by the fuzz targets: a failed property aborts with its reason, so libFuzzer
// keeps the input as a crasher and the replay test fails on it; and a reader that turns
// the fuzzer's bytes into choices.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// What every target defines; libFuzzer's main, or replay_main.cpp in the tests, calls it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

namespace ombrix::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

// Takes bytes from the front of the input; once it runs dry every read yields zeros, so
// any input is a complete description.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t bits64() {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | byte();
    return v;
  }
  // A length-prefixed run of raw bytes, at most `max` long.
  std::string text(size_t max) {
    size_t n = byte() % (max + 1);
    n = std::min(n, size_ - std::min(at_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  // Everything not read yet.
  std::string rest() {
    std::string out;
    if (at_ < size_) out.assign(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
    at_ = size_;
    return out;
  }

 private:
  const std::uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace ombrix::fuzz
