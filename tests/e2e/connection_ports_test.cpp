// The real engine's connections as a client sees them: a reply that announces keep-alive
// leaves its connection usable, and a request whose body never arrives whole is never
// acted on.
#include <gtest/gtest.h>

#include "support/engine_fixture.h"
#include "support/raw_connection.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

class ConnectionPorts : public FakeChildEngineTest {};

// POST /unload never reads its body; the panel sends "{}" all the same.
TEST_F(ConnectionPorts, AConnectionStaysUsableAfterARequestWhoseBodyWasNotRead) {
  startEngine();
  RawConnection c(8767);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(c.send(rawRequest("POST", 8767, "/unload", {}, "{}"))) << i;
    Reply unload = c.readReply(10s);
    ASSERT_EQ(unload.status, 200) << i;
    EXPECT_EQ(unload.headers.count("connection"), 0u) << i;
    ASSERT_TRUE(c.send(rawRequest("GET", 8767, "/health"))) << i;
    EXPECT_EQ(c.readReply(10s).status, 200) << i;
  }
}

TEST_F(ConnectionPorts, AGenerationWhoseBodyIsCutShortNeverReachesTheChild) {
  startEngine();
  const std::string head = "POST /generate HTTP/1.1\r\nHost: 127.0.0.1:8767\r\nOrigin: http://127.0.0.1:4176\r\n";
  // A whole request in itself, the first 29 bytes of a longer body.
  const std::string start = R"({"mode":"sound","prompt":"a"})";
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"length 400", head + "Content-Length: 400\r\n\r\n" + start},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n190\r\n" + start},
  };
  for (const auto& c : cases) {
    RawConnection conn(8767);
    ASSERT_TRUE(conn.send(c.request)) << c.name;
    conn.halfClose();
    Reply reply = conn.readReply(10s);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.body, "{\"error\":\"petición no válida\"}\n") << c.name;
    EXPECT_TRUE(conn.waitClosed(5s)) << c.name;
  }
  EXPECT_EQ(recordedCount(), 0u);
  // The same generation, whole, does reach it.
  EXPECT_EQ(httpRequest("POST", 8767, "/generate", appOrigin, start, 30s).status, 200);
  EXPECT_EQ(recordedCount(), 1u);
}

}  // namespace
}  // namespace ombrix::testing
