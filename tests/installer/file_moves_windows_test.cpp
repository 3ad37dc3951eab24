// A file held open by another program, as an antivirus or an indexer does for a moment
// with every fresh file: the install's moves wait their turn, and a file held for longer
// fails with a sentence that names it. Held here with a handle that shares neither
// writing nor deletion, as scanners open files.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "installer/file_moves.h"
#include "platform/windows_text.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using testing::fileExists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Holds the file open until it is destroyed, or for `span` when told to let go after it.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path)
      : handle_(CreateFileW(platform::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path;
  }
  ~HeldFile() {
    if (letGo_.joinable()) letGo_.join();
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  void letGoAfter(std::chrono::milliseconds span) {
    letGo_ = std::thread([this, span] {
      std::this_thread::sleep_for(span);
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    });
  }

 private:
  HANDLE handle_;
  std::thread letGo_;
};

TEST(FileMovesWindows, AFileHeldForAMomentIsMovedOnceItIsLetGo) {
  TempDir dir;
  writeFile(dir.file("model.gguf.part"), "GGUF");
  HeldFile held(dir.file("model.gguf.part"));
  held.letGoAfter(500ms);

  Status moved = moveWaitingTurn(dir.file("model.gguf.part"), dir.file("model.gguf"));

  ASSERT_TRUE(moved.succeeded()) << moved.text();
  EXPECT_EQ(readFile(dir.file("model.gguf")), "GGUF");
}

TEST(FileMovesWindows, AFileHeldForLongerFailsWithASentenceThatNamesIt) {
  TempDir dir;
  writeFile(dir.file("model.gguf.part"), "GGUF");
  HeldFile held(dir.file("model.gguf.part"));

  auto start = std::chrono::steady_clock::now();
  Status moved = moveWaitingTurn(dir.file("model.gguf.part"), dir.file("model.gguf"));

  ASSERT_TRUE(moved.failed());
  EXPECT_GE(std::chrono::steady_clock::now() - start, heldFileWait);
  std::string expected = "otro programa tiene abierto «" + dir.file("model.gguf.part") + "» (quizá el antivirus)";
  EXPECT_EQ(moved.text().rfind(expected, 0), 0u) << moved.text();
  EXPECT_TRUE(fileExists(dir.file("model.gguf.part")));
  EXPECT_FALSE(fileExists(dir.file("model.gguf")));
}

// Removing the old server folder meets a file inside it held open.
TEST(FileMovesWindows, AFolderWithAHeldFileIsRemovedOnceItIsLetGo) {
  TempDir dir;
  writeFile(dir.file("llama/bin/ggml.dll"), "dll");
  HeldFile held(dir.file("llama/bin/ggml.dll"));
  held.letGoAfter(500ms);

  Status removed = removeWaitingTurn(dir.file("llama"));

  ASSERT_TRUE(removed.succeeded()) << removed.text();
  EXPECT_FALSE(fileExists(dir.file("llama")));
}

}  // namespace
}  // namespace ombrix
