// The incremental SHA-256: the digest must not depend on how the bytes were cut into
// pieces, in particular around the 64-byte block and the 55/56-byte padding edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace ombrix::platform {
namespace {

std::string digestInPieces(const std::string& data, const std::vector<size_t>& cuts) {
  Sha256 hasher;
  size_t from = 0;
  for (size_t cut : cuts) {
    hasher.update(data.data() + from, cut - from);
    from = cut;
  }
  hasher.update(data.data() + from, data.size() - from);
  auto hex = hasher.finalHex();
  EXPECT_TRUE(hex.succeeded()) << hex.text();
  return hex.succeeded() ? hex.value() : "";
}

TEST(Sha256, KnownVectorsWhateverThePieces) {
  struct Case {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: padding needs a second block
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const size_t n = c.data.size();
    std::vector<std::vector<size_t>> splits = {{}, {0, 0, n}};  // whole; empty pieces around it
    std::vector<size_t> eachByte;
    for (size_t i = 1; i < n && i < 200; ++i) eachByte.push_back(i);  // then the rest at once
    splits.push_back(eachByte);
    std::vector<size_t> blockEdges;
    for (size_t cut : {1, 55, 56, 63, 64, 65, 127, 128, 129, 4096, 65537}) {
      if (cut < n) blockEdges.push_back(cut);
    }
    splits.push_back(blockEdges);
    for (const auto& cuts : splits) {
      EXPECT_EQ(digestInPieces(c.data, cuts), c.digest) << n << " bytes in " << cuts.size() + 1 << " pieces";
    }
  }
}

TEST(Sha256, SecondFinishIsAnErrorNotAnotherDigest) {
  Sha256 hasher;
  hasher.update("abc", 3);
  ASSERT_TRUE(hasher.finalHex().succeeded());
  EXPECT_TRUE(hasher.finalHex().failed());
}

}  // namespace
}  // namespace ombrix::platform
