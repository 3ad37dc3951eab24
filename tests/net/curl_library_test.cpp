// libcurl's table: a library that is missing, or that lacks one of the functions, is an
// error the user can read; this OS's libcurl fills every slot.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "net/curl_library.h"
#include "platform/platform.h"

namespace ombrix::net {
namespace {

TEST(CurlLibrary, LoadFailuresSayWhatWasMissing) {
  struct Case {
    std::string file;
    const char* names;
  };
  // libarchive is a real library without curl's functions: the first one is reported.
  for (const Case& c : {Case{"libombrix-no-such-curl.so.4", "libombrix-no-such-curl.so.4"},
                        Case{platform::archiveLibraryName(), "curl_global_init"}}) {
    auto table = loadCurlLibrary(c.file);
    ASSERT_TRUE(table.failed()) << c.file;
    EXPECT_EQ(table.text().rfind("no se pudo cargar libcurl: ", 0), 0u) << table.text();
    EXPECT_NE(table.text().find(c.names), std::string::npos) << table.text();
  }
}

// Every thread gets the one table, loaded and initialised by whichever came first.
TEST(CurlLibrary, ConcurrentFirstUsesShareOneTable) {
  std::vector<const CurlLibrary*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    threads.emplace_back([&slot] {
      auto lib = curlLibrary();
      if (lib.succeeded()) slot = lib.value();
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const CurlLibrary* lib : seen) EXPECT_EQ(lib, seen[0]);
  EXPECT_STREQ(seen[0]->easy_strerror(CURLE_OK), "No error");
}

}  // namespace
}  // namespace ombrix::net
