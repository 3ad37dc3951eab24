#pragma once
// The engine record: the one shared object of a running engine. It owns no lock of its
// own: its settings are fixed before it is shared, and its changing parts belong to two
// owners, the held child (ChildSlot) and the install task (InstallTask). The visible
// state is composed from both by the table in engine_state.h.
//
// Lock order, everywhere: child.genLock, then one owner's lock at a time, then one of the
// activity log's locks (activity_log.h); each lock declares the ones after it, so the
// compiler checks the order. genLock is the only lock held across network calls; the
// owners' locks are held for single steps only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/json.h"
#include "common/ports.h"
#include "common/version.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "shell/child_slot.h"
#include "shell/engine_state.h"
#include "shell/generation_times.h"
#include "shell/install_task.h"

namespace ombrix {

inline constexpr const char* modelFile = "qwen2.5-1.5b-instruct-q4_k_m.gguf";
inline constexpr const char* engineName = "OMBRIX AI ENGINE";
inline constexpr const char* modelLabel = "Qwen2.5 1.5B Instruct · Q4_K_M";

// What the data folder holds, as one look at it found it.
struct FilesSeen {
  std::string llamaBin;  // the server executable; "" when none was found
  bool modelThere = false;
  std::int64_t modelBytes = 0;  // the model's size when it is a regular file, else 0

  bool installed() const { return !llamaBin.empty() && modelThere; }
};

// The state as one refresh composed it, with what it was composed from.
struct StateSeen {
  EngineState state = EngineState::missing;
  FilesSeen files;
  InstallTask::Facts install;
  ChildPhase child = ChildPhase::none;
};

// The first "llama-server" or "llama-server.exe" below `folder`, searched as findLlama
// searches dir/llama; "" if none.
std::string findLlamaBelow(const std::string& folder);

struct engine {
  // Set once by newEngine, before the record is shared; read freely afterwards.
  std::string dir;                                           // the data folder
  std::chrono::nanoseconds idle{std::chrono::seconds(300)};  // unload after this long unused
  int threads = 2;                                           // processor threads for the child
  // What the install writes the data folder through; tests put faults in its way.
  platform::Files* files = &platform::systemFiles();
  // Where the child listens: the product's port; a test sets a free one, so tests that
  // launch children need not take turns on it.
  std::uint16_t childPort = ombrix::childPort;

  // The two machines, each with its own lock and invariants (see their headers).
  ChildSlot child;
  InstallTask installer;
  // How long the running generation and the last answer took, for the panel.
  GenerationTimes generations;

  // The server executable: OMBRIX_AI_LLAMA_BIN, or the first "llama-server" or
  // "llama-server.exe" below dir/llama (depth first, names in byte order; Windows ignores
  // their ASCII case, as it does for every file name); "" if none.
  std::string findLlama() const;
  // dir joined with modelFile.
  std::string modelPath() const;
  // Looks at the data folder and composes the state from it and the two machines. An
  // install failure that the files make moot is forgotten here. Takes no lock across the
  // look at the files, so pollers never queue behind each other's system calls.
  StateSeen refresh();
  // The status snapshot that /health, /install and /unload send.
  json::Value status();
  // Stores download progress.
  void setProg(const std::string& file, std::int64_t loaded, std::int64_t total);
};

// Threads for the child: half the processors, at least 2 and at most 6.
int threadsFor(int processors);

// Builds the engine record from the environment and the data folder. The data folder is
// created (failures ignored) and becomes the folder of engine.log.
std::unique_ptr<engine> newEngine();

}  // namespace ombrix
