/*
 * Messages go in through logf and come back by two routes: recent() for the activity lines held in
 * memory, and engine.log in the folder given to setLogDir. The tests compare what each route keeps
 * of the same message, then how both are bounded, by line count in memory and by size on disk.
 * That state outlives a single test, so the fixture resets it around each one. The last test
 * covers format by itself.
 */
#include "shell/activity_log.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/text.h"

#include "support/test_support.h"

namespace ombrix {
namespace {

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearActivityForTests();
    setLogDir(dir.path());
  }
  // Runs before the member dir is destroyed, so the log no longer points into the temporary folder
  // when that goes.
  void TearDown() override { setLogDir(""); }
  testing::TempDir dir;
};

TEST_F(ActivityLogTest, MarkersAndBlanksAreStrippedOnlyInTheActivityLog) {
  struct Case {
    const char* message;
    const char* shown;  // nullptr: no activity line
  };
  // A leading run of blanks and the markers > x · ! is dropped, in whatever mix. The x goes even
  // when it begins a word ("xml" gives "ml"), while OK stays because it is not a marker.
  const Case cases[] = {
      {"  > Cargando el modelo en memoria…", "Cargando el modelo en memoria…"},
      {"  x ERROR: sin red", "ERROR: sin red"},
      {"  OK IA lista. Ya funciona sin internet.", "OK IA lista. Ya funciona sin internet."},
      {"  · Modelo liberado de la memoria (sin uso).", "Modelo liberado de la memoria (sin uso)."},
      {"  ! MOTOR llama.cpp: HTTP 404 (intento 1 de 4)", "MOTOR llama.cpp: HTTP 404 (intento 1 de 4)"},
      {"xml listo", "ml listo"},
      {"  >!x· junto", "junto"},
      {"\xC2\xA0\xE3\x80\x80  > con espacios Unicode \xE2\x80\x83", "con espacios Unicode"},
      {"   ", nullptr},
      {"  > ", nullptr},
      {"  ·", nullptr},
  };
  for (const auto& c : cases) {
    clearActivityForTests();
    logf("%s", c.message);
    auto lines = recent();
    if (!c.shown) {
      EXPECT_TRUE(lines.empty()) << c.message;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.message;
    EXPECT_EQ(lines[0].Msg, c.shown);
    EXPECT_TRUE(std::regex_match(lines[0].T, std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")));
  }
}

// The file loses the outer blanks but keeps the marker, so "  > " still leaves a line holding just
// ">". regex_match must cover the whole content, which also proves there are exactly two lines.
TEST_F(ActivityLogTest, EngineLogKeepsTheMarkerWithDateAndTime) {
  logf("  x ERROR: %v", Error{"fallo"});
  logf("  > ");
  std::string content = testing::readFile(dir.file("engine.log"));
  std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} x ERROR: fallo\n\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} >\n)");
  EXPECT_TRUE(std::regex_match(content, line)) << content;
}

TEST_F(ActivityLogTest, KeepsTheFortyMostRecentLines) {
  for (int i = 1; i <= 41; ++i) logf("  > linea %d", i);
  auto lines = recent();
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front().Msg, "linea 2");
  EXPECT_EQ(lines.back().Msg, "linea 41");
}

TEST_F(ActivityLogTest, UnwritableLogFolderCostsOnlyTheFile) {
  setLogDir(dir.file("no/such/folder"));
  logf("  > sigue");
  ASSERT_EQ(recent().size(), 1u);
  EXPECT_EQ(recent()[0].Msg, "sigue");
}

// engine.log is bounded: past the limit it becomes engine.log.1, replacing the older one,
// and a new engine.log begins; at start as well as while lines are written.
TEST_F(ActivityLogTest, EngineLogMovesAsideOncePastItsLimit) {
  const std::string current = dir.file("engine.log"), older = dir.file("engine.log.1");
  const std::uint64_t limit = 250;
  testing::writeFile(older, "oldest\n");
  // 251 bytes with the newline, one over the limit.
  testing::writeFile(current, std::string(250, 'x') + "\n");  // left large by an earlier run

  setLogDir(dir.path(), limit);
  EXPECT_FALSE(testing::fileExists(current));
  EXPECT_EQ(testing::readFile(older), std::string(250, 'x') + "\n");  // the oldest is gone

  // 53 bytes a line: the fifth line takes the file past 250 bytes.
  for (int i = 1; i <= 4; ++i) logf("  > linea %d de relleno para llenar", i);
  // Four lines make 212 bytes, still within the limit, so nothing has moved yet.
  EXPECT_EQ(testing::readFile(older), std::string(250, 'x') + "\n");
  logf("  > linea 5 de relleno para llenar");
  std::string moved = testing::readFile(older);
  EXPECT_NE(moved.find("linea 1 "), std::string::npos) << moved;
  EXPECT_NE(moved.find("linea 5 "), std::string::npos) << moved;
  EXPECT_FALSE(testing::fileExists(current));

  logf("  > linea 6 de relleno para llenar");
  std::string fresh = testing::readFile(current);
  EXPECT_EQ(fresh.find("linea 5 "), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("linea 6 "), std::string::npos) << fresh;
  // The moved file may exceed the limit by the line that crossed it; the added terms leave room
  // for a long one.
  EXPECT_LE(testing::readFile(older).size(), limit + 2 * text::errorTextLimit + 32);
}

TEST_F(ActivityLogTest, ASmallLogStaysWhereItIsAtStart) {
  testing::writeFile(dir.file("engine.log"), "earlier run\n");
  setLogDir(dir.path(), 200);
  logf("  > sigue");
  // Finding the old text at position 0 shows the new line was appended, not written over it.
  EXPECT_EQ(testing::readFile(dir.file("engine.log")).rfind("earlier run\n", 0), 0u);
  EXPECT_FALSE(testing::fileExists(dir.file("engine.log.1")));
}

TEST(Format, PlaceholdersTakeTheirValues) {
  EXPECT_EQ(format("  ! %s: %v (intento %d de 4)", "MODELO", Error{"HTTP 404"}, 2),
            "  ! MODELO: HTTP 404 (intento 2 de 4)");
  EXPECT_EQ(format("%w", Error{"x"}), "x");
  EXPECT_EQ(format("%.0f min", 2.5), "2 min");  // an exact half goes to the even neighbour
  EXPECT_EQ(format("%.0f min", 3.5), "4 min");
  EXPECT_EQ(format("%.0f min", 1.5), "2 min");
  EXPECT_EQ(format("100%% %d", 5), "100% 5");
}

}  // namespace
}  // namespace ombrix
