#pragma once
// The real engine binary with the fake llama-server as its child, over a fresh data
// folder that already holds the model, so the first generation launches the child at
// once. The fake writes every completion body it receives to records().
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace ombrix::testing {

class FakeChildEngineTest : public ::testing::Test {
 protected:
  // Waits for the fixed ports to be free (an earlier test's engine and child), starts the
  // engine with `args` and waits until it is healthy. `extra` adds settings or replaces
  // the standard ones.
  void startEngine(const std::map<std::string, std::string>& extra = {}, const std::vector<std::string>& args = {"-b"});

  // Asks a started engine to quit and expects a clean exit, the child gone with it.
  void TearDown() override;

  std::string records() const { return tmp.file("records"); }
  size_t recordedCount() const;
  // The k-th completion body the child received, counting from 1.
  std::string recorded(size_t k) const;
  std::string engineLog() const { return readFile(tmp.file("data/engine.log")); }

  // Settings for startEngine's `extra` that let the test steer the running child with
  // control() and read the facts it writes at start from tmp/child-info.
  std::map<std::string, std::string> steerableChild() const;
  // Replaces the child's control file in one step; the fake re-reads it on every request.
  void control(const std::string& lines);

  TempDir tmp;
  std::unique_ptr<EngineProcess> engine_;
};

}  // namespace ombrix::testing
