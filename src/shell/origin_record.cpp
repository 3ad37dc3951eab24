#include "shell/origin_record.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace ombrix {
namespace {

// One "key=value" line per field; values run to the end of their line.
std::string encode(const PartOrigin& o) {
  return "url=" + o.url + "\netag=" + o.etag + "\nmodified=" + o.lastModified + "\ntotal=" + std::to_string(o.total) +
         "\nsha256=" + o.sha256 + "\n";
}

bool parseTotal(const std::string& text, std::int64_t& out) {
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

}  // namespace

std::string originPath(const std::string& partPath) { return partPath + ".origin"; }

std::optional<PartOrigin> readOrigin(const std::string& path) {
  std::ifstream in(platform::toPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  PartOrigin o;
  bool hasURL = false, hasTotal = false;
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "url") {
      o.url = value;
      hasURL = true;
    } else if (key == "etag") {
      o.etag = value;
    } else if (key == "modified") {
      o.lastModified = value;
    } else if (key == "total") {
      hasTotal = parseTotal(value, o.total);
    } else if (key == "sha256") {
      o.sha256 = value;  // absent from records written before digests were kept
    }
  }
  // A torn or foreign record is no record: the partial file then starts afresh.
  if (!hasURL || !hasTotal) return std::nullopt;
  return o;
}

Status writeOrigin(const std::string& path, const PartOrigin& origin, platform::Files& files) {
  auto file = files.openForWrite(path, platform::OpenMode::Truncate, 0644);
  if (file.failed()) return file.error();
  std::string bytes = encode(origin);
  return file.value()->write(bytes.data(), bytes.size());
}

void forgetOrigin(const std::string& path, platform::Files& files) { (void)files.remove(path); }

}  // namespace ombrix
