#include "installer/entry_path.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(CleanPath, MergesSeparatorsDropsDotsAndResolvesParents) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a//b///c/", "a/b/c"},
      {"a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"/..", "/"},
      {"/../a/../../b", "/b"},
      {"//x", "/x"},
      {"...", "..."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

TEST(ContainedPath, KeepsOnlyNamesStrictlyBelowTheDestination) {
  struct Case {
    const char* name;
    const char* below;  // nullptr: passed over
  };
  const Case cases[] = {
      {"ok.txt", "ok.txt"},
      {"../evil.txt", nullptr},
      {"a/../../evil.txt", nullptr},
      {"a/../b.txt", "b.txt"},
      {"", nullptr},
      {".", nullptr},
      {"./", nullptr},
      {"a/..", nullptr},
      {"..", nullptr},
      {"/abs/x", "abs/x"},
      {"//abs//x/", "abs/x"},
      {"bin/", "bin"},
      {"../dest/back.txt", "back.txt"},  // climbs out and back in: the text ends below dest
      {"../destination/x", nullptr},     // shares the prefix text, not the folder
      {"...", "..."},
  };
  for (const char* dest : {"/tmp/dest", "/tmp/dest/", "/tmp//dest/./"}) {
    for (const Case& c : cases) {
      auto got = containedPath(dest, c.name);
      if (c.below) {
        EXPECT_EQ(got.value_or("<passed over>"), c.below) << dest << " + " << c.name;
      } else {
        EXPECT_FALSE(got) << dest << " + " << c.name << " -> " << *got;
      }
    }
  }
}

TEST(ContainedPath, RelativeDestinationsIncludingTheCurrentFolder) {
  EXPECT_EQ(containedPath("out", "a/b").value_or(""), "a/b");
  EXPECT_FALSE(containedPath("out", "../x"));
  EXPECT_EQ(containedPath("../out", "x").value_or(""), "x");
  EXPECT_EQ(containedPath(".", "x").value_or(""), "x");
  EXPECT_EQ(containedPath("", "/x").value_or(""), "x");
  EXPECT_FALSE(containedPath(".", "../x"));
  EXPECT_FALSE(containedPath(".", "a/../.."));
  EXPECT_FALSE(containedPath(".", "."));
}

TEST(LinkStaysInside, AcceptsRelativeTargetsThatResolveBelowTheDestination) {
  struct Case {
    const char* link;
    const char* target;
    bool kept;
  };
  const Case cases[] = {
      {"lib/libfoo.so", "libfoo.so.1", true},
      {"lib/libfoo.so", "./libfoo.so.1", true},
      {"lib/tool", "../bin/tool", true},
      {"lib/deep/x", "../../x", true},
      {"lib/x", "sub/dir/y", true},
      {"lib/up", "../../outside", false},
      {"top", "../x", false},
      {"abs", "/etc/passwd", false},
      {"empty", "", false},
      {"self", ".", false},       // the destination itself
      {"lib/parent", "..", false},  // also the destination itself
      {"lib/x", "sub/../y", false},  // ".." after a name could climb out of a linked folder
      {"lib/x", "../lib/../y", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linkStaysInside("/tmp/dest", c.link, c.target), c.kept) << c.link << " -> " << c.target;
  }
}

}  // namespace
}  // namespace ombrix
