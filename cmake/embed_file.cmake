# Turns a file into a C++ byte array so the program carries it byte for byte.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; edit that file instead.
#include <cstddef>
namespace ombrix {
extern const unsigned char panelPageBytes[];
extern const std::size_t panelPageSize;
const unsigned char panelPageBytes[] = {${bytes} 0};
const std::size_t panelPageSize = ${size};
}
")
