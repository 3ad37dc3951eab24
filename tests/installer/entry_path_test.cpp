#include "installer/entry_path.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ombrix {
namespace {

// Expected paths are written with "/"; the engine answers in the system's separator.
using testing::nativeSeparators;

TEST(CleanPath, MergesSeparatorsDropsDotsAndResolvesParents) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {".", "."},
      {"./", "."},        {"a//b///c/", "a/b/c"},
      {"a/./b/.", "a/b"}, {"a/b/../c", "a/c"},
      {"a/../..", ".."},  {"../../a", "../../a"},
      {"/..", "/"},       {"/../a/../../b", "/b"},
      {"//x", "/x"},      {"...", "..."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), nativeSeparators(out)) << in;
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
      {"...", nullptr},                  // Windows drops trailing dots: the destination itself
      {"a...b", "a...b"},
  };
  for (const char* dest : {"/tmp/dest", "/tmp/dest/", "/tmp//dest/./"}) {
    for (const Case& c : cases) {
      auto got = containedPath(dest, c.name);
      if (c.below) {
        EXPECT_EQ(got.value_or("<passed over>"), nativeSeparators(c.below)) << dest << " + " << c.name;
      } else {
        EXPECT_FALSE(got) << dest << " + " << c.name << " -> " << *got;
      }
    }
  }
}

TEST(ContainedPath, RelativeDestinationsIncludingTheCurrentFolder) {
  EXPECT_EQ(containedPath("out", "a/b").value_or(""), nativeSeparators("a/b"));
  EXPECT_FALSE(containedPath("out", "../x"));
  EXPECT_EQ(containedPath("../out", "x").value_or(""), "x");
  EXPECT_EQ(containedPath(".", "x").value_or(""), "x");
  EXPECT_EQ(containedPath("", "/x").value_or(""), "x");
  EXPECT_FALSE(containedPath(".", "../x"));
  EXPECT_FALSE(containedPath(".", "a/../.."));
  EXPECT_FALSE(containedPath(".", "."));
}

// Names that Windows reads as something other than a file of that name are refused on
// every system, like names that lead outside; their harmless look-alikes are kept.
TEST(ContainedPath, RefusesNamesWindowsTreatsSpecially) {
  const char* const refused[] = {
      // Devices, in any case, with or without an extension, at any depth.
      "CON",
      "con",
      "PRN",
      "aux",
      "NUL",
      "nul.txt",
      "a/CON",
      "a/con/b.txt",
      "com1.tar.gz",
      "COM9",
      "lpt1",
      "LPT9.log",
      "NUL .txt",
      "CONIN$",
      "conout$",
      "COM\xC2\xB9",
      "lpt\xC2\xB3.txt",
      // A trailing dot or blank, on any name of the path.
      "a./b",
      "a/b.",
      "x ",
      "bin /llama-server.exe",
      "llama-server.exe.",
      // Alternate data streams and drive forms.
      "name:stream",
      "llama-server.exe::$DATA",
      "C:name",
      "C:\\x",
      "a/C:x",
  };
  const char* const kept[] = {
      "console.txt",      "nullable", "com10",    "COM",     "lpt",   "auxiliary/x",
      "connect",          "prn2.txt", "a.b/c",    ".hidden", "a b/c", "llama-server.exe",
      "LLAMA-SERVER.EXE", "a.com1",   "xnul.txt",
  };
  for (const char* name : refused) {
    auto got = containedPath("/tmp/dest", name);
    EXPECT_FALSE(got) << name << " -> " << *got;
  }
  for (const char* name : kept) {
    EXPECT_EQ(containedPath("/tmp/dest", name).value_or("<refused>"), cleanPath(name)) << name;
  }
  // Only the names below the destination are judged, and a name that cleaning removes
  // is never written.
  EXPECT_EQ(containedPath("/tmp/odd. /dest", "x").value_or("<refused>"), "x");
  EXPECT_EQ(containedPath("/tmp/dest", "CON/../x").value_or("<refused>"), "x");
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
      {"self", ".", false},          // the destination itself
      {"lib/parent", "..", false},   // also the destination itself
      {"lib/x", "sub/../y", false},  // ".." after a name could climb out of a linked folder
      {"lib/x", "../lib/../y", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linkStaysInside("/tmp/dest", c.link, c.target), c.kept) << c.link << " -> " << c.target;
  }
}

}  // namespace
}  // namespace ombrix
