// The child server is no open door: it answers completions only to the engine, which
// holds a fresh secret per launched child that appears in no log, snapshot or listing.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/engine_fixture.h"
#include "support/test_process.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

std::string environOf(long pid, const std::string& name) {
  std::string all = readFile("/proc/" + std::to_string(pid) + "/environ");
  std::string prefix = name + "=";
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    if (all.compare(at, prefix.size(), prefix) == 0) return all.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return "";
}

long childPidOf(long parent) {
  auto children = childProcessesOf(parent);
  return children.empty() ? -1 : children.front();
}

using ChildKey = FakeChildEngineTest;

TEST_F(ChildKey, OnlyTheEngineCanAskTheChildForCompletions) {
#ifdef _WIN32
  GTEST_SKIP() << "reads the child's environment and command line from /proc; Windows keeps them in the "
                  "child's own memory";
#endif
  ASSERT_NO_FATAL_FAILURE(startEngine());
  EngineProcess& engine = *engine_;
  const std::vector<std::pair<std::string, std::string>> app = {{"Origin", "http://127.0.0.1:4176"}};

  auto first = httpRequest("POST", 8767, "/generate", app, R"({"mode":"sound","prompt":"bajo"})", 30s);
  ASSERT_EQ(first.status, 200) << first.body;
  long child = -1;
  ASSERT_TRUE(eventually([&] { return (child = childPidOf(engine.pid())) > 0; }));
  // Under the one name llama-server reads its key from: a key under any other name
  // leaves the real server open to everyone.
  std::string key = environOf(child, "LLAMA_API_KEY");
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(environOf(child, "LLAMA_ARG_API_KEY"), "");

  // A page or program that finds the child cannot use it; /health stays open.
  EXPECT_EQ(httpRequest("POST", 8768, "/completion", {}, R"({"prompt":"x"})").status, 401);
  EXPECT_EQ(httpRequest("POST", 8768, "/completion", {{"Authorization", "Bearer wrong"}}, R"({"prompt":"x"})").status,
            401);
  EXPECT_EQ(httpRequest("GET", 8768, "/health").status, 200);

  std::string cmdline = readFile("/proc/" + std::to_string(child) + "/cmdline");
  EXPECT_EQ(cmdline.find(key), std::string::npos);
  EXPECT_EQ(httpRequest("GET", 8767, "/health").body.find(key), std::string::npos);
  EXPECT_EQ(readFile(tmp.file("data/engine.log")).find(key), std::string::npos);
  EXPECT_EQ(engine.output().find(key), std::string::npos);

  // A new child gets a new secret.
  ASSERT_EQ(httpRequest("POST", 8767, "/unload", app).status, 200);
  waitPortFree(8768);
  ASSERT_EQ(httpRequest("POST", 8767, "/generate", app, R"({"mode":"master"})", 30s).status, 200);
  long next = -1;
  ASSERT_TRUE(eventually([&] { return (next = childPidOf(engine.pid())) > 0 && next != child; }));
  std::string nextKey = environOf(next, "LLAMA_API_KEY");
  EXPECT_EQ(nextKey.size(), 32u);
  EXPECT_NE(nextKey, key);
}

}  // namespace
}  // namespace ombrix::testing
