// Hostile or broken requests against the real engine: each gets a clear refusal, nothing
// reaches the child that should not, and the engine goes on serving. (Bytes that are not
// UTF-8 and deep nesting: bad_input_ports_test.cpp.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/engine_fixture.h"
#include "support/raw_connection.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::pair<std::string, std::string>> kApp = {{"Origin", "http://127.0.0.1:4176"},
                                                               {"Content-Type", "application/json"}};

class HostileInputPorts : public FakeChildEngineTest {
 protected:
  void SetUp() override { startEngine(); }
  // Whatever the test sent, the engine is still there and serving.
  void TearDown() override {
    EXPECT_TRUE(engine_->running());
    EXPECT_EQ(httpRequest("GET", 8767, "/health").status, 200);
    FakeChildEngineTest::TearDown();
  }

  static Reply generate(const std::string& body) { return httpRequest("POST", 8767, "/generate", kApp, body, 60s); }
  static std::string errorOf(const Reply& r) { return nlohmann::json::parse(r.body).at("error"); }
};

TEST_F(HostileInputPorts, OversizedOrMalformedHeadsAreRefusedClearly) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"a 200 KiB header",
       "GET /health HTTP/1.1\r\nHost: 127.0.0.1:8767\r\nX-Big: " + std::string(200 * 1024, 'a') + "\r\n\r\n", 431},
      {"a 20 KiB target", "GET /health?" + std::string(20000, 'q') + " HTTP/1.1\r\nHost: 127.0.0.1:8767\r\n\r\n", 414},
      {"a negative length", "POST /generate HTTP/1.1\r\nHost: 127.0.0.1:8767\r\nContent-Length: -1\r\n\r\n{}", 400},
      {"a header name with a blank before its colon",
       "POST /generate HTTP/1.1\r\nHost: 127.0.0.1:8767\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RawConnection conn(8767);
    conn.send(c.request);
    EXPECT_EQ(conn.readReply(10s).status, c.status) << c.name;
    EXPECT_TRUE(conn.waitClosed(5s)) << c.name;
  }
}

// The error of a reply too large to read quotes what the child sent; what reaches the
// caller, the snapshot and the log stays a few hundred bytes.
using OversizedChildReplyPorts = FakeChildEngineTest;

TEST_F(OversizedChildReplyPorts, AChildReplyOverOneMebibyteGivesAShortError) {
  startEngine({{"FAKE_LLAMA_REPLY", "oversized"}});
  Reply reply = httpRequest("POST", 8767, "/generate", kApp, R"({"mode":"sound"})", 60s);
  EXPECT_EQ(reply.status, 503);
  EXPECT_LT(reply.body.size(), 400u) << reply.body.substr(0, 400);
  EXPECT_FALSE(nlohmann::json::parse(reply.body).at("error").get<std::string>().empty());
  EXPECT_EQ(engineLog().find(std::string(1000, 'x')), std::string::npos);
  EXPECT_LT(httpRequest("GET", 8767, "/health").body.size(), 20000u);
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
  c.send(
      rawRequest("POST", 8767, "/generate", {{"Origin", "http://127.0.0.1:4176"}, {"Transfer-Encoding", "chunked"}}) +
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

}  // namespace
}  // namespace ombrix::testing
