/*
 * Pins the exact text writeJson produces for numbers, strings and containers. Whole outputs are
 * compared, so spacing, key order and the spelling of escapes all count. The tests share no state
 * and can run in any order.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ombrix::json {
namespace {

struct NumberCase {
  double value;
  const char* written;
};

// Plain digits serve from 1e-6 up to just below 1e21: 1e20 is written with all its zeros, 1e21 as
// 1e+21. JSON has no infinity or NaN, so both become null.
TEST(JsonWriter, NumbersAreShortestRoundTripWithExponentOnlyOutsideTheMiddleRange) {
  const NumberCase cases[] = {
      {5.0, "5"},
      {-60.0, "-60"},
      {14000.0, "14000"},
      {0.05, "0.05"},
      {0.002, "0.002"},
      {0.125, "0.125"},
      {1.5, "1.5"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {1.2345e-7, "1.2345e-7"},
      {1e-100, "1e-100"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1e300, "1e+300"},
      {9007199254740993.0, "9007199254740992"},
      {-0.0, "-0"},
      {0.0, "0"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeJson(c.value), c.written) << c.written;
  }
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    // A std::string and not a pointer, so the row with a zero byte keeps all three of its bytes.
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"ñ·é€😀", "\"ñ·é€😀\""},
      {"\x7f", "\"\x7f\""},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xC3", R"("\ufffd")"},                                // cut short
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeJson(c.in), c.out) << c.out;
  }
}

TEST(JsonWriter, MapsSortKeysByBytesRecordsKeepFieldOrder) {
  // By bytes, "B" (0x42) comes before "a" (0x61), and "é", which starts with 0xC3, comes last.
  Map m{{"b", 1}, {"a", "x"}, {"B", true}, {"é", nullptr}, {"aa", Array{1, 2.5}}};
  EXPECT_EQ(writeJson(m), R"({"B":true,"a":"x","aa":[1,2.5],"b":1,"é":null})");
  Record r{{"t", "10:00:00"}, {"msg", "hola"}};
  EXPECT_EQ(writeJson(r), R"({"t":"10:00:00","msg":"hola"})");
  EXPECT_EQ(writeJson(Array{}), "[]");
  EXPECT_EQ(writeJson(Map{}), "{}");
  // Integers do not pass through double, which would round this one to -9007199254740992.
  EXPECT_EQ(writeJson(Value(std::int64_t{-9007199254740993})), "-9007199254740993");
}

}  // namespace
}  // namespace ombrix::json
