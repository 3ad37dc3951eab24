// Hostile or broken requests against the real engine: each gets a clear refusal, nothing
// reaches the child that should not, and the engine goes on serving.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell/engine.h"
#include "support/raw_connection.h"
#include "support/test_support.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::pair<std::string, std::string>> kApp = {{"Origin", "http://127.0.0.1:4176"},
                                                              {"Content-Type", "application/json"}};

class HostileInputPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    waitPortFree(8767);
    waitPortFree(8768);
    writeFile(tmp.file("data/") + modelFile, "gguf");
    std::filesystem::create_directories(records());
    engine_ = std::make_unique<EngineProcess>(
        std::vector<std::string>{"-b"},
        std::map<std::string, std::string>{{"OMBRIX_AI_DIR", tmp.file("data")},
                                           {"OMBRIX_AI_LLAMA_BIN", OMBRIX_FAKE_LLAMA_BIN},
                                           {"FAKE_LLAMA_RECORD_DIR", records()}});
    ASSERT_TRUE(engine_->waitHealthy());
  }
  void TearDown() override {
    EXPECT_TRUE(engine_->running());
    EXPECT_EQ(httpRequest("GET", 8767, "/health").status, 200);
    httpRequest("POST", 8767, "/quit");
    EXPECT_EQ(engine_->waitExit(), 0);
    waitPortFree(8768);
  }

  std::string records() const { return tmp.file("records"); }
  size_t recordedCount() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(records()), {}));
  }
  // The completion body the child received last, parsed (it must be valid UTF-8 JSON).
  nlohmann::json lastCompletion() const {
    return nlohmann::json::parse(readFile(records() + "/completion-" + std::to_string(recordedCount()) + ".json"));
  }

  static Reply generate(const std::string& body) { return httpRequest("POST", 8767, "/generate", kApp, body, 60s); }
  static std::string errorOf(const Reply& r) { return nlohmann::json::parse(r.body).at("error"); }

  TempDir tmp;
  std::unique_ptr<EngineProcess> engine_;
};

TEST_F(HostileInputPorts, OversizedOrMalformedHeadsAreRefusedClearly) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"a 200 KiB header", "GET /health HTTP/1.1\r\nHost: 127.0.0.1:8767\r\nX-Big: " + std::string(200 * 1024, 'a') + "\r\n\r\n", 431},
      {"a 20 KiB target", "GET /health?" + std::string(20000, 'q') + " HTTP/1.1\r\nHost: 127.0.0.1:8767\r\n\r\n", 414},
      {"a negative length", "POST /generate HTTP/1.1\r\nHost: 127.0.0.1:8767\r\nContent-Length: -1\r\n\r\n{}", 400},
      {"a method that does not exist", "BREW /health HTTP/1.1\r\nHost: 127.0.0.1:8767\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RawConnection conn(8767);
    conn.send(c.request);
    EXPECT_EQ(conn.readReply(10s).status, c.status) << c.name;
    EXPECT_TRUE(conn.waitClosed(5s)) << c.name;
  }
}

TEST_F(HostileInputPorts, BodiesBeyond64KiBAreRefusedWithoutReachingTheChild) {
  std::string big = R"({"mode":"sound","prompt":")" + std::string(70 * 1024, 'a') + R"("})";
  Reply plain = generate(big);
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(errorOf(plain), "petición no válida");

  // The same in chunks, and a body of 8 MiB that the engine never reads whole.
  std::string chunked;
  for (size_t at = 0; at < big.size(); at += 1000) {
    std::string piece = big.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunked += size + std::string("\r\n") + piece + "\r\n";
  }
  RawConnection c(8767);
  c.send(rawRequest("POST", 8767, "/generate", {{"Origin", "http://127.0.0.1:4176"}, {"Transfer-Encoding", "chunked"}}) +
         chunked + "0\r\n\r\n");
  Reply viaChunks = c.readReply(10s);
  EXPECT_EQ(viaChunks.status, 400);
  Reply huge = generate(R"({"mode":"sound","context":")" + std::string(8 << 20, 'c') + R"("})");
  EXPECT_EQ(huge.status, 400);

  // Routes that take no body answer as usual whatever is posted to them.
  Reply unload = httpRequest("POST", 8767, "/unload", kApp, std::string(1 << 20, 'u'));
  EXPECT_EQ(unload.status, 200);
  EXPECT_EQ(recordedCount(), 0u);
}

TEST_F(HostileInputPorts, InvalidUtf8InEveryStringMemberNeverReachesTheChildRaw) {
  const std::string bad = "\xff\xfe\xc3(\xed\xa0\x80";  // stray bytes, a cut sequence, a surrogate
  struct Case {
    const char* where;
    std::string body;
    int status;
  } cases[] = {
      {"mode", R"({"mode":"sound)" + bad + R"("})", 503},
      {"a member name", R"({"mo)" + bad + R"(de":"sound"})", 503},
      {"prompt", R"({"mode":"sound","prompt":"bajo )" + bad + R"("})", 200},
      {"a context string", R"({"mode":"master","context":{"pista":")" + bad + R"("}})", 200},
      {"a context member name", R"({"mode":"fx","context":{")" + bad + R"(":1}})", 200},
      {"a string in a context list", R"({"mode":"fx","context":[1,")" + bad + R"("]})", 200},
  };
  size_t completions = 0;
  for (const auto& c : cases) {
    Reply reply = generate(c.body);
    EXPECT_EQ(reply.status, c.status) << c.where << ": " << reply.body;
    if (c.status == 503) {
      EXPECT_EQ(errorOf(reply), "modo no válido") << c.where;
      continue;
    }
    ASSERT_EQ(recordedCount(), ++completions) << c.where;
    // The child gets valid UTF-8, each bad byte written as \ufffd.
    std::string prompt = lastCompletion().at("prompt");
    EXPECT_NE(prompt.find("\xEF\xBF\xBD"), std::string::npos) << c.where;
    EXPECT_EQ(prompt.find("\xff"), std::string::npos) << c.where;
  }
}

TEST_F(HostileInputPorts, ContextNestedAsDeepAsTheBodyAllowsIsRefused) {
  auto nested = [](size_t depth, const std::string& open, const std::string& close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += "1";
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  const std::string head = R"({"mode":"sound","context":)";
  size_t arrays = (65536 - head.size() - 2) / 2;
  size_t objects = (65536 - head.size() - 2) / 6;
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"arrays", head + nested(arrays, "[", "]") + "}"},
      {"objects", head + nested(objects, R"({"a":)", "}") + "}"},
      {"unclosed arrays", head + std::string(65000, '[')},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.body.size(), 65536u) << c.name;
    Reply reply = generate(c.body);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(errorOf(reply), "petición no válida") << c.name;
  }
  EXPECT_EQ(recordedCount(), 0u);
  // A context of reasonable depth still goes through.
  Reply fine = generate(head + nested(200, "[", "]") + "}");
  EXPECT_EQ(fine.status, 200) << fine.body;
}

}  // namespace
}  // namespace ombrix::testing
