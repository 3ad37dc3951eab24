#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix::utf8 {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the byte there does
// not start one (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t validSequenceLength(std::string_view s, size_t i);

// s with every byte that is not part of a valid sequence replaced by U+FFFD.
std::string sanitize(std::string_view s);

}  // namespace ombrix::utf8
