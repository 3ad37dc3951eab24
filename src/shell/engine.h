#pragma once
// The engine record: the one shared object of a running engine.
//
// Lock order, everywhere: genLock, then mu, then the activity log's lock (activityMu in
// activity_log.cpp). genLock is the only lock held across network calls; mu is held for
// short steps only (a state decision, a process launch, a progress report, a snapshot).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/json.h"
#include "common/version.h"
#include "platform/platform.h"

namespace ombrix {

inline constexpr const char* modelFile = "qwen2.5-1.5b-instruct-q4_k_m.gguf";
inline constexpr const char* engineName = "OMBRIX AI ENGINE";
inline constexpr const char* modelLabel = "Qwen2.5 1.5B Instruct · Q4_K_M";

// Download progress as the snapshot shows it.
struct progress {
  std::string File;
  std::int64_t Loaded = 0;
  std::int64_t Total = 0;
};

struct engine {
  // Guards state, err, prog, cmd, lastUse, llamaBin and childKey.
  std::mutex mu;
  // The data folder; set once by newEngine.
  std::string dir;
  // "idle", "missing", "downloading", "starting", "ready" or "error". The empty string
  // exists only inside one hold of mu and is always followed by refresh().
  std::string state;
  // The message of the last failed install; "" otherwise.
  std::string err;
  progress prog;
  // The llama-server child held by the engine, or null.
  platform::Child cmd;
  // The last generation activity; the zero time until the first generation.
  std::chrono::steady_clock::time_point lastUse{};
  // Time without generation activity after which a loaded model is unloaded.
  std::chrono::nanoseconds idle{std::chrono::seconds(300)};
  // Processor threads given to the child server.
  int threads = 2;
  // Lets one generation run at a time, from loading the model to the end of its reply.
  std::mutex genLock;
  // The server executable found by the last refresh; "" when none was found.
  std::string llamaBin;
  // The secret that the held child demands on /completion, fresh for every launch, so no
  // other local program or web page can use the child behind the engine's gate. Never
  // logged, shown or put on a command line. Guarded by mu.
  std::string childKey;
  // Counts the refreshes made under mu, so a snapshot that looked at the files without
  // holding mu can tell whether a refresh came in between.
  std::atomic<std::uint64_t> refreshes{0};

  // The server executable: OMBRIX_AI_LLAMA_BIN, or the first "llama-server" or
  // "llama-server.exe" below dir/llama (depth first, names in byte order; Windows ignores
  // their ASCII case, as it does for every file name); "" if none.
  std::string findLlama() const;
  // dir joined with modelFile.
  std::string modelPath() const;
  // Re-derives llamaBin and, unless downloading/starting/ready, "idle" or "missing".
  // The caller holds mu (or owns the record alone).
  void refresh();
  // The status snapshot that /health, /install and /unload send. Takes mu.
  json::Value status();
  // Stores download progress. Takes mu.
  void setProg(const std::string& file, std::int64_t loaded, std::int64_t total);
};

// Threads for the child: half the processors, at least 2 and at most 6.
int threadsFor(int processors);

// Builds the engine record from the environment and the data folder. The data folder is
// created (failures ignored) and becomes the folder of engine.log.
std::unique_ptr<engine> newEngine();

}  // namespace ombrix
