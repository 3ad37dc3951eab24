#pragma once
// The number tokens of a JSON text, read by the JSON number grammar itself.
//
// The JSON library refuses a whole text when one number is too large for a double, and
// it gives integers without their text (so "-0" loses its sign). The reader therefore
// takes every number from this scan instead: in the order the numbers appear, which is
// the order the library reports them, with each too-large token replaced in the text
// handed to the library by a harmless " 0 ".
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::json {

struct ScannedNumbers {
  std::string text;            // the input with every too-large number replaced by " 0 "
  std::vector<double> values;  // each number token outside strings, in order; +-inf when too large
};

ScannedNumbers scanNumbers(std::string_view text);

// Length of the JSON number that starts at s[i] (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?),
// or 0 when none starts there. Stops where the grammar stops, as the library's reader
// does ("01" is "0" followed by "1").
size_t numberLength(std::string_view s, size_t i);

// The double nearest to a number token; +-inf when it is too large, +-0 when too small.
double numberValue(std::string_view token);

}  // namespace ombrix::json
