// POST /unload through the real engine binary.
#include <nlohmann/json.hpp>

#include "supervisor/child_fixture.h"

namespace ombrix::testing {
namespace {

TEST(UnloadPortsTest, UnloadWithoutAChildAnswersTheSnapshotAndLogsNothing) {
  waitPortFree(8767);
  TempDir dir;
  // Four bytes stand in for the model, which is enough here because no child is launched to load
  // it.
  writeFile(dir.file(modelFile), "GGUF");
  EngineProcess engineProcess({"--background"},
                              {{"OMBRIX_AI_DIR", dir.path()}, {"OMBRIX_AI_LLAMA_BIN", OMBRIX_FAKE_LLAMA_BIN}});
  ASSERT_TRUE(engineProcess.waitHealthy());

  // The Origin is the engine's own address and port.
  Reply reply = httpRequest("POST", 8767, "/unload", {{"Origin", "http://127.0.0.1:8767"}});

  ASSERT_EQ(reply.status, 200) << reply.body;
  auto snapshot = nlohmann::json::parse(reply.body);
  EXPECT_EQ(snapshot["state"], "idle");
  EXPECT_EQ(snapshot["loaded"], false);
  EXPECT_EQ(snapshot["dir"], dir.path());
  // No child was held, so the reply must not carry the text that reports a freed model.
  EXPECT_EQ(reply.body.find("Modelo liberado"), std::string::npos) << reply.body;
  EXPECT_EQ(httpRequest("POST", 8767, "/quit", {}).status, 200);
  // Quitting with no child held must still end in exit code 0.
  EXPECT_EQ(engineProcess.waitExit(), 0);
}

}  // namespace
}  // namespace ombrix::testing
