#pragma once
// What text that is not UTF-8 must become, written apart from the engine's own UTF-8
// code so the fuzz targets check it instead of repeating it: every byte that does not
// begin a well-formed sequence (shortest form, no surrogate, at most U+10FFFF) reads as
// U+FFFD, one per byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::fuzz {

inline std::string replacedUtf8(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xC0 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF8 ? 4 : 0;
    bool valid = len > 0 && i + len <= s.size();
    std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < len; ++k) {
      unsigned char cont = static_cast<unsigned char>(s[i + k]);
      valid = (cont & 0xC0) == 0x80;
      cp = (cp << 6) | (cont & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && cp >= least[len] && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
    if (valid) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// What a JSON text must read as when a string holds a surrogate escape without its
// partner: that escape reads as U+FFFD; a high escape directly followed by a low one
// still reads as one character. Works on the escapes' positions: it first lists every
// "\\uXXXX" inside strings, then pairs neighbours.
inline std::string replacedLoneSurrogates(std::string_view s) {
  struct Escape {
    size_t at;
    unsigned long unit;
  };
  std::vector<Escape> escapes;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!inString) {
      inString = s[i] == '"';
      continue;
    }
    if (s[i] == '"') inString = false;
    if (s[i] != '\\' || i + 1 >= s.size()) continue;
    std::string hex(s.substr(i + 2, 4));
    bool unicode =
        s[i + 1] == 'u' && hex.size() == 4 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (unicode) escapes.push_back({i, std::strtoul(hex.c_str(), nullptr, 16)});
    i += unicode ? 5 : 1;
  }
  std::string out(s);
  auto high = [](unsigned long u) { return u >= 0xD800 && u < 0xDC00; };
  auto low = [](unsigned long u) { return u >= 0xDC00 && u < 0xE000; };
  for (size_t k = 0; k < escapes.size(); ++k) {
    bool paired = k + 1 < escapes.size() && high(escapes[k].unit) && low(escapes[k + 1].unit) &&
                  escapes[k + 1].at == escapes[k].at + 6;
    if (paired) {
      ++k;
    } else if (high(escapes[k].unit) || low(escapes[k].unit)) {
      out.replace(escapes[k].at, 6, "\\uFFFD");
    }
  }
  return out;
}

}  // namespace ombrix::fuzz
