#pragma once
// Shared set-up of the child-server tests: an installed engine record whose server is the
// fake llama-server, listening on a free port of the test's own, environment settings
// that are undone after each test, and ways to look at the children from outside.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/activity_log.h"
#include "shell/engine.h"
#include "supervisor/lifecycle.h"
#include "support/env_override.h"
#include "support/test_support.h"

namespace ombrix::testing {

// True once the process is reaped: no entry is left, not even a zombie (Windows: ended).
inline bool reaped(long pid) { return processGone(pid); }

inline bool logged(const std::string& shown) {
  for (const auto& line : recent()) {
    if (line.Msg == shown) return true;
  }
  return false;
}

// The idle watcher's unload, and the one asked for (POST /unload, shutdown, load limit).
inline const char* const unloadLine = "Modelo liberado de la memoria (sin uso).";
inline const char* const askedUnloadLine = "Modelo liberado de la memoria.";
inline const char* const loadingLine = "Cargando el modelo en memoria…";

// The facts the fake writes at start (FAKE_LLAMA_INFO): first word -> rest of the line;
// "arg" lines are collected in order.
struct ChildInfo {
  std::map<std::string, std::string> facts;
  std::vector<std::string> args;
};

inline ChildInfo readChildInfo(const std::string& path) {
  ChildInfo info;
  std::istringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    std::string key = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "arg")
      info.args.push_back(rest);
    else
      info.facts[key] = rest;
  }
  return info;
}

class ChildTest : public ::testing::Test {
 protected:
  ~ChildTest() override {
    while (!env_.empty()) env_.pop_back();  // newest first, so the oldest value comes back
  }
  void SetUp() override { clearActivityForTests(); }

  void setEnv(const std::string& name, const std::optional<std::string>& value) {
    env_.push_back(std::make_unique<EnvOverride>(name, value));
  }

  // A fresh engine record over data folder `folder` (below the test's temp folder) that
  // holds a model file when `withModel`, with the fake as its server and `port` as its
  // child's. Waiter tasks keep a reference to the record, so, as in the engine, it is
  // never destroyed.
  engine& makeEngine(const std::string& folder = "data", bool withModel = true,
                     const std::string& server = OMBRIX_FAKE_LLAMA_BIN) {
    std::string dir = tmp.file(folder);
    std::filesystem::create_directories(dir);
    if (withModel) writeFile(dir + "/" + modelFile, "GGUF");
    setEnv("OMBRIX_AI_DIR", dir);
    setEnv("OMBRIX_AI_LLAMA_BIN", server);
    // Kept reachable from a global that is never destroyed, so the leak checker does not
    // count the records.
    static auto* kept = new std::vector<engine*>();
    kept->push_back(newEngine().release());
    kept->back()->childPort = port;
    clearActivityForTests();
    return *kept->back();
  }

  static bool hasChild(engine& e) { return e.child.current() != nullptr; }
  static std::string stateOf(engine& e) { return std::string(stateName(e.refresh().state)); }
  static long childPid(engine& e) { return platform::childId(e.child.current()); }
  // Puts `child` into the engine's slot as a launch would, then as its readiness would.
  static void holdChild(engine& e, const platform::Child& child, ChildPhase phase) {
    MutexLock generation(e.child.genLock);
    e.child.hold(child, "test-key");
    if (phase == ChildPhase::ready) (void)e.child.markReady(child);
  }
  // start as generate calls it.
  static Status startHoldingGenLock(engine& e) {
    MutexLock generation(e.child.genLock);
    return start(e);
  }
  // The engine's install in `phase`, as a running or failed install task leaves it.
  static void putInstall(engine& e, InstallPhase phase, const std::string& err = "sin red") {
    if (phase == InstallPhase::none) return;
    ASSERT_TRUE(e.installer.begin());
    if (phase == InstallPhase::failed) e.installer.fail(err);
  }

  TempDir tmp;
  // The child's port of every record this test makes, as all the product's share one.
  const std::uint16_t port = freeLoopbackPort();

 private:
  std::vector<std::unique_ptr<EnvOverride>> env_;
};

}  // namespace ombrix::testing
