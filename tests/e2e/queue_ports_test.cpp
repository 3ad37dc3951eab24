// The real engine with a slow fake child under more generations than it can run: the
// waiting line stays bounded, so the panel, /health and --stop always get through, and
// generations whose clients have left are dropped instead of run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "support/engine_fixture.h"
#include "support/raw_connection.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

const std::vector<std::pair<std::string, std::string>> kAppOrigin = {{"Origin", "http://127.0.0.1:4176"},
                                                                     {"Content-Type", "application/json"}};
const std::string cancelledLine = "generación cancelada: el cliente se fue";

std::string generateRequest(const std::string& prompt) {
  return rawRequest("POST", 8767, "/generate", kAppOrigin, R"({"mode":"sound","prompt":")" + prompt + R"("})");
}

// How long GET /health takes to answer 200, asking again while it is refused; `limit`
// when it never does.
milliseconds timeToHealth(milliseconds limit) {
  auto asked = Clock::now();
  while (Clock::now() - asked < limit) {
    auto left = limit - duration_cast<milliseconds>(Clock::now() - asked);
    if (httpRequest("GET", 8767, "/health", {}, "", left).status == 200) {
      return duration_cast<milliseconds>(Clock::now() - asked);
    }
    std::this_thread::sleep_for(20ms);
  }
  return limit;
}

class QueuePorts : public FakeChildEngineTest {
 protected:
  std::map<std::string, std::string> slowChild(int delayMs) {
    auto settings = steerableChild();
    settings["FAKE_LLAMA_REPLY_DELAY_MS"] = std::to_string(delayMs);
    settings["FAKE_LLAMA_LEFT_LOG"] = tmp.file("left.log");
    return settings;
  }
  std::string leftLog() const { return fileExists(tmp.file("left.log")) ? readFile(tmp.file("left.log")) : ""; }
};

TEST_F(QueuePorts, AFloodOfGenerationsLeavesHealthAndStopThrough) {
  constexpr int flood = 300;
  // Each completion takes 30 s: /health behind one would be plainly late.
  startEngine(slowChild(30000));
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (int i = 0; i < flood; ++i) {
    conns.push_back(std::make_unique<RawConnection>(8767));
    conns.back()->send(generateRequest("ola " + std::to_string(i)));
  }
  milliseconds duringFlood = timeToHealth(30s);

  // Beyond the line's places, generations are refused at once with a reason. The replies
  // are collected until the refusals are all in (on a busy machine the last ones take a
  // moment), while the generations that got a place keep waiting for the child.
  constexpr int leastRefused = flood - 33 - 10;  // 32 wait and one runs; a few may find a freed place
  int refused = 0, answered = 0;
  std::vector<bool> replied(conns.size(), false);
  for (auto until = Clock::now() + 20s; refused < leastRefused && Clock::now() < until;) {
    for (size_t i = 0; i < conns.size(); ++i) {
      if (replied[i]) continue;
      Reply r = conns[i]->readReply(1ms);
      if (r.status == 0) continue;
      replied[i] = true;
      ++answered;
      if (r.status == 503 && r.body == "{\"error\":\"hay demasiadas peticiones en espera\"}\n") ++refused;
    }
  }
  EXPECT_GE(refused, leastRefused);
  EXPECT_LE(refused, flood - 33);

  // The clients leave with generations still waiting; what they asked for is dropped.
  conns.clear();
  milliseconds afterLeaving = timeToHealth(30s);
  std::printf(
      "/health under %d queued generations: %lld ms; after the clients left: %lld ms (%d answered at once)\n", flood,
      static_cast<long long>(duringFlood.count()), static_cast<long long>(afterLeaving.count()), answered);
  // Generous for a busy machine; the old engine let /health in only once the first
  // completion was over.
  EXPECT_LT(duringFlood, 10s);
  EXPECT_LT(afterLeaving, 10s);

  EngineProcess stopper({"--stop"}, {{"OMBRIX_AI_DIR", tmp.file("data")}});
  EXPECT_EQ(stopper.waitExit(6s), 0);
  EXPECT_EQ(engine_->waitExit(5s), 0);
}

TEST_F(QueuePorts, GenerationsWhoseClientsLeftWhileQueuedNeverReachTheChild) {
  constexpr int delayMs = 1500;
  startEngine(slowChild(delayMs));
  RawConnection first(8767);
  first.send(generateRequest("primera"));
  ASSERT_TRUE(eventually([&] { return recordedCount() == 1; }));  // it runs; the rest must wait

  for (int i = 0; i < 5; ++i) {
    RawConnection gaveUp(8767);
    gaveUp.send(generateRequest("abandonada " + std::to_string(i)));
  }  // each closes here, its request still queued behind the first
  RawConnection wanted(8767);
  auto asked = Clock::now();
  wanted.send(generateRequest("la buena"));
  Reply reply = wanted.readReply(30s);
  auto took = Clock::now() - asked;

  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(first.readReply(10s).status, 200);
  ASSERT_EQ(recordedCount(), 2u);
  EXPECT_NE(recorded(2).find("la buena"), std::string::npos);
  std::printf("the wanted generation was answered in %lld ms\n",
              static_cast<long long>(duration_cast<milliseconds>(took).count()));
  // On a busy machine an abandoned request may reach the waiting line only after the
  // wanted one; it is dropped all the same, a moment later.
  EXPECT_TRUE(eventually([&] { return occurrences(engineLog(), cancelledLine) == 5u; }))
      << occurrences(engineLog(), cancelledLine);
  EXPECT_EQ(recordedCount(), 2u);
  EXPECT_EQ(leftLog(), "");
}

TEST_F(QueuePorts, ARunningGenerationWhoseClientLeavesIsAbandoned) {
  startEngine(slowChild(60000));
  {
    RawConnection leaving(8767);
    leaving.send(generateRequest("me voy"));
    ASSERT_TRUE(eventually([&] { return recordedCount() == 1; }));
  }
  // The child sees the engine close the completion's connection, long before its minute.
  EXPECT_TRUE(eventually([&] { return leftLog() == "1\n"; }, 10s)) << leftLog();
  EXPECT_TRUE(eventually([&] { return occurrences(engineLog(), cancelledLine) == 1; }));

  // The next generation runs at once: the abandoned one let go of the child.
  control("FAKE_LLAMA_REPLY_DELAY_MS=0\n");
  auto asked = Clock::now();
  Reply next = httpRequest("POST", 8767, "/generate", kAppOrigin, R"({"mode":"sound","prompt":"sigo"})", 30s);
  EXPECT_EQ(next.status, 200) << next.body;
  EXPECT_LT(Clock::now() - asked, 20s);  // behind the abandoned one it would wait its minute
  EXPECT_EQ(recordedCount(), 2u);
}

}  // namespace
}  // namespace ombrix::testing
