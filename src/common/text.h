#pragma once
#include <string>
#include <string_view>

namespace ombrix::text {

// s without Unicode white space at either end.
std::string_view trimSpace(std::string_view s);
// s without any run of the characters ">", "!", "x" and "·" at its start.
std::string_view trimMarkers(std::string_view s);
// ASCII letters compared regardless of case.
bool equalFoldASCII(std::string_view a, std::string_view b);

}  // namespace ombrix::text
