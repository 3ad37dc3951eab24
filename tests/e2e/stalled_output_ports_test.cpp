// The engine's standard output is a pipe that nobody reads: a terminal paused with
// Ctrl+S, a launcher that never drains. Lines that cannot go out are dropped; requests,
// engine.log and the exit never wait for the reader.
#include <gtest/gtest.h>

#include "support/test_process.h"
#include "support/test_support.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

TEST(StalledOutput, RequestsAndTheExitNeverWaitForAReaderThatDoesNotRead) {
  waitPortFree(8767);
  waitPortFree(8768);
  TempDir tmp;
  writeFile(tmp.file("data/qwen2.5-1.5b-instruct-q4_k_m.gguf"), "gguf");
  // A server that cannot start: every generation fails at once with one log line.
  EngineProcess engine({"-b"},
                       {{"OMBRIX_AI_DIR", tmp.file("data")}, {"OMBRIX_AI_LLAMA_BIN", tmp.file("absent/llama-server")}},
                       OutputTo::unreadPipe);
  ASSERT_TRUE(engine.waitHealthy());

  // Each line is about 90 bytes: the 4 KiB pipe is full after some 50 requests, and a
  // request that waited on it would miss its 10 s reply limit.
  const int requests = 300;
  for (int i = 0; i < requests; ++i) {
    Reply r = httpRequest("POST", 8767, "/generate", {{"Origin", "http://127.0.0.1:4176"}}, R"({"mode":"fx"})", 10s);
    ASSERT_EQ(r.status, 503) << "request " << i << ": " << r.body;
  }

  std::string log = readFile(tmp.file("data/engine.log"));
  EXPECT_EQ(occurrences(log, "x ERROR: no se pudo iniciar el motor"), static_cast<size_t>(requests));

  EXPECT_EQ(httpRequest("POST", 8767, "/quit").status, 200);
  EXPECT_EQ(engine.waitExit(5s), 0);
}

}  // namespace
}  // namespace ombrix::testing
