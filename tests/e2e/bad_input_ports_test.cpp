// Hostile bodies and heads sent to the real engine: each gets a clear 4xx or 503, the
// child server never sees bytes that are not UTF-8, and the engine keeps serving.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/engine_fixture.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

class BadInputPortsTest : public FakeChildEngineTest {
 protected:
  void SetUp() override { startEngine({}, {"--background"}); }

  static Reply generate(const std::string& body) {
    return httpRequest("POST", 8767, "/generate", {{"Origin", "http://127.0.0.1:4176"}}, body, 60s);
  }
  static std::string errorOf(const Reply& reply) {
    auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
    return parsed.is_object() && parsed.contains("error") ? parsed["error"].get<std::string>() : "<" + reply.body + ">";
  }
  void expectServing(const std::string& after) {
    EXPECT_EQ(httpRequest("GET", 8767, "/health").status, 200) << "after " << after;
    EXPECT_TRUE(engine_->running()) << "after " << after;
  }
  std::string lastRecorded() const {
    size_t n = recordedCount();
    return n == 0 ? "" : recorded(n);
  }
};

TEST_F(BadInputPortsTest, BytesThatAreNotUtf8InEveryStringMemberAreReplacedBeforeTheChildSeesThem) {
  // In the mode they name no mode.
  Reply mode = generate("{\"mode\":\"fx\xff\",\"prompt\":\"x\"}");
  EXPECT_EQ(mode.status, 503);
  EXPECT_EQ(errorOf(mode), "modo no válido");
  EXPECT_TRUE(nlohmann::json::accept(mode.body)) << "the reply itself is valid JSON";

  // Everywhere else they become U+FFFD: in the prompt, in the context's names and texts,
  // and in members nobody reads.
  const std::string body =
      "{\"mode\":\"fx\",\"prompt\":\"a\xff"
      "b\xc0\x80"
      "c\xed\xa0\x80"
      "d\",\"\xfe\":\"\xfe\","
      "\"context\":{\"k\xfe\":\"v\xf4\x90\x80\x80\",\"list\":[\"\xe2\x80\"]}}";
  Reply reply = generate(body);
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::string sent = lastRecorded();
  ASSERT_TRUE(nlohmann::json::accept(sent)) << "the completion body is strict JSON in UTF-8: " << sent;
  std::string prompt = nlohmann::json::parse(sent).at("prompt");
  EXPECT_NE(prompt.find("a\xEF\xBF\xBD"
                        "b\xEF\xBF\xBD\xEF\xBF\xBD"
                        "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                        "d"),
            std::string::npos)
      << prompt;
  expectServing("bodies with bytes that are not UTF-8");
}

TEST_F(BadInputPortsTest, ContextNestedAsDeepAsTheBodyLimitAllowsIsRefusedAndTheEngineKeepsServing) {
  const std::string head = R"({"mode":"fx","prompt":"x","context":)";
  const size_t room = 65536 - head.size() - 1;
  auto nested = [&](const std::string& open, const std::string& inner, const std::string& close) {
    size_t levels = (room - inner.size()) / (open.size() + close.size());
    std::string ctx;
    for (size_t i = 0; i < levels; ++i) ctx += open;
    ctx += inner;
    for (size_t i = 0; i < levels; ++i) ctx += close;
    return head + ctx + "}";
  };
  const std::pair<const char*, std::string> refused[] = {
      {"arrays", nested("[", "1", "]")},
      {"objects", nested("{\"a\":", "null", "}")},
      {"mixed", nested("[{\"a\":", "0", "}]")},
      {"never closed", head + std::string(room, '[')},
  };
  for (const auto& [what, body] : refused) {
    ASSERT_LE(body.size(), 65536u) << what;
    Reply reply = generate(body);
    EXPECT_EQ(reply.status, 400) << what << ": " << reply.body;
    EXPECT_EQ(errorOf(reply), "petición no válida") << what;
    expectServing(what);
  }
  // As deep as the decoder accepts, the request is served end to end.
  std::string deepest = head + std::string(999, '[') + std::string(999, ']') + "}";
  Reply served = generate(deepest);
  EXPECT_EQ(served.status, 200) << served.body.substr(0, 200);
  expectServing("the deepest context accepted");
}

}  // namespace
}  // namespace ombrix::testing
