/*
 * Checks the helpers that cut long text, read a count from digits, and write bytes as hex or
 * Base64.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace ombrix::text {
namespace {

// Limits count bytes, and the ellipsis takes three of them, so a limit of 10 leaves 7 for text. In
// "012345ñxyz" the ñ would end at byte 8, so it is dropped whole.
TEST(CapText, CutsLongTextOnACharacterBoundaryWithAnEllipsis) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* what;
    std::string in;
    size_t limit;
    std::string out;
  };
  const Case cases[] = {
      {"short text unchanged", "hola", 10, "hola"},
      {"exactly the limit unchanged", "0123456789", 10, "0123456789"},
      {"ASCII cut", "0123456789A", 10, "0123456" + ellipsis},
      {"a two-byte letter not split", "012345\xC3\xB1xyz", 10, "012345" + ellipsis},
      {"a two-byte letter that fits", "01234\xC3\xB1xyzw", 10, "01234\xC3\xB1" + ellipsis},
      {"a four-byte character not split", "0123\xF0\x9F\x8E\xB5xyz", 10, "0123" + ellipsis},
      {"stray bytes cut like letters", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10,
       "\xFF\xFF\xFF\xFF\xFF\xFF\xFF" + ellipsis},
  };
  for (const auto& c : cases) {
    std::string got = capText(c.in, c.limit);
    EXPECT_EQ(got, c.out) << c.what;
    // The result can be shorter than the limit: the four-byte character row ends at 7 bytes.
    EXPECT_LE(got.size(), c.limit) << c.what;
  }
  EXPECT_EQ(capText(std::string(1 << 20, 'x')).size(), errorTextLimit);
}

// Eighteen digits fit in a signed 64-bit integer whatever they are, so the length check alone
// rules out overflow.
TEST(DecimalCount, PlainDigitsUpToEighteenOnly) {
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"0", 0}, {"00042", 42}, {"999999999999999999", 999999999999999999},
      {"", std::nullopt}, {"1234567890123456789", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1e3", std::nullopt}, {"0x10", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is no digit of a length
  };
  for (auto [in, out] : cases) EXPECT_EQ(decimalCount(in), out) << in;
}

TEST(LowerHex, TwoLowerCaseDigitsPerByteIncludingLeadingZeros) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(lowerHex(bytes, sizeof bytes), "000fa5ff");
  EXPECT_EQ(lowerHex(bytes, 0), "");
}

// One byte left over gives two "=", two give one. The last row holds bytes above 0x7F and needs
// "/", which the URL-safe alphabet lacks.
TEST(Base64, EncodesWithPadding) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE", "//4="}};
  for (auto [in, out] : cases) EXPECT_EQ(base64(in), out) << in;
}

}  // namespace
}  // namespace ombrix::text
