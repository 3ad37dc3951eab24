// Relative paths below an extraction root: every name is kept in order, empty and "."
// steps vanish, and a ".." anywhere refuses the whole path.
#include "platform/platform_common.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ombrix::platform
