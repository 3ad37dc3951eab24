#include "shell/engine.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ratio>
#include <system_error>
#include <vector>

#include "common/version.h"
#include "shell/activity_log.h"
#include "shell/config.h"
#include "shell/model_file.h"

namespace ombrix {
namespace fs = std::filesystem;

namespace {

struct FolderEntry {
  std::string name;
  bool folder = false;
};

// The folder's entries sorted by the bytes of their names; none when it cannot be read.
std::vector<FolderEntry> sortedEntries(const fs::path& folder) {
  std::error_code ec;
  std::vector<FolderEntry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // The entry's type as the listing gave it (no metadata read); a link is never a folder.
    std::error_code sec;
    bool isFolder = !it->is_symlink(sec) && it->is_directory(sec);
    entries.push_back({platform::fromPath(it->path().filename()), isFolder});
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

// Depth first, entries of each folder in byte order of their names, a sub-folder's
// contents right after the sub-folder. Unreadable folders are skipped silently.
// /health runs this on every poll, so names are compared as plain strings and
// a path is only built for what is descended into or found.
std::string searchFolder(const fs::path& folder, const std::string& shownAs) {
  for (const auto& entry : sortedEntries(folder)) {
    if (!entry.folder && !platform::isLlamaServerFileName(entry.name)) continue;
    // An entry name is one clean component, so appending it keeps the path clean.
    std::string path = shownAs + platform::pathSeparator() + entry.name;
    if (!entry.folder) return path;
    std::string found = searchFolder(folder / platform::toPath(entry.name), path);
    if (!found.empty()) return found;
  }
  return "";
}

}  // namespace

int threadsFor(int processors) { return std::clamp(processors / 2, 2, 6); }

std::string findLlamaBelow(const std::string& folder) { return searchFolder(platform::toPath(folder), folder); }

std::string engine::findLlama() const {
  std::string fromEnv = config::llamaBin();
  if (!fromEnv.empty()) return fromEnv;
  return findLlamaBelow(platform::joinPath(dir, "llama"));
}

std::string engine::modelPath() const { return platform::joinPath(dir, modelFile); }

namespace {

FilesSeen lookAtFiles(const engine& e) {
  FilesSeen seen;
  seen.llamaBin = e.findLlama();
  ModelFile model = lookAtModel(e.modelPath());
  seen.modelThere = model.installed;
  seen.modelBytes = model.bytes;
  return seen;
}

// Seconds to one decimal, as the panel shows them ("2,4 s"); 0 for none.
double tenthsOfSeconds(std::optional<GenerationTimes::Clock::duration> span) {
  if (!span) return 0;
  auto tenths = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::deci>>(*span);
  return static_cast<double>(tenths.count()) / 10;
}

}  // namespace

StateSeen engine::refresh() {
  StateSeen seen;
  // An install that ends while the files are being looked at has changed them: look
  // again, so a snapshot never shows the files from before with the outcome from after.
  // The install's facts are read after the look they are paired with. Installs end
  // minutes apart, so the second look is the last in practice; the bound only keeps a
  // pathological stream of endings from holding a poller.
  std::uint64_t before = installer.facts().endings;
  for (int look = 0; look < 8; ++look) {
    seen.files = lookAtFiles(*this);
    seen.install = installer.facts();
    if (seen.install.endings == before) break;
    before = seen.install.endings;
  }
  if (seen.install.phase == InstallPhase::failed && seen.files.installed()) {
    installer.forgetFailure(seen.install.endings);
    seen.install = installer.facts();
  }
  seen.child = child.phase();
  seen.state = composeState(seen.install.phase, seen.child, seen.files.installed());
  return seen;
}

json::Value engine::status() {
  StateSeen seen = refresh();
  const progress& prog = seen.install.prog;
  GenerationTimes::Facts timing = generations.facts(GenerationTimes::Clock::now());
  return json::Map{
      {"activity", activityJson(recent())},
      {"dir", dir},
      {"error", seen.install.err},
      {"generating", timing.running.has_value()},
      {"generatingSeconds", tenthsOfSeconds(timing.running)},
      {"idleMinutes", static_cast<double>(idle.count()) / 60e9},
      {"lastAnswerSeconds", tenthsOfSeconds(timing.last)},
      {"loaded", seen.child != ChildPhase::none},
      {"model", modelLabel},
      {"modelBytes", seen.files.modelBytes},
      {"name", engineName},
      {"progress", json::Record{{"file", prog.File}, {"loaded", prog.Loaded}, {"total", prog.Total}}},
      {"state", stateName(seen.state)},
      {"threads", threads},
      {"version", engineVersion},
  };
}

void engine::setProg(const std::string& file, std::int64_t loaded, std::int64_t total) {
  installer.setProgress(progress{file, loaded, total});
}

std::unique_ptr<engine> newEngine() {
  auto e = std::make_unique<engine>();
  std::string cache = platform::userCacheDir();
  e->dir = cache.empty() ? std::string("OmbrixAI") : platform::joinPath(cache, "OmbrixAI");
  if (std::string fromEnv = config::dataDir(); !fromEnv.empty()) e->dir = fromEnv;
  e->threads = threadsFor(platform::processorCount());
  std::error_code ec;
  fs::create_directories(platform::toPath(e->dir), ec);  // a failure shows up later, where it matters
  setLogDir(e->dir);
  e->idle = config::idleSpan();  // after the log has its folder: a bad value is told in engine.log too
  return e;
}

}  // namespace ombrix
