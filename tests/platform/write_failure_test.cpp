// The system's codes for a failed write, as the causes a person can act on; and a real
// full or read-only disk, whose error must lead with the sentence and keep the system's
// text, for files and for the folders made on the way to them.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "platform/platform.h"
#include "support/test_support.h"
#include "support/tmpfs_mount.h"

namespace ombrix::platform {
namespace {

TEST(WriteFailure, TheSystemsCodesMapToTheCauses) {
  struct Case {
    long code;
    std::optional<Failure> kind;
  } cases[] = {
#ifdef _WIN32
      {112, Failure::diskFull},     // ERROR_DISK_FULL
      {39, Failure::diskFull},      // ERROR_HANDLE_DISK_FULL
      {5, Failure::noPermission},   // ERROR_ACCESS_DENIED
      {19, Failure::readOnly},      // ERROR_WRITE_PROTECT
      {2, std::nullopt},            // ERROR_FILE_NOT_FOUND
      {32, std::nullopt},           // ERROR_SHARING_VIOLATION
#else
      {ENOSPC, Failure::diskFull},
      {EDQUOT, Failure::diskFull},
      {EACCES, Failure::noPermission},
      {EPERM, Failure::noPermission},
      {EROFS, Failure::readOnly},
      {ENOENT, std::nullopt},
      {EIO, std::nullopt},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(writeFailureOf(c.code), c.kind) << c.code;
}

TEST(WriteFailure, AFullDeviceSaysTheDiskIsFull) {
#ifdef _WIN32
  GTEST_SKIP() << "a device that is always full exists on Linux only";
#else
  auto file = openForWrite("/dev/full", OpenMode::Append, 0644);
  ASSERT_TRUE(file.succeeded()) << file.text();
  Status written = file.value().write("abc", 3);
  ASSERT_TRUE(written.failed());
  EXPECT_TRUE(file.value().diskFull());
  EXPECT_EQ(written.text().rfind("el disco está lleno: ", 0), 0u) << written.text();
  EXPECT_GT(written.text().size(), std::string("el disco está lleno: ").size());  // the system's text follows
#endif
}

// An unpack makes its folder and the folders inside it; on a disk that is full or mounted
// read-only, the user must read why, not that some path is missing.
TEST(WriteFailure, FoldersThatCannotBeMadeSayWhy) {
  struct Case {
    const char* mountOptions;
    const char* sentence;
  } cases[] = {
      {"ro,size=64k", "la carpeta es de solo lectura: mkdir "},
      {"size=64k,nr_inodes=1", "el disco está lleno: mkdir "},  // its own root takes the one inode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mountOptions);
    testing::TempDir dir;
    testing::TmpfsMount disk(dir.file("disk"), c.mountOptions);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root on Linux";
    for (const std::string& root : {dir.file("disk"), dir.file("disk") + "/llama.new"}) {
      SCOPED_TRACE(root);
      Status made = makeFoldersBelow(root, "bin/lib");
      ASSERT_TRUE(made.failed());
      EXPECT_EQ(made.text().rfind(c.sentence, 0), 0u) << made.text();
      auto file = replaceFileBelow(root, "bin/llama-server", 0755);
      ASSERT_TRUE(file.failed());
      EXPECT_EQ(file.text().rfind(c.sentence, 0), 0u) << file.text();
    }
  }
}

}  // namespace
}  // namespace ombrix::platform
