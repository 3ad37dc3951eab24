/*
 * A setting travels from an environment variable through its accessor to parseNumber, which gives
 * a value and, when the text was not used as written, a complaint for the activity log. The tests
 * take that path in stages: the parser alone, then the accessors with their own units and ranges,
 * then the log. Complaints already told are remembered for the whole process, so the last test
 * depends on values that no earlier run has used.
 */
#include "shell/config.h"

#include <gtest/gtest.h>

#include <functional>

#include "shell/activity_log.h"
#include "support/env_override.h"

namespace ombrix::config {
namespace {

using namespace std::chrono_literals;

TEST(NumberSettings, TextToValueAndWhatTheLogTells) {
  constexpr NumberSetting idle = idleSeconds;
  // Ten years of 365 days, 3650 * 86400 seconds.
  constexpr std::int64_t tenYears = 315360000;
  struct Case {
    const char* text;
    std::int64_t value;
    const char* complaint;  // "" when the value is used as written
  };
  // Blank text gives the default silently, malformed text gives the default with a complaint, and
  // a number out of range gives the nearest bound. Digits too long for 64 bits still count as a
  // number, so they go to the bound on their sign's side and not to the default. Complaints quote
  // the text without its outer blanks.
  const Case cases[] = {
      {"90", 90, ""},
      {"+90", 90, ""},
      {"007", 7, ""},
      {" 60", 60, ""},  // blanks around the number are not part of it
      {"60 ", 60, ""},
      {"\t60\n", 60, ""},
      {"", 300, ""},  // unset
      {"   ", 300, ""},
      {"315360000", tenYears, ""},
      {"315360001", tenYears, "  ! OMBRIX_AI_IDLE_SECONDS=315360001 supera el máximo; se usa 315360000"},
      {"10000000000", tenYears, "  ! OMBRIX_AI_IDLE_SECONDS=10000000000 supera el máximo; se usa 315360000"},
      {"99999999999999999999", tenYears,
       "  ! OMBRIX_AI_IDLE_SECONDS=99999999999999999999 supera el máximo; se usa 315360000"},
      {"9223372036854775808", tenYears,
       "  ! OMBRIX_AI_IDLE_SECONDS=9223372036854775808 supera el máximo; se usa 315360000"},
      {"0", 1, "  ! OMBRIX_AI_IDLE_SECONDS=0 está por debajo del mínimo; se usa 1"},
      {"-5", 1, "  ! OMBRIX_AI_IDLE_SECONDS=-5 está por debajo del mínimo; se usa 1"},
      {"-99999999999999999999", 1,
       "  ! OMBRIX_AI_IDLE_SECONDS=-99999999999999999999 está por debajo del mínimo; se usa 1"},
      {"abc", 300, "  ! OMBRIX_AI_IDLE_SECONDS=abc no es un número válido; se usa 300"},
      {" 1.5 ", 300, "  ! OMBRIX_AI_IDLE_SECONDS=1.5 no es un número válido; se usa 300"},
      {"6 0", 300, "  ! OMBRIX_AI_IDLE_SECONDS=6 0 no es un número válido; se usa 300"},
      {"+-5", 300, "  ! OMBRIX_AI_IDLE_SECONDS=+-5 no es un número válido; se usa 300"},
      {"-", 300, "  ! OMBRIX_AI_IDLE_SECONDS=- no es un número válido; se usa 300"},
      {"1e3", 300, "  ! OMBRIX_AI_IDLE_SECONDS=1e3 no es un número válido; se usa 300"},
  };
  for (const auto& c : cases) {
    SettingValue got = parseNumber(idle, c.text);
    EXPECT_EQ(got.value, c.value) << c.text;
    EXPECT_EQ(got.complaint, c.complaint) << c.text;
  }
  // A hostile value is quoted only in part.
  EXPECT_LT(parseNumber(idle, std::string(5000, 'x')).complaint.size(), 150u);
}

// Every numeric setting goes through the one parser, with its own default and range, and
// its longest span still fits its duration type.
TEST(NumberSettings, EachAccessorHoldsItsOwnRange) {
  struct Case {
    const char* name;
    std::function<std::chrono::nanoseconds()> read;
    // Nanoseconds hold every unit in the table exactly, so one loop can compare them all; even ten
    // years, about 3.2e17, fits in 64 bits.
    std::chrono::nanoseconds unit, unset, most, least;
  };
  const Case cases[] = {
      {"OMBRIX_AI_IDLE_SECONDS", [] { return idleSpan(); }, 1s, 300s, 315360000s, 1s},
      {"OMBRIX_AI_LOAD_SECONDS", [] { return loadLimit(); }, 1s, 120s, 24h, 1s},
      {"OMBRIX_AI_RETRY_PAUSE_MS", [] { return retryPauseUnit(); }, 1ms, 1000ms, 10min, 0ms},
      {"OMBRIX_AI_STALL_SECONDS", [] { return stallLimit(); }, 1s, 60s, 24h, 1s},
      {"OMBRIX_AI_TICK_MS", [] { return idleTick(); }, 1ms, 5000ms, 1h, 1ms},
      // A count, carried in the table's type.
      {"OMBRIX_AI_MAX_CONNECTIONS", [] { return std::chrono::nanoseconds(connectionCap()); }, 1ns, 0ns, 256ns, 0ns},
  };
  for (const auto& c : cases) {
    // Starts with the variable unset, whatever the surrounding environment holds.
    testing::EnvOverride env(c.name, std::nullopt);
    EXPECT_EQ(c.read(), c.unset) << c.name;
    env.set(c.name, " 25 ");
    // 25 lies inside every range, so it must come back unclamped and in the setting's own unit: 25
    // s for the idle span, 25 ms for the tick.
    EXPECT_EQ(c.read(), 25 * c.unit) << c.name;
    env.set(c.name, "99999999999999999999");
    EXPECT_EQ(c.read(), c.most) << c.name;
    env.set(c.name, "-99999999999999999999");
    EXPECT_EQ(c.read(), c.least) << c.name;
    env.set(c.name, "cinco");
    EXPECT_EQ(c.read(), c.unset) << c.name;
  }
}

TEST(NumberSettings, ABadValueIsToldOncePerDistinctValue) {
  auto linesNaming = [](const std::string& part) {
    int n = 0;
    // Each match adds 1, since the comparison's bool converts to int.
    for (const auto& line : recent()) n += line.Msg.find(part) != std::string::npos;
    return n;
  };
  // Values never seen before in this process, even when the test is repeated.
  static int run = 0;
  // The increment comes after a is built, so both names carry the same number (tick-a0 and tick-b0
  // at first) and the next repeat gets a new pair.
  std::string a = "tick-a" + std::to_string(run), b = "tick-b" + std::to_string(run++);
  clearActivityForTests();
  testing::EnvOverride env("OMBRIX_AI_TICK_MS", a);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(idleTick(), 5000ms);
  EXPECT_EQ(linesNaming("OMBRIX_AI_TICK_MS=" + a + " no es un número válido; se usa 5000"), 1);
  env.set("OMBRIX_AI_TICK_MS", b);
  for (int i = 0; i < 5; ++i) idleTick();
  env.set("OMBRIX_AI_TICK_MS", "100");  // a good value in between is not told
  idleTick();
  // Going back to a after two other values must stay silent, so remembering just the latest value
  // would not be enough.
  env.set("OMBRIX_AI_TICK_MS", a);
  idleTick();
  // The closing space ends the match at the full value, so tick-a1 is not found inside tick-a10.
  EXPECT_EQ(linesNaming("OMBRIX_AI_TICK_MS=" + a + " "), 1);
  EXPECT_EQ(linesNaming("OMBRIX_AI_TICK_MS=" + b + " "), 1);
  EXPECT_EQ(linesNaming("OMBRIX_AI_TICK_MS=100"), 0);
}

}  // namespace
}  // namespace ombrix::config
