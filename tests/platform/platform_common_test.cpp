// Relative paths below an extraction root: every name is kept in order, empty and "."
// steps vanish, and a ".." anywhere refuses the whole path. The server's file name is
// compared as the system compares names.
#include "platform/platform_common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <utility>

#include "platform/platform.h"
#include "support/test_support.h"
#include "support/test_system.h"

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

// The gate admits a peer by this rule, read from the socket's address bytes.
TEST(LoopbackAddress, OnlyTheLoopbackRangesInEitherFamily) {
  const std::pair<std::array<std::uint8_t, 4>, bool> v4[] = {
      {{127, 0, 0, 1}, true}, {{127, 255, 3, 4}, true}, {{128, 0, 0, 1}, false},
      {{10, 0, 0, 1}, false}, {{192, 168, 1, 20}, false}, {{0, 0, 0, 0}, false},
  };
  for (auto [address, loopback] : v4) EXPECT_EQ(isLoopbackIPv4(address), loopback) << int(address[0]);
  auto v6 = [](std::initializer_list<std::uint8_t> tail) {
    std::array<std::uint8_t, 16> a{};
    std::copy(tail.begin(), tail.end(), a.end() - tail.size());
    return a;
  };
  const std::pair<std::array<std::uint8_t, 16>, bool> cases[] = {
      {v6({1}), true},                            // ::1
      {v6({0xff, 0xff, 127, 0, 0, 1}), true},     // ::ffff:127.0.0.1
      {v6({0xff, 0xff, 127, 1, 2, 3}), true},     // ::ffff:127.1.2.3
      {v6({2}), false},                           // ::2
      {v6({0}), false},                           // ::
      {v6({0xff, 0xff, 10, 0, 0, 1}), false},     // ::ffff:10.0.0.1
      {v6({0xfe, 0xff, 127, 0, 0, 1}), false},    // not the mapped prefix
      {v6({1, 0, 0, 0, 0, 0, 0, 1}), false},      // ::1:0:0:0:1
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},  // fe80::1
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(isLoopbackIPv6(cases[i].first), cases[i].second) << i;
}

TEST(LoopbackAddress, APeerOnTheLoopbackInterfaceIsSeenAsSuch) {
  int port = 0;
  std::intptr_t listener = testing::listenLoopback(port);
  ASSERT_GE(listener, 0);
  std::intptr_t client = testing::connectLoopback(port);
  ASSERT_GE(client, 0);
  std::intptr_t served = testing::acceptConnection(listener);
  ASSERT_GE(served, 0);
  EXPECT_TRUE(socketPeerIsLoopback(served));
  EXPECT_FALSE(socketPeerIsLoopback(listener));  // no peer at all
  for (std::intptr_t s : {served, client, listener}) socketClose(s);
}

TEST(AvailableMemory, TheSystemSaysHowMuchMemoryIsFree) {
  auto free = availableMemory();
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 16u << 20);          // a machine that runs the tests has more than 16 MB free
  EXPECT_LT(*free, std::uint64_t{1} << 50);  // and less than a pebibyte: bytes, not KiB
}

}  // namespace
}  // namespace ombrix::platform
