#pragma once
// Reads JSON text into the engine's own values, for the generate request, the child
// server's completion reply and the generated text.
//
// What it gives, and why:
// - Objects come back as Record, members in the order they were written and
//   duplicates kept, because decoding a request into fields lets the last matching
//   member win; toMap() turns them into the sorted, last-wins form the writer sorts.
// - Every number is a double taken from its own text, so "-0" stays negative zero and
//   integers above 2^53 keep what a double holds. A number too large for a double
//   reads as plus or minus infinity instead of failing the whole text: the caller
//   decides (a request refuses it, a generated reply brings it back within bounds).
// - Nesting deeper than maxJsonDepth is refused, so a hostile body cannot exhaust the
//   stack of the code that later walks, writes or destroys the value.
#include <cstddef>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace ombrix::json {

inline constexpr size_t maxJsonDepth = 1000;

// What may follow the first value: anything (it is not read), or only white space.
enum class Trailing { ignore, reject };

// The first JSON value of text. Invalid UTF-8 is an error; callers that accept such
// bytes sanitize the text first (utf8::sanitize). A surrogate escape without its
// partner (a lone "\ud83d" or "\ude00", or a high one before anything but a low one)
// reads as U+FFFD, as a broken UTF-8 byte does after sanitizing; a pair reads as its
// character.
Result<Value> readJson(std::string_view text, Trailing trailing);

// The value with every Record turned into a Map, at every level (the last of duplicate
// members wins), so it is written with its members in byte order of their names.
Value toMap(Value value);

// Whether a member name decodes into a field: the same text, or the same regardless of
// ASCII letter case ("Mode" fills "mode").
bool namesField(std::string_view name, std::string_view field);

// True when the value holds no infinite number at any level.
bool allFinite(const Value& value);

}  // namespace ombrix::json
