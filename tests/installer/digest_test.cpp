/*
 * Compares sha256File with fixed digests of files written to a temporary folder, and expects a
 * failed result when the path is missing or is a folder.
 */
#include "installer/digest.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ombrix {
namespace {

TEST(Sha256File, MatchesKnownDigestsAcrossReadChunks) {
  struct Case {
    std::string content;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // A million bytes: many read chunks, the last one partial.
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  testing::TempDir tmp;
  for (const Case& c : cases) {
    // All three cases share one path, so each write has to replace the former content: leftover
    // bytes of "abc" would change the digest of the million-byte case.
    testing::writeFile(tmp.file("f"), c.content);
    auto got = sha256File(tmp.file("f"));
    ASSERT_TRUE(got.succeeded()) << got.text();
    EXPECT_EQ(got.value(), c.digest) << c.content.size() << " bytes";
  }
}

TEST(Sha256File, MissingFileIsAnErrorNamingIt) {
  testing::TempDir tmp;
  auto got = sha256File(tmp.file("llama.zip"));
  ASSERT_TRUE(got.failed());
  EXPECT_NE(got.text().find("llama.zip"), std::string::npos) << got.text();
}

TEST(Sha256File, FolderIsAnError) {
  testing::TempDir tmp;
  EXPECT_TRUE(sha256File(tmp.path()).failed());
}

}  // namespace
}  // namespace ombrix
