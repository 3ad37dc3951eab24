// Moves and removals of the install on every system. What a held file does is Windows'
// alone: file_moves_windows_test.cpp holds real files there, and here the file layer
// plays the hold on every system.
#include "installer/file_moves.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/faulty_files.h"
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

// A file held for a few tries is waited for: the move of the file itself, and the removal
// of a folder with it inside, go through once it is let go.
TEST(FileMoves, AFileHeldForAMomentIsWaitedFor) {
  TempDir dir;
  testing::FaultyFiles files;
  writeFile(dir.file("model.gguf.part"), "GGUF");
  files.hold(dir.file("model.gguf.part"), 3);
  ASSERT_TRUE(moveWaitingTurn(dir.file("model.gguf.part"), dir.file("model.gguf"), files).succeeded());
  EXPECT_EQ(files.refusedTries(), 3);
  EXPECT_EQ(readFile(dir.file("model.gguf")), "GGUF");

  writeFile(dir.file("llama/bin/ggml.dll"), "dll");
  files.hold(dir.file("llama/bin/ggml.dll"), 2);
  ASSERT_TRUE(removeWaitingTurn(dir.file("llama"), files).succeeded());
  EXPECT_EQ(files.refusedTries(), 5);
  EXPECT_FALSE(fileExists(dir.file("llama")));
}

}  // namespace
}  // namespace ombrix
