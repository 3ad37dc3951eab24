#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::text {

// s without Unicode white space at either end.
std::string_view trimSpace(std::string_view s);
// s without any run of the characters ">", "!", "x" and "·" at its start.
std::string_view trimMarkers(std::string_view s);
// '0' to '9' only, whatever the locale says of other characters.
inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// A count written as plain decimal digits, at most 18 of them, so it always fits: a
// length or offset from a header. Nothing for a sign, blanks, an empty or longer text.
std::optional<std::int64_t> decimalCount(std::string_view s);

// ASCII letters compared regardless of case.
bool equalFoldASCII(std::string_view a, std::string_view b);

// The most bytes of an error text that reach a reply, the snapshot or the log: enough for
// any message the engine writes, while a quoted hostile input stays short.
inline constexpr size_t errorTextLimit = 300;
// s when it holds at most `limit` bytes; else its longest start that ends on a character
// boundary and leaves room for "…", followed by "…" (at most `limit` bytes in all).
std::string capText(std::string_view s, size_t limit = errorTextLimit);

// Bytes as lower-case hex digits, two per byte.
std::string lowerHex(const unsigned char* bytes, size_t size);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace ombrix::text
