#include "shell/engine.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "shell/activity_log.h"
#include "shell/config.h"

namespace ombrix {
namespace fs = std::filesystem;

namespace {

bool isServerName(const std::string& name) {
  return name == "llama-server" || name == "llama-server.exe";
}

// Depth first, entries of each folder in byte order of their names, a sub-folder's
// contents right after the sub-folder. Unreadable folders are skipped silently.
std::string searchFolder(const fs::path& folder, const std::string& shownAs) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const auto& entry : entries) {
    std::string name = platform::fromPath(entry.path().filename());
    std::string path = platform::joinPath(shownAs, name);
    std::error_code sec;
    if (entry.symlink_status(sec).type() == fs::file_type::directory) {
      std::string found = searchFolder(entry.path(), path);
      if (!found.empty()) return found;
    } else if (isServerName(name)) {
      return path;
    }
  }
  return "";
}

bool modelPresent(const std::string& path, std::int64_t* size) {
  std::error_code ec;
  auto st = fs::status(platform::toPath(path), ec);
  if (ec || !fs::exists(st)) return false;
  if (size) {
    auto n = fs::is_regular_file(st) ? fs::file_size(platform::toPath(path), ec) : 0;
    *size = ec ? 0 : static_cast<std::int64_t>(n);
  }
  return true;
}

}  // namespace

int threadsFor(int processors) { return std::clamp(processors / 2, 2, 6); }

std::string engine::findLlama() const {
  std::string fromEnv = config::llamaBin();
  if (!fromEnv.empty()) return fromEnv;
  std::string llamaDir = platform::joinPath(dir, "llama");
  return searchFolder(platform::toPath(llamaDir), llamaDir);
}

std::string engine::modelPath() const { return platform::joinPath(dir, modelFile); }

void engine::refresh() {
  llamaBin = findLlama();
  bool model = modelPresent(modelPath(), nullptr);
  if (state == "downloading" || state == "starting" || state == "ready") return;
  if (!llamaBin.empty() && model) {
    state = "idle";
    err = "";
  } else if (state != "error") {
    state = "missing";
  }
}

json::Value engine::status() {
  std::lock_guard lock(mu);
  refresh();
  std::int64_t modelBytes = 0;
  modelPresent(modelPath(), &modelBytes);
  double idleMinutes = static_cast<double>(idle.count()) / 60e9;
  json::Map snapshot{
      {"activity", activityJson(recent())},
      {"dir", dir},
      {"error", err},
      {"idleMinutes", idleMinutes},
      {"loaded", cmd != nullptr},
      {"model", modelLabel},
      {"modelBytes", modelBytes},
      {"name", engineName},
      {"progress", json::Record{{"file", prog.File}, {"loaded", prog.Loaded}, {"total", prog.Total}}},
      {"state", state},
      {"threads", threads},
      {"version", engineVersion},
  };
  return snapshot;
}

void engine::setProg(const std::string& file, std::int64_t loaded, std::int64_t total) {
  std::lock_guard lock(mu);
  prog = progress{file, loaded, total};
}

std::unique_ptr<engine> newEngine() {
  auto e = std::make_unique<engine>();
  std::string cache = platform::userCacheDir();
  e->dir = cache.empty() ? std::string("OmbrixAI") : platform::joinPath(cache, "OmbrixAI");
  if (std::string fromEnv = config::dataDir(); !fromEnv.empty()) e->dir = fromEnv;
  e->idle = config::idleSpan();
  e->threads = threadsFor(platform::processorCount());
  std::error_code ec;
  fs::create_directories(platform::toPath(e->dir), ec);  // a failure shows up later, where it matters
  setLogDir(e->dir);
  e->refresh();
  return e;
}

}  // namespace ombrix
