// The real engine under load and under clients that never finish their request: every
// generation answered one at a time, /health never behind them, and nothing left over
// (descriptors, threads) once the clients are gone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "generation/waiting_line.h"
#include "net/http_server.h"
#include "platform/platform.h"
#include "support/engine_fixture.h"
#include "support/raw_connection.h"
#include "support/test_process.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string lineFull = std::string("{\"error\":\"") + generation::lineFullText + "\"}\n";

class LoadPorts : public FakeChildEngineTest {
 protected:
  // What the engine holds once it has settled: connection threads of earlier requests
  // end a moment after their reply.
  std::pair<int, int> settledCounts() {
    std::pair<int, int> last{-1, -1};
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(100ms);
      std::pair<int, int> now{openDescriptors(engine_->pid()), threadCount(engine_->pid())};
      if (now == last) return now;
      last = now;
    }
    return last;
  }

  // Starts the engine with the descriptor limit lowered to `limit` (it inherits it), and
  // says how many connections it then holds at most: (limit - 64) / 2, or its own cap
  // where the system has no descriptor limit to lower (Windows).
  size_t startEngineWithDescriptorLimit(size_t limit) {
    size_t old = setDescriptorLimit(limit);
    struct Restore {
      size_t old;
      ~Restore() {
        if (old) setDescriptorLimit(old);
      }
    } restore{old};
    startEngine();
    return old ? (limit - 64) / 2 : net::maxConnections;
  }

  bool backTo(std::pair<int, int> counts) {
    return eventually(
        [&] { return openDescriptors(engine_->pid()) == counts.first && threadCount(engine_->pid()) == counts.second; },
        15s);
  }
};

// Latencies of the /health polls, and whether every reply was right.
struct Polls {
  std::mutex mu;
  Clock::duration slowest{};  // guarded by mu
  int answered = 0;           // guarded by mu
  int wrong = 0;              // guarded by mu

  void add(Clock::duration took, bool ok) {
    std::lock_guard lock(mu);
    slowest = std::max(slowest, took);
    ++answered;
    if (!ok) ++wrong;
  }
};

// Sends `request` on one keep-alive connection every 100 ms until told to stop.
void poll(RawConnection& conn, const std::string& request, int expectedStatus, const std::atomic<bool>& stop,
          Polls& polls) {
  while (!stop) {
    auto asked = Clock::now();
    bool sent = conn.send(request);
    Reply reply = conn.readReply(10s);
    polls.add(Clock::now() - asked, sent && reply.status == expectedStatus);
    std::this_thread::sleep_for(100ms);
  }
}

TEST_F(LoadPorts, TwoHundredConnectionsMixingHealthPreflightsAndQueuedGenerations) {
  constexpr int connections = 200, generations = 20, preflights = 60;
  constexpr auto completionTime = 300ms;
  startEngine({{"FAKE_LLAMA_REPLY_DELAY_MS", "300"}});
  // The child, its waiter and the launcher belong to the starting point.
  ASSERT_EQ(httpRequest("POST", 8767, "/generate", appOrigin, R"({"mode":"sound"})").status, 200);
  auto before = settledCounts();

  std::vector<std::unique_ptr<RawConnection>> conns;
  for (int i = 0; i < connections; ++i) {
    conns.push_back(std::make_unique<RawConnection>(8767));
    ASSERT_TRUE(conns.back()->connected()) << i;
  }
  // Every connection has a thread of its own before any request is sent.
  ASSERT_TRUE(eventually([&] { return threadCount(engine_->pid()) >= before.second + connections; }))
      << threadCount(engine_->pid());

  std::atomic<bool> stop{false};
  Polls health, preflight;
  std::atomic<int> generated{0};
  std::vector<std::thread> clients;
  auto started = Clock::now();
  for (int i = 0; i < connections; ++i) {
    RawConnection& c = *conns[i];
    if (i < generations) {
      clients.emplace_back([&c, &generated] {
        c.send(rawRequest("POST", 8767, "/generate", appOrigin, R"({"mode":"master","prompt":"más pegada"})"));
        Reply r = c.readReply(60s);
        if (r.status == 200 && r.body == "{\"text\":\"{}\"}\n") ++generated;
      });
    } else if (i < generations + preflights) {
      std::string req = rawRequest("OPTIONS", 8767, "/generate",
                                   {{"Origin", "http://127.0.0.1:4176"}, {"Access-Control-Request-Method", "POST"}});
      clients.emplace_back([&, req] { poll(c, req, 204, stop, preflight); });
    } else {
      clients.emplace_back([&] { poll(c, rawRequest("GET", 8767, "/health"), 200, stop, health); });
    }
  }
  for (int i = 0; i < generations; ++i) clients[i].join();
  auto generatingTook = Clock::now() - started;
  stop = true;
  for (size_t i = generations; i < clients.size(); ++i) clients[i].join();

  EXPECT_EQ(generated, generations);
  EXPECT_EQ(recordedCount(), generations + 1u);
  // One at a time: twenty completions of 300 ms cannot end sooner.
  EXPECT_GE(generatingTook, generations * completionTime - 100ms);
  EXPECT_EQ(health.wrong, 0);
  EXPECT_EQ(preflight.wrong, 0);
  EXPECT_GT(health.answered, connections - generations - preflights);
  // /health never waited for the generations: queued behind them it would take most of
  // their time. A third of it leaves room for a busy machine (and Wine's slower sockets).
  EXPECT_LT(health.slowest, generatingTook / 3)
      << std::chrono::duration_cast<std::chrono::milliseconds>(health.slowest).count() << " ms of "
      << std::chrono::duration_cast<std::chrono::milliseconds>(generatingTook).count() << " ms";

  conns.clear();
  EXPECT_TRUE(backTo(before)) << "descriptors " << openDescriptors(engine_->pid()) << " (" << before.first
                              << " before), threads " << threadCount(engine_->pid()) << " (" << before.second << ")";
}

// Idle connections once locked every new client out when they used up the engine's
// descriptors: a full engine now closes the oldest idle ones, and their threads with them.
TEST_F(LoadPorts, ThousandsOfIdleConnectionsAtALowDescriptorLimitLeaveNewClientsServed) {
  constexpr int idleConnections = 3000;
  constexpr size_t limit = 256;  // the engine holds (256 - 64) / 2 = 96 connections at most
  size_t held = startEngineWithDescriptorLimit(limit);
  auto before = settledCounts();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < idleConnections; ++i) {
    idle.push_back(std::make_unique<RawConnection>(8767));
    if (i % 2 == 0 && idle.back()->connected()) {  // half kept alive after a request, half silent
      idle.back()->send(rawRequest("GET", 8767, "/health"));
    }
  }
  auto asked = Clock::now();
  // The first waits behind the thousands of connections queued to be accepted, which
  // takes Wine's sockets far longer than Linux's.
  Reply health = httpRequest("GET", 8767, "/health", {}, "", 90s);
  auto took = Clock::now() - asked;
  EXPECT_EQ(health.status, 200);
  // Once the engine has gone through the connections waiting to be accepted, a new
  // client is answered at once.
  auto settled = Clock::now();
  EXPECT_EQ(httpRequest("GET", 8767, "/health", {}, "", 30s).status, 200);
  auto tookSettled = Clock::now() - settled;
  EXPECT_LT(tookSettled, 2s);
  // A thread for each connection held, and for the few cut ones still closing; on a busy
  // machine the cut ones take a moment to be gone.
  int threads = 0;
  EXPECT_TRUE(eventually(
      [&] { return (threads = threadCount(engine_->pid())) < before.second + static_cast<int>(held) + 54; }, 15s))
      << threads << " threads";
  long rss = residentKiB(engine_->pid());
  std::printf("%d idle connections: first /health %lld ms, next %lld ms; threads %d (%d before), RSS %ld KiB\n",
              idleConnections, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(tookSettled).count()),
              threads, before.second, rss);
  idle.clear();
  EXPECT_TRUE(backTo(before)) << "descriptors " << openDescriptors(engine_->pid()) << " (" << before.first
                              << " before), threads " << threadCount(engine_->pid()) << " (" << before.second << ")";
}

TEST_F(LoadPorts, SlowClientsAreCutAfterTheHeaderLimitAndNeverBlockOthers) {
  startEngine();
  auto before = settledCounts();
  std::vector<std::unique_ptr<RawConnection>> silent, dribbling;
  for (int i = 0; i < 10; ++i) silent.push_back(std::make_unique<RawConnection>(8767));
  // Half send their request line at once and then the header lines a byte a second;
  // the others send everything a byte a second.
  const std::string headers = "Host: 127.0.0.1:8767\r\nUser-Agent: lento\r\nAccept: */*\r\n\r\n";
  std::vector<std::string> pending;
  for (int i = 0; i < 6; ++i) {
    dribbling.push_back(std::make_unique<RawConnection>(8767));
    if (i % 2 == 0) {
      dribbling.back()->send("GET /health HTTP/1.1\r\n");
      pending.push_back(headers);
    } else {
      pending.push_back("GET /health HTTP/1.1\r\n" + headers);
    }
  }
  auto started = Clock::now();
  std::atomic<bool> stop{false};
  std::thread dribbler([&] {
    for (size_t at = 0; !stop; ++at) {
      for (size_t i = 0; i < dribbling.size(); ++i) {
        if (at < pending[i].size()) dribbling[i]->send(pending[i].substr(at, 1));
      }
      for (int k = 0; k < 10 && !stop; ++k) std::this_thread::sleep_for(100ms);
    }
  });

  // Others are served at once meanwhile.
  Clock::duration slowest{};
  while (Clock::now() - started < 8s) {
    auto asked = Clock::now();
    EXPECT_EQ(httpRequest("GET", 8767, "/health", {}, "", 5s).status, 200);
    slowest = std::max(slowest, Clock::now() - asked);
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LT(slowest, 1s);

  auto expectCut = [&](RawConnection& c, const char* kind) {
    EXPECT_TRUE(c.waitClosed(std::chrono::duration_cast<std::chrono::milliseconds>(13s - (Clock::now() - started))))
        << kind << " still open at "
        << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()
        << " ms: " << c.received();
    EXPECT_GE(Clock::now() - started, 9s) << kind;
    // No request ever reached a route: at most a refusal for the unfinished head.
    EXPECT_EQ(c.received().find("200 OK"), std::string::npos) << kind << ": " << c.received();
  };
  for (auto& c : silent) expectCut(*c, "silent");
  for (auto& c : dribbling) expectCut(*c, "dribbling");
  stop = true;
  dribbler.join();
  silent.clear();
  dribbling.clear();
  EXPECT_TRUE(backTo(before));
}

// Clients that pipeline requests for the panel and never read the replies once held every
// connection's thread in a send for ever, and /health and --stop were refused. A reply
// now has a time limit, and a full engine cuts the connections stalled on such clients
// before that limit passes.
TEST_F(LoadPorts, ClientsThatNeverReadTheirRepliesLockOutNeitherHealthNorStop) {
  // Each stalled connection holds a send buffer of megabytes in the kernel, so the engine
  // holds fewer of them. Fewer also spare Wine's server, which keeps checking every socket
  // that holds unread bytes: with 256 of them (each stalled connection's pipelined
  // requests) it made some 14,000 checks a second, and each socket call of the engine
  // queued behind them for seconds. Windows has no such server.
  constexpr int requestsEach = 2000;  // replies of 27 MB, more than a send buffer holds
  constexpr size_t held = 64;
  constexpr int flooders = 100;
  startEngine({{"OMBRIX_AI_MAX_CONNECTIONS", std::to_string(held)}});
  int threadsBefore = threadCount(engine_->pid());
  std::string pipelined;
  for (int i = 0; i < requestsEach; ++i) pipelined += rawRequest("GET", 8767, "/");
  std::vector<std::intptr_t> flood;
  for (int i = 0; i < flooders; ++i) {
    std::intptr_t fd = connectLoopbackWithReceiveBuffer(8767, 4096);
    if (fd < 0) continue;
    flood.push_back(fd);
    // A few kilobytes, which the engine's receive buffer holds while it answers them.
    (void)sendAll(fd, pipelined);
  }
  // The engine's connections are all stalled on clients that do not read.
  EXPECT_TRUE(
      eventually([&] { return threadCount(engine_->pid()) >= threadsBefore + static_cast<int>(held) * 9 / 10; }, 30s))
      << threadCount(engine_->pid()) << " threads, " << threadsBefore << " before";

  // Refused at once while every place is held, so asked again until answered.
  Clock::duration slowest{};
  for (int i = 0; i < 5; ++i) {
    auto asked = Clock::now();
    bool answered = eventually([] { return httpRequest("GET", 8767, "/health", {}, "", 5s).status == 200; }, 30s);
    auto took = Clock::now() - asked;
    EXPECT_TRUE(answered) << i;
    slowest = std::max(slowest, took);
  }
  auto ms = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::printf("/health under a flood of %d connections that never read: slowest of 5 in %lld ms\n", flooders,
              ms(slowest));
  EXPECT_LT(slowest, 10s);  // on the old code it was never answered within 30 s

  auto stopAsked = Clock::now();
  EngineProcess stopper({"--stop", "-b"}, {{"OMBRIX_AI_DIR", tmp.file("data")}});
  EXPECT_EQ(stopper.waitExit(15s), 0);
  EXPECT_EQ(engine_->waitExit(15s), 0);
  std::printf("--stop under the flood: engine ended in %lld ms\n", ms(Clock::now() - stopAsked));
  engine_.reset();
  for (std::intptr_t fd : flood) platform::socketClose(fd);
}

// Each launch of the child takes a waiter thread and a few descriptors; each unload or
// death of the child must give them all back.
TEST_F(LoadPorts, ChildrenLoadedUnloadedAndKilledLeaveNothingBehind) {
  startEngine(steerableChild());
  auto generate = [] { return httpRequest("POST", 8767, "/generate", appOrigin, R"({"mode":"sound"})", 60s); };
  auto childPid = [&] {
    EXPECT_TRUE(eventually([&] { return fileExists(tmp.file("child-info")); }));
    return std::stol(readFile(tmp.file("child-info")).substr(4));
  };
  ASSERT_EQ(generate().status, 200);
  ASSERT_EQ(httpRequest("POST", 8767, "/unload").status, 200);
  auto before = settledCounts();

  for (int round = 0; round < 5; ++round) {
    std::filesystem::remove(tmp.file("child-info"));
    ASSERT_EQ(generate().status, 200) << round;
    ASSERT_EQ(httpRequest("POST", 8767, "/unload").status, 200) << round;

    // The child killed in the middle of a completion with the waiting line full behind
    // it: that request fails; the ones waiting launch a new child at once and succeed.
    std::filesystem::remove(tmp.file("child-info"));
    control("FAKE_LLAMA_REPLY_DELAY_MS=30000\n");
    size_t recordsBefore = recordedCount();
    std::thread slow([&] { EXPECT_EQ(generate().status, 503) << round; });
    long victim = childPid();
    EXPECT_TRUE(eventually([&] { return recordedCount() == recordsBefore + 1; }))
        << round;  // the completion is under way
    control("");
    std::filesystem::remove(tmp.file("child-info"));
    // One more than the line holds: it is refused only once every place is taken, so
    // the refusal shows the others waiting behind the slow completion.
    std::vector<std::unique_ptr<RawConnection>> queued;
    for (size_t i = 0; i <= generation::waitingLimit; ++i) {
      queued.push_back(std::make_unique<RawConnection>(8767));
      EXPECT_TRUE(queued.back()->send(rawRequest("POST", 8767, "/generate", appOrigin, R"({"mode":"sound"})")));
    }
    size_t refused = queued.size();
    for (auto until = Clock::now() + 30s; refused == queued.size() && Clock::now() < until;) {
      for (size_t i = 0; i < queued.size() && refused == queued.size(); ++i) {
        Reply r = queued[i]->readReply(1ms);
        if (r.status == 0) continue;
        refused = i;
        EXPECT_EQ(r.status, 503) << round;
        EXPECT_EQ(r.body, lineFull) << round;
      }
    }
    EXPECT_LT(refused, queued.size()) << round << ": the waiting line never filled";
    killProcess(victim);
    slow.join();
    for (size_t i = 0; i < queued.size(); ++i) {
      if (i == refused) continue;
      Reply r = queued[i]->readReply(60s);
      EXPECT_EQ(r.status, 200) << round << ", waiting " << i << ": " << r.body;
    }
    EXPECT_NE(childPid(), victim);
  }
  ASSERT_EQ(httpRequest("POST", 8767, "/unload").status, 200);
  EXPECT_TRUE(backTo(before)) << "descriptors " << openDescriptors(engine_->pid()) << " (" << before.first
                              << " before), threads " << threadCount(engine_->pid()) << " (" << before.second << ")";
}

// `make soak` (tests/soak/run_soak.sh): rounds of mixed traffic for OMBRIX_SOAK_SECONDS,
// each loading the child, some killing it mid-completion, each ending unloaded. After every
// round the engine holds what it held before; its memory stays flat over the run.
TEST_F(LoadPorts, DISABLED_SoakMixedTrafficStaysFlat) {
  const char* setting = std::getenv("OMBRIX_SOAK_SECONDS");
  const auto length = std::chrono::seconds(setting ? std::atoi(setting) : 60);
  startEngine({{"FAKE_LLAMA_REPLY_DELAY_MS", "100"},
               {"FAKE_LLAMA_INFO", tmp.file("child-info")},
               {"OMBRIX_AI_IDLE_SECONDS", "2"},
               {"OMBRIX_AI_TICK_MS", "500"}});
  ASSERT_EQ(httpRequest("POST", 8767, "/generate", appOrigin, R"({"mode":"sound"})").status, 200);
  ASSERT_EQ(httpRequest("POST", 8767, "/unload").status, 200);
  auto before = settledCounts();
  long firstRound = -1;
  auto started = Clock::now();
  for (int round = 1; Clock::now() - started < length; ++round) {
    constexpr int connections = 100, generations = 10, preflights = 30;
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (int i = 0; i < connections; ++i) conns.push_back(std::make_unique<RawConnection>(8767));
    std::atomic<bool> stop{false};
    std::atomic<int> generated{0};
    Polls health, preflight;
    std::vector<std::thread> clients;
    std::filesystem::remove(tmp.file("child-info"));
    size_t recordsBefore = recordedCount();
    for (int i = 0; i < connections; ++i) {
      RawConnection& c = *conns[i];
      if (i < generations) {
        clients.emplace_back([&c, &generated, round] {
          c.send(rawRequest("POST", 8767, "/generate", appOrigin, R"({"mode":"fx","context":{"bpm":132}})"));
          Reply r = c.readReply(60s);
          if (r.status == 200)
            ++generated;
          else
            std::printf("round %d: generation answered %d %s", round, r.status, r.body.c_str());
        });
      } else if (i < generations + preflights) {
        clients.emplace_back(
            [&] { poll(c, rawRequest("OPTIONS", 8767, "/generate", appOrigin), 204, stop, preflight); });
      } else {
        clients.emplace_back([&] { poll(c, rawRequest("GET", 8767, "/health"), 200, stop, health); });
      }
    }
    // Every fifth round the child dies under the round's first completion, with the other
    // generations queued behind it; they carry on.
    bool killRound = round % 5 == 0;
    if (killRound && eventually([&] { return fileExists(tmp.file("child-info")); }) &&
        eventually([&] { return recordedCount() > recordsBefore; })) {
      killProcess(std::stol(readFile(tmp.file("child-info")).substr(4)));
    }
    for (int i = 0; i < generations; ++i) clients[i].join();
    stop = true;
    for (size_t i = generations; i < clients.size(); ++i) clients[i].join();
    conns.clear();

    if (!killRound) {
      EXPECT_EQ(generated, generations) << "round " << round;
    }
    EXPECT_GE(generated, generations - 1) << "round " << round;
    EXPECT_EQ(health.wrong + preflight.wrong, 0) << "round " << round;
    EXPECT_LT(health.slowest, 1500ms) << "round " << round;
    ASSERT_TRUE(engine_->running()) << "round " << round << ": the engine ended (status " << engine_->waitExit(0ms)
                                    << ")\n"
                                    << engine_->output();
    // Half the rounds unload by request, the others wait for the idle watcher.
    if (round % 2 == 0) httpRequest("POST", 8767, "/unload");
    ASSERT_TRUE(backTo(before)) << "round " << round << ": descriptors " << openDescriptors(engine_->pid()) << " ("
                                << before.first << " before), threads " << threadCount(engine_->pid()) << " ("
                                << before.second << ")";
    long rss = residentKiB(engine_->pid());
    if (firstRound < 0) firstRound = rss;
    std::printf("round %d: %ld KiB resident, %d descriptors, %d threads\n", round, rss, openDescriptors(engine_->pid()),
                threadCount(engine_->pid()));
  }
  EXPECT_LT(residentKiB(engine_->pid()) - firstRound, 32 * 1024) << "memory grew over the run";
}

}  // namespace
}  // namespace ombrix::testing
