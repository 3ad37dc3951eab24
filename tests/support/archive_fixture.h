#pragma once
// Release archives made at test time with the system's tar, and their SHA-256 from the
// system's sha256sum, so the installer's tests do not depend on the code they check.
#include <map>
#include <string>

namespace ombrix::testing {

// A .tar.gz holding the given files (relative path → content); llama-server entries are
// made executable.
std::string makeTarGz(const std::map<std::string, std::string>& files);

// 64 lower-case hex digits.
std::string sha256Hex(const std::string& bytes);

}  // namespace ombrix::testing
