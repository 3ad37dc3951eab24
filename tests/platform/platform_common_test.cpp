// Relative paths below an extraction root: every name is kept in order, empty and "."
// steps vanish, and a ".." anywhere refuses the whole path. The server's file name is
// compared as the system compares names.
#include "platform/platform_common.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"

namespace ombrix::platform {
namespace {

TEST(SplitRelative, KeepsTheNamesAndRefusesAnyStepUp) {
  struct Case {
    std::string relative;
    std::vector<std::string> names;  // empty with `refused`
    bool refused;
  } cases[] = {
      {"build/bin/llama-server", {"build", "bin", "llama-server"}, false},
      {"./build//bin/", {"build", "bin"}, false},
      {"", {}, false},
      {".", {}, false},
      {"a/..b/c..", {"a", "..b", "c.."}, false},  // dots inside a name are a name
      {"..", {}, true},
      {"build/../../etc/passwd", {}, true},
      {"build/bin/..", {}, true},
  };
  for (const auto& c : cases) {
    auto split = splitRelative(c.relative);
    ASSERT_EQ(split.failed(), c.refused) << c.relative;
    if (c.refused) {
      EXPECT_EQ(split.error().text, "ruta no válida: " + c.relative);
    } else {
      EXPECT_EQ(split.value(), c.names) << c.relative;
    }
  }
}

// The inference server is found by its file name; Windows compares names without regard
// to ASCII case, so an archive's LLAMA-SERVER.EXE is the server there but not on Linux.
TEST(LlamaServerName, MatchesTheTwoNamesFoldingCaseOnlyWhereTheSystemDoes) {
  struct Case {
    const char* name;
    bool exact;   // POSIX
    bool folded;  // Windows
  } cases[] = {
      {"llama-server", true, true},           {"llama-server.exe", true, true},  {"LLAMA-SERVER.EXE", false, true},
      {"Llama-Server.exe", false, true},      {"llama-server.EXE", false, true}, {"LLAMA-SERVER", false, true},
      {"llama-server.exe.bak", false, false}, {"llama-server.ex", false, false}, {"llama-server ", false, false},
      {"llama_server.exe", false, false},     {"llama-cli.exe", false, false},   {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesLlamaServerName(c.name, false), c.exact) << c.name;
    EXPECT_EQ(matchesLlamaServerName(c.name, true), c.folded) << c.name;
  }
#ifdef _WIN32
  EXPECT_TRUE(isLlamaServerFileName("LLAMA-SERVER.EXE"));
#else
  EXPECT_FALSE(isLlamaServerFileName("LLAMA-SERVER.EXE"));
#endif
  EXPECT_TRUE(isLlamaServerFileName("llama-server.exe"));
}

TEST(FreeDiskBytes, CountsTheDiskOfAnExistingFolderAndNamesAMissingOne) {
  auto here = freeDiskBytes(fromPath(std::filesystem::temp_directory_path()));
  ASSERT_TRUE(here.succeeded()) << here.text();
  EXPECT_GT(here.value(), 0u);

  auto missing = freeDiskBytes(fromPath(std::filesystem::temp_directory_path() / "ombrix-no-such-folder" / "x"));
  ASSERT_TRUE(missing.failed());
  EXPECT_NE(missing.text().find("ombrix-no-such-folder"), std::string::npos) << missing.text();
}

TEST(AvailableMemory, TheSystemSaysHowMuchMemoryIsFree) {
  auto free = availableMemory();
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 16u << 20);          // a machine that runs the tests has more than 16 MB free
  EXPECT_LT(*free, std::uint64_t{1} << 50);  // and less than a pebibyte: bytes, not KiB
}

}  // namespace
}  // namespace ombrix::platform
