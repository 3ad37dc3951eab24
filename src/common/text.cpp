/*
 * Byte-level text helpers that do not depend on the locale. The trim functions only narrow the
 * view they are given, so their result is valid no longer than the text behind it; the functions
 * that cut or encode text build a new string. Multi-byte characters matter only to the trimming,
 * which compares whole UTF-8 sequences, and to capText, which asks the utf8 code where each
 * character ends.
 */
#include "common/text.h"

#include "common/utf8.h"

#include <algorithm>
#include <array>

namespace ombrix::text {
namespace {

// White space as Unicode defines it, in UTF-8.
constexpr std::array<std::string_view, 25> kSpaces = {" ",
                                                      "\t",
                                                      "\n",
                                                      "\v",
                                                      "\f",
                                                      "\r",
                                                      "\xC2\x85",
                                                      "\xC2\xA0",
                                                      "\xE1\x9A\x80",
                                                      "\xE2\x80\x80",
                                                      "\xE2\x80\x81",
                                                      "\xE2\x80\x82",
                                                      "\xE2\x80\x83",
                                                      "\xE2\x80\x84",
                                                      "\xE2\x80\x85",
                                                      "\xE2\x80\x86",
                                                      "\xE2\x80\x87",
                                                      "\xE2\x80\x88",
                                                      "\xE2\x80\x89",
                                                      "\xE2\x80\x8A",
                                                      "\xE2\x80\xA8",
                                                      "\xE2\x80\xA9",
                                                      "\xE2\x80\xAF",
                                                      "\xE2\x81\x9F",
                                                      "\xE3\x80\x80"};

// Byte length of the one white space character at the start, or 0 for none, which is what ends the
// loop in trimSpace. substr clamps its count, so a text shorter than the candidate simply does not
// match.
size_t spaceAtStart(std::string_view s) {
  for (auto sp : kSpaces) {
    if (s.substr(0, sp.size()) == sp) return sp.size();
  }
  return 0;
}

size_t spaceAtEnd(std::string_view s) {
  for (auto sp : kSpaces) {
    // The size test must come first: the subtraction would wrap around on a shorter text and make
    // substr throw.
    if (s.size() >= sp.size() && s.substr(s.size() - sp.size()) == sp) return sp.size();
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (size_t n = spaceAtStart(s)) s.remove_prefix(n);
  while (size_t n = spaceAtEnd(s)) s.remove_suffix(n);
  return s;
}

// Markers may come in any mix and number, and the first other character, a space included, ends
// the run: ">!x a" leaves " a". An "x" that begins a word is removed too.
std::string_view trimMarkers(std::string_view s) {
  for (;;) {
    if (!s.empty() && (s[0] == '>' || s[0] == '!' || s[0] == 'x')) {
      s.remove_prefix(1);
    } else if (s.substr(0, 2) == "\xC2\xB7") {
      s.remove_prefix(2);
    } else {
      return s;
    }
  }
}

// Bytes outside A to Z are compared as they are, so accented letters in different case do not
// match.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string capText(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  static constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // …
  size_t room = limit > ellipsis.size() ? limit - ellipsis.size() : 0;
  size_t end = 0;
  while (end < s.size()) {
    // A byte outside any valid sequence counts as one character of its own.
    size_t len = std::max<size_t>(1, utf8::validSequenceLength(s, end));
    // Stopping before a character that would cross the limit keeps it whole. With limit 8 there is
    // room for 5 bytes: "abcdéfgh" keeps "abcd", because the two bytes of "é" would reach 6, and
    // the result takes 7 bytes.
    if (end + len > room) break;
    end += len;
  }
  return std::string(s.substr(0, end)) + std::string(ellipsis);
}

std::optional<std::int64_t> decimalCount(std::string_view s) {
  // Eighteen nines are still below the largest int64, so the loop needs no overflow check. Leading
  // zeros count towards the 18.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (!isAsciiDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string lowerHex(const unsigned char* bytes, size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 0xf];
  }
  return hex;
}

std::string base64(std::string_view bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes fill 24 bits, read back as four 6-bit digits. The casts to unsigned char keep a
    // byte of 0x80 or more from sign-extending over the other bits.
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    // A missing byte leaves zero bits and its digit becomes "=": "Ma" packs to 0x4D6100 and gives
    // "TWE=".
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

}  // namespace ombrix::text
