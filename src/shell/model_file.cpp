#include "shell/model_file.h"

#include <charconv>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"

namespace ombrix {

namespace fs = std::filesystem;

std::optional<std::int64_t> recordedModelSize(const std::string& modelPath) {
  // The record's "total=" line, as installer/partial_origin.cpp writes it.
  std::ifstream in(platform::toPath(modelPath + ".origin"), std::ios::binary);
  for (std::string line; in && std::getline(in, line);) {
    if (line.rfind("total=", 0) != 0) continue;
    std::int64_t total = 0;
    const char* end = line.data() + line.size();
    auto res = std::from_chars(line.data() + 6, end, total);
    if (res.ec != std::errc() || res.ptr != end || total <= 0) return std::nullopt;
    return total;
  }
  return std::nullopt;
}

// One metadata read in the usual case, and the small record read beside it: /health
// looks at the model on every poll.
ModelFile lookAtModel(const std::string& modelPath) {
  ModelFile seen;
  std::error_code ec;
  fs::path p = platform::toPath(modelPath);
  auto n = fs::file_size(p, ec);
  if (ec) {
    // Nothing there, or something without a size (a folder), which counts as before:
    // the child's load failure then tells what is wrong.
    auto st = fs::status(p, ec);
    seen.installed = !ec && fs::exists(st);
    return seen;
  }
  seen.bytes = static_cast<std::int64_t>(n);
  if (seen.bytes == 0) return seen;
  auto recorded = recordedModelSize(modelPath);
  seen.installed = !recorded || *recorded == seen.bytes;
  return seen;
}

}  // namespace ombrix
