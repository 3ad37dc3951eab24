/*
 * Runs the engine binary against a fake child for one test. startEngine prepares the data folder
 * and the records folder before launching, and TearDown shuts the engine down over HTTP. In
 * between, the test and the child communicate through files under tmp: completion bodies come out,
 * control lines go in.
 */
#include "support/engine_fixture.h"

#include <filesystem>

#include "shell/engine.h"

namespace ombrix::testing {

void FakeChildEngineTest::startEngine(const std::map<std::string, std::string>& extra,
                                      const std::vector<std::string>& args) {
  waitPortFree(8767);
  waitPortFree(8768);
  writeFile(tmp.file("data/") + modelFile, "GGUF");
  std::filesystem::create_directories(records());
  std::map<std::string, std::string> env = {{"OMBRIX_AI_DIR", tmp.file("data")},
                                            {"OMBRIX_AI_LLAMA_BIN", OMBRIX_FAKE_LLAMA_BIN},
                                            {"FAKE_LLAMA_RECORD_DIR", records()}};
  // Applied last, so a name that is also in the standard settings takes the value from extra.
  for (const auto& [name, value] : extra) env[name] = value;
  engine_ = std::make_unique<EngineProcess>(args, env);
  ASSERT_TRUE(engine_->waitHealthy());
}

void FakeChildEngineTest::TearDown() {
  // A test that never called startEngine has nothing to stop.
  if (!engine_) return;
  httpRequest("POST", 8767, "/quit");
  EXPECT_EQ(engine_->waitExit(), 0);
  waitPortFree(8768);
}

size_t FakeChildEngineTest::recordedCount() const {
  // Counts every entry in the folder. The folder must exist, since directory_iterator throws
  // otherwise; startEngine creates it.
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(records()), {}));
}

std::string FakeChildEngineTest::recorded(size_t k) const {
  return readFile(records() + "/completion-" + std::to_string(k) + ".json");
}

std::map<std::string, std::string> FakeChildEngineTest::steerableChild() const {
  return {{"FAKE_LLAMA_CONTROL", tmp.file("control")}, {"FAKE_LLAMA_INFO", tmp.file("child-info")}};
}

void FakeChildEngineTest::control(const std::string& lines) {
  // The lines are written under another name and then renamed, so the child does not read a
  // half-written control file.
  writeFile(tmp.file("control.tmp"), lines);
  std::filesystem::rename(tmp.file("control.tmp"), tmp.file("control"));
}

}  // namespace ombrix::testing
