// Opening libraries at run time: failures carry the system's own text and name what was
// missing; a real library and function work.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "support/test_system.h"

namespace ombrix::platform {
namespace {

// These tests open libraries by name with loadLibrary and look functions up by librarySymbol, or
// by bindFunction, which fills a typed pointer. A lookup needs a successfully opened library, so
// each test asserts that before going on. Failures are compared with the system's own error text,
// which differs between Windows and elsewhere.
TEST(SharedLibrary, MissingLibraryFailsWithTheSystemsTextNamingTheFile) {
  auto lib = loadLibrary("libombrix-no-such-library.so.7");
  ASSERT_TRUE(lib.failed());
  EXPECT_NE(lib.text().find("libombrix-no-such-library.so.7"), std::string::npos) << lib.text();
  // Windows: ERROR_MOD_NOT_FOUND.
  EXPECT_NE(lib.text().find(testing::systemErrorText(ENOENT, 126)), std::string::npos) << lib.text();
}

TEST(SharedLibrary, MissingFunctionFailsWithTheSystemsTextNamingIt) {
  // A library that does exist is used, so the only thing that can be missing is the function.
  auto lib = loadLibrary(curlLibraryName());
  ASSERT_TRUE(lib.succeeded()) << lib.text();
  auto symbol = librarySymbol(lib.value(), "ombrix_no_such_function");
  ASSERT_TRUE(symbol.failed());
#ifdef _WIN32
  EXPECT_NE(symbol.text().find("ombrix_no_such_function: " + testing::systemErrorText(0, 127)), std::string::npos)
      << symbol.text();  // ERROR_PROC_NOT_FOUND
#else
  EXPECT_NE(symbol.text().find("undefined symbol: ombrix_no_such_function"), std::string::npos) << symbol.text();
#endif

  // A failed lookup leaves the slot as it was.
  const char* (*version)() = nullptr;
  // The pointer starts null, so a failed bind that wrote anything else into it would show.
  EXPECT_TRUE(bindFunction(lib.value(), "ombrix_no_such_function", version).failed());
  EXPECT_EQ(version, nullptr);
}

TEST(SharedLibrary, RealFunctionsOfBothLibrariesCanBeCalled) {
  struct Case {
    const char* file;
    const char* function;
    const char* versionPrefix;
  };
  for (const Case& c : {Case{curlLibraryName(), "curl_version", "libcurl/"},
                        Case{archiveLibraryName(), "archive_version_string", "libarchive "}}) {
    auto lib = loadLibrary(c.file);
    ASSERT_TRUE(lib.succeeded()) << lib.text();
    const char* (*version)() = nullptr;
    // Asserted, not just expected: going on after a failed bind would call through a null pointer.
    ASSERT_TRUE(bindFunction(lib.value(), c.function, version).succeeded()) << c.function;
    // Searching backwards from position 0 can only match at the start, so the result is 0 for a
    // text beginning with the prefix and npos for any other.
    EXPECT_EQ(std::string(version()).rfind(c.versionPrefix, 0), 0u) << version();
  }
}

}  // namespace
}  // namespace ombrix::platform
