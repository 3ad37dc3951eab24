#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json_numbers.h"

namespace ombrix::json {
namespace {

const double inf = std::numeric_limits<double>::infinity();

double only(const char* text) {
  auto r = readJson(text, Trailing::reject);
  EXPECT_TRUE(r.succeeded()) << text << ": " << (r.failed() ? r.text() : "");
  if (r.failed()) return std::nan("");
  return std::get<double>(r.value().v);
}

TEST(JsonReader, NumbersAreDoublesTakenFromTheirOwnText) {
  EXPECT_EQ(only("1200.0"), 1200.0);
  EXPECT_EQ(only("9007199254740993"), 9007199254740992.0);          // 2^53 + 1 keeps what a double holds
  EXPECT_EQ(only("18446744073709551616"), 18446744073709551616.0);  // beyond 64-bit integers
  EXPECT_TRUE(std::signbit(only("-0")));
  EXPECT_EQ(only("1e999"), inf);
  EXPECT_EQ(only("-1e999"), -inf);
  EXPECT_EQ(only(std::string(400, '9').c_str()), inf);
  EXPECT_EQ(only("1e-999"), 0.0);
  EXPECT_TRUE(std::signbit(only("-1e-999")));
  EXPECT_EQ(only("0.3"), 0.3);
  EXPECT_EQ(only("-2.5E+2"), -250.0);
}

TEST(JsonReader, TooLargeNumbersDoNotDisturbTheNumbersAround) {
  auto r = readJson(R"([1, "1e999 inside a text", -1e400, 2, {"a": 3e500}, 4])", Trailing::reject);
  ASSERT_TRUE(r.succeeded()) << r.text();
  const auto& items = std::get<Array>(r.value().v);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(std::get<double>(items[0].v), 1.0);
  EXPECT_EQ(std::get<std::string>(items[1].v), "1e999 inside a text");
  EXPECT_EQ(std::get<double>(items[2].v), -inf);
  EXPECT_EQ(std::get<double>(items[3].v), 2.0);
  EXPECT_EQ(std::get<double>(std::get<Record>(items[4].v)[0].second.v), inf);
  EXPECT_EQ(std::get<double>(items[5].v), 4.0);
  EXPECT_FALSE(allFinite(r.value()));
}

TEST(JsonReader, TooLargeNumbersGluedToOtherTextStayInvalid) {
  // The stand-in for a too-large number must not join its neighbours into valid JSON.
  for (const char* text : {"[0.-1e400]", "[--1e999]", "[1e+-1e999]", "[1e999.5]", "[1e999e5]", "[-1e999E+1]"}) {
    EXPECT_TRUE(readJson(text, Trailing::reject).failed()) << text;
  }
}

TEST(JsonReader, NumberGrammarStopsWhereJsonStops) {
  EXPECT_EQ(numberLength("01", 0), 1u);
  EXPECT_EQ(numberLength("-0.5e-3,", 0), 7u);
  EXPECT_EQ(numberLength("1.", 0), 1u);
  EXPECT_EQ(numberLength("1e", 0), 1u);
  EXPECT_EQ(numberLength("-x", 0), 0u);
  // "01" is the value 0 followed by data that is not read.
  auto r = readJson("01", Trailing::ignore);
  ASSERT_TRUE(r.succeeded());
  EXPECT_EQ(std::get<double>(r.value().v), 0.0);
  EXPECT_TRUE(readJson("01", Trailing::reject).failed());
}

TEST(JsonReader, FirstValueOnlyOrExactlyOneValue) {
  EXPECT_TRUE(readJson(R"({"a":1} trailing [garbage)", Trailing::ignore).succeeded());
  EXPECT_TRUE(readJson(R"({"a":1} {"b":2})", Trailing::ignore).succeeded());
  EXPECT_TRUE(readJson(" {\"a\":1}\n\t ", Trailing::reject).succeeded());
  EXPECT_TRUE(readJson(R"({"a":1} x)", Trailing::reject).failed());
  for (const char* bad : {"", "   ", "{", R"({"a":)", "[1,]", "nul", "'a'", "\"\xff\"", R"("\u12")", R"("\ud83d\u")"}) {
    auto r = readJson(bad, Trailing::ignore);
    EXPECT_TRUE(r.failed()) << bad;
    if (r.failed()) {
      EXPECT_EQ(r.text().rfind("JSON no válido", 0), 0u) << r.text();
    }
  }
}

TEST(JsonReader, SurrogateEscapesWithoutTheirPartnerReadAsReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD", emoji = "\xF0\x9F\x98\x80";  // U+FFFD, U+1F600
  const std::pair<const char*, std::string> cases[] = {
      {R"("\ud83d\ude00")", emoji},               // a pair is its character
      {R"("\uD83D\uDE00")", emoji},               // in either letter case
      {R"("\ud83d")", fffd},                      // an emoji cut after its first half
      {R"("a\ud83d")", "a" + fffd},               // at the end of the text
      {R"("\ude00b")", fffd + "b"},               // a low half alone
      {R"("\ud83dx")", fffd + "x"},               // a high half before a plain character
      {R"("\ud83d\u0041")", fffd + "A"},          // ... before an escape that is no low half
      {R"("\ud83d\n")", fffd + "\n"},             // ... before another kind of escape
      {R"("\ud83d\ud83d\ude00")", fffd + emoji},  // two highs, then a low
      {R"("\ude00\ud83d")", fffd + fffd},         // a low before a high is no pair
      {R"("\\ud83d")", "\\ud83d"},                // an escaped backslash, then plain text
      {R"("\"\ud800\"")", "\"" + fffd + "\""},    // escaped quotes do not end the string
  };
  for (const auto& [text, want] : cases) {
    auto r = readJson(text, Trailing::reject);
    ASSERT_TRUE(r.succeeded()) << text << ": " << r.text();
    EXPECT_EQ(std::get<std::string>(r.value().v), want) << text;
  }
  // Member names too, and in any place of a larger text.
  auto r = readJson(R"({"\udfff":["\udbff"]})", Trailing::reject);
  ASSERT_TRUE(r.succeeded()) << r.text();
  EXPECT_EQ(writeJson(r.value()), "{\"\xEF\xBF\xBD\":[\"\xEF\xBF\xBD\"]}");
}

TEST(JsonReader, MembersKeepOrderAndDuplicatesUntilMadeIntoMaps) {
  auto r = readJson(R"({"b":1,"a":{"y":1,"x":2},"b":3})", Trailing::reject);
  ASSERT_TRUE(r.succeeded());
  const auto& members = std::get<Record>(r.value().v);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_EQ(members[2].first, "b");
  EXPECT_EQ(writeJson(toMap(r.value())), R"({"a":{"x":2,"y":1},"b":3})");
}

TEST(JsonReader, AnErrorQuotesAHugeTokenOnlyInPart) {
  const std::string cut = R"({"content":")" + std::string(1 << 20, 'x');  // a string never closed
  const std::string bad = "[" + std::string(1 << 20, 't') + "]";          // a literal far too long
  for (const std::string& text : {cut, bad}) {
    auto r = readJson(text, Trailing::ignore);
    ASSERT_TRUE(r.failed());
    EXPECT_LE(r.text().size(), 400u) << r.text().substr(0, 400);
    EXPECT_EQ(r.text().rfind("JSON no válido: ", 0), 0u) << r.text().substr(0, 400);
  }
}

TEST(JsonReader, NestingIsBounded) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(readJson(nested(maxJsonDepth), Trailing::reject).succeeded());
  EXPECT_TRUE(readJson(nested(maxJsonDepth + 1), Trailing::reject).failed());
  EXPECT_TRUE(readJson(nested(60000), Trailing::ignore).failed());
}

TEST(JsonReader, MemberNamesMatchRegardlessOfAsciiCase) {
  EXPECT_TRUE(namesField("mode", "mode"));
  EXPECT_TRUE(namesField("MoDe", "mode"));
  EXPECT_FALSE(namesField("mode ", "mode"));
  EXPECT_FALSE(namesField("modes", "mode"));
}

}  // namespace
}  // namespace ombrix::json
