// Moves and removals of the install on every system; what a held file does is Windows'
// alone (file_moves_windows_test.cpp).
#include "installer/file_moves.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/test_support.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using testing::fileExists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(FileMoves, MoveAndRemoveDoTheirWorkAndNothingToRemoveIsNoFailure) {
  TempDir dir;
  writeFile(dir.file("fresh/bin/server"), "s");
  ASSERT_TRUE(moveWaitingTurn(dir.file("fresh"), dir.file("llama")).succeeded());
  EXPECT_EQ(readFile(dir.file("llama/bin/server")), "s");
  EXPECT_FALSE(fileExists(dir.file("fresh")));

  // A finished download takes the name of an older file, as a model downloaded again does.
  writeFile(dir.file("model.gguf"), "old");
  writeFile(dir.file("model.gguf.part"), "new");
  ASSERT_TRUE(moveWaitingTurn(dir.file("model.gguf.part"), dir.file("model.gguf")).succeeded());
  EXPECT_EQ(readFile(dir.file("model.gguf")), "new");

  ASSERT_TRUE(removeWaitingTurn(dir.file("llama")).succeeded());
  EXPECT_FALSE(fileExists(dir.file("llama")));
  EXPECT_TRUE(removeWaitingTurn(dir.file("llama")).succeeded());
}

// Only a file another program holds is waited for: anything else fails at once, naming
// the file.
TEST(FileMoves, AFailureThatIsNoHeldFileFailsAtOnceNamingTheFile) {
  TempDir dir;
  auto start = std::chrono::steady_clock::now();
  Status moved = moveWaitingTurn(dir.file("absent.part"), dir.file("model.gguf"));
  ASSERT_TRUE(moved.failed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, heldFileWait / 2);
  EXPECT_EQ(moved.text().rfind(dir.file("absent.part") + ": ", 0), 0u) << moved.text();
}

}  // namespace
}  // namespace ombrix
