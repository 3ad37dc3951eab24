#include "shell/model_file.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "shell/origin_record.h"

namespace ombrix {

namespace fs = std::filesystem;

namespace {

// The first bytes and the SHA-256 of the whole file, in one read.
struct ModelBytes {
  std::string head;
  std::string sha256;
};

std::optional<ModelBytes> readModel(const std::string& modelPath) {
  auto file = platform::openForRead(modelPath);
  if (file.failed()) return std::nullopt;
  platform::Sha256 hash;
  ModelBytes bytes;
  std::vector<char> chunk(1 << 20);
  for (;;) {
    auto got = file.value().read(chunk.data(), chunk.size());
    if (got.failed()) return std::nullopt;
    if (got.value() == 0) break;
    if (bytes.head.size() < ggufMagic.size()) {
      bytes.head.append(chunk.data(), std::min(got.value(), ggufMagic.size() - bytes.head.size()));
    }
    hash.update(chunk.data(), got.value());
  }
  auto hex = hash.finalHex();
  if (hex.failed()) return std::nullopt;
  bytes.sha256 = hex.value();
  return bytes;
}

}  // namespace

std::optional<std::int64_t> recordedModelSize(const std::string& modelPath) {
  auto record = readOrigin(originPath(modelPath));
  if (!record || record->total <= 0) return std::nullopt;
  return record->total;
}

std::optional<std::string> modelDamage(const std::string& modelPath) {
  std::error_code ec;
  fs::path p = platform::toPath(modelPath);
  if (!fs::is_regular_file(p, ec)) return std::string("no es un archivo");
  auto size = static_cast<std::int64_t>(fs::file_size(p, ec));
  if (auto total = recordedModelSize(modelPath); total && *total != size) return std::string("tamaño distinto");
  auto bytes = readModel(modelPath);
  if (!bytes) return std::nullopt;  // unreadable now: nothing to tell about its bytes
  if (bytes->head != ggufMagic) return std::string("no es un modelo GGUF");
  if (auto record = readOrigin(originPath(modelPath)); record && !record->sha256.empty() && record->sha256 != bytes->sha256) {
    return std::string("SHA-256 distinto");
  }
  return std::nullopt;
}

bool beginsAsGguf(const std::string& path) {
  auto file = platform::openForRead(path);
  if (file.failed()) return false;
  char head[ggufMagic.size()] = {};
  size_t got = 0;
  while (got < sizeof head) {
    auto n = file.value().read(head + got, sizeof head - got);
    if (n.failed() || n.value() == 0) break;
    got += n.value();
  }
  return std::string_view(head, got) == ggufMagic;
}

void removeModel(const std::string& modelPath) {
  std::error_code ec;
  fs::remove_all(platform::toPath(modelPath), ec);
  fs::remove(platform::toPath(modelPath + ".origin"), ec);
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
