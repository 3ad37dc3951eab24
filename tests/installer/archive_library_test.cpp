// libarchive's table and the reader on top of it: load failures the user can read, and a
// reader that was never opened fails instead of touching a library it does not have.
#include <gtest/gtest.h>

#include <string>

#include "installer/archive_library.h"
#include "installer/archive_reader.h"
#include "platform/platform.h"

namespace ombrix {
namespace {

TEST(ArchiveLibrary, LoadFailuresSayWhatWasMissing) {
  struct Case {
    std::string file;
    const char* names;
  };
  // libcurl is a real library without libarchive's functions: the first one is reported.
  for (const Case& c : {Case{"libombrix-no-such-archive.so.13", "libombrix-no-such-archive.so.13"},
                        Case{platform::curlLibraryName(), "archive_read_new"}}) {
    auto table = loadArchiveLibrary(c.file);
    ASSERT_TRUE(table.failed()) << c.file;
    EXPECT_EQ(table.text().rfind("no se pudo cargar libarchive: ", 0), 0u) << table.text();
    EXPECT_NE(table.text().find(c.names), std::string::npos) << table.text();
  }
  EXPECT_TRUE(archiveLibrary().succeeded());
}

TEST(ArchiveLibrary, ReaderThatFailedToOpenRefusesToRead) {
  ArchiveReader never;
  EXPECT_TRUE(never.next().failed());
  EXPECT_TRUE(never.read().failed());

  ArchiveReader missing;
  EXPECT_TRUE(missing.open("/nonexistent/ombrix/llama.tar.gz").failed());
  EXPECT_TRUE(missing.next().failed());
}

}  // namespace
}  // namespace ombrix
