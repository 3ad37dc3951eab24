// A generation through the engine's own child server, as the engine wires it, for a
// record whose child port is not the product's: the supervisor launches the fake
// llama-server onto that port, and the prompt reaches it there.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/ports.h"
#include "generation/generate.h"
#include "supervisor/child_fixture.h"
#include "supervisor/lifecycle.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

class LaunchedChildTest : public ChildTest {};

TEST_F(LaunchedChildTest, AGenerationLaunchesTheChildOnTheRecordsPortAndIsAnsweredThere) {
  ASSERT_NE(port, ombrix::childPort);
  std::filesystem::create_directories(tmp.file("records"));
  setEnv("FAKE_LLAMA_RECORD_DIR", tmp.file("records"));
  setEnv("FAKE_LLAMA_INFO", tmp.file("info"));
  setEnv("FAKE_LLAMA_CONTENT", R"({"mod":2})");
  setEnv("OMBRIX_AI_LOAD_SECONDS", "10");  // a regression fails here instead of waiting 120 s
  engine& e = makeEngine();

  GenerateAnswer answer =
      generation::answerGenerate(e, R"({"mode":"sound","prompt":"bajo"})", generation::engineChild(e));

  ASSERT_TRUE(answer.text.succeeded()) << answer.text.text();
  EXPECT_EQ(answer.text.value(), R"({"mod":2})");
  ChildInfo info = readChildInfo(tmp.file("info"));
  EXPECT_EQ(info.facts["pid"], std::to_string(childPid(e)));  // the one the supervisor holds
  ASSERT_GE(info.args.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(info.args.end() - 2, info.args.end()),
            (std::vector<std::string>{"--port", std::to_string(port)}));
  EXPECT_NE(readFile(tmp.file("records/completion-1.json")).find("bajo"), std::string::npos);
  EXPECT_EQ(httpRequest("GET", port, "/health").status, 200);

  long pid = childPid(e);
  stop(e);
  EXPECT_TRUE(eventually([&] { return reaped(pid); }, 3s));
  waitPortFree(port);
}

}  // namespace
}  // namespace ombrix::testing
