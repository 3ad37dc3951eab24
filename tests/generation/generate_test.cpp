// generate and its route in-process, with a scripted child on an ephemeral port and a
// start() provided by the test.
#include "generation/generate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "generation/expected_body.h"
#include "generation/local_child.h"
#include "net/http_client.h"
#include "shell/activity_log.h"
#include "support/test_support.h"
#include "support/test_system.h"

namespace ombrix::generation {
namespace {

using ombrix::testing::eventually;
using ombrix::testing::sleepProgram;
using testing::LocalChild;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An answer as a table spells it: "text: …", "unreadable request" or "not generated: …".
std::string spelled(const GenerateAnswer& answer) {
  if (answer.text.succeeded()) return "text: " + answer.text.value();
  if (answer.failure == GenerateFailure::unreadableRequest) return "unreadable request";
  return "not generated: " + answer.text.text();
}

Clock::time_point lastUseOf(engine& e) { return e.child.lastUse(); }

struct Fixture {
  engine e;
  std::atomic<int> starts{0};
  ChildServer childAt(const LocalChild& child, Status outcome = {}) {
    return ChildServer{[this, outcome](engine&) {
                         ++starts;
                         return outcome;
                       },
                       CompletionTarget{child.url(), 10s, ""},
                       {},
                       {}};
  }
};

// A process held in the engine's slot as a loaded child, so a generation has one to use,
// to lose to an unload or to restart. Killed at the end.
struct HeldChild {
  explicit HeldChild(engine& e) {
    auto launched = platform::launchHidden(sleepProgram(), {"60"});
    EXPECT_TRUE(launched.succeeded()) << launched.text();
    if (launched.failed()) return;
    child = launched.value();
    MutexLock generation(e.child.genLock);
    e.child.hold(child, "key");
    (void)e.child.markReady(child);
  }
  ~HeldChild() {
    if (!child) return;
    platform::killChild(child);
    platform::waitForExit(child);
  }
  platform::Child child;
};

TEST(Generate, AnUnknownModeFailsBeforeTakingAnything) {
  Fixture f;
  LocalChild child(LocalChild::replying(R"({"content":"{}"})"));
  std::unique_lock generation(f.e.child.genLock);  // a generation in progress must not delay the refusal
  auto refused = std::async(std::launch::async,
                            [&] { return answerGenerate(f.e, R"({"mode":"Sound","prompt":"x"})", f.childAt(child)); });
  bool answeredAtOnce = refused.wait_for(5s) == std::future_status::ready;
  generation.unlock();
  ASSERT_TRUE(answeredAtOnce);
  GenerateAnswer answer = refused.get();
  EXPECT_EQ(spelled(answer), "not generated: modo no válido");
  EXPECT_EQ(f.starts, 0);
  EXPECT_EQ(lastUseOf(f.e), Clock::time_point{});
  EXPECT_TRUE(child.bodies().empty());
}

TEST(Generate, RouteAnswers) {
  struct Case {
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"", "unreadable request"},
      {R"(["fx"])", "unreadable request"},
      {R"({"mode":5})", "unreadable request"},
      {"null", "not generated: modo no válido"},
      {"{}", "not generated: modo no válido"},
      {R"({"mode":""})", "not generated: modo no válido"},
      {R"({"mode":"master","prompt":"más brillo"})", R"(text: {"air":2,"trim":-2})"},
  };
  LocalChild child(LocalChild::replying(R"({"content":"{\"trim\": 3, \"air\": 2}"})"));
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(spelled(answerGenerate(f.e, c.body, f.childAt(child))), c.answer) << c.body;
  }
  ASSERT_EQ(child.bodies().size(), 1u);
  EXPECT_EQ(child.bodies()[0], expected::body("master", "más brillo", "null"));
}

TEST(Generate, AFailedStartIsPassedOnAndNothingIsSent) {
  Fixture f;
  LocalChild child(LocalChild::replying(R"({"content":"{}"})"));
  auto before = Clock::now();
  auto r = generate(f.e, GenerateRequest{"fx", "x", nullptr},
                    f.childAt(child, Error{"la IA no está instalada todavía (missing)"}));
  ASSERT_TRUE(r.failed());
  EXPECT_EQ(r.text(), "la IA no está instalada todavía (missing)");
  EXPECT_GE(lastUseOf(f.e), before);  // marked before the launch, whatever follows
  EXPECT_TRUE(child.bodies().empty());
  bool released = f.e.child.genLock.try_lock();  // released on the way out
  EXPECT_TRUE(released);
  if (released) f.e.child.genLock.unlock();
}

TEST(Generate, UseIsMarkedAtTheStartAndAgainAfterAReadableReply) {
  auto slowly = [](std::string body) {
    return [body](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(300ms);
      res.set_content(body, "application/json");
    };
  };
  for (bool readable : {true, false}) {
    Fixture f;
    LocalChild child(slowly(readable ? R"({"content":"ok"})" : "not json"));
    Clock::time_point markedAtStart;
    ChildServer server = f.childAt(child);
    server.start = [&](engine& e) {
      markedAtStart = lastUseOf(e);
      return Status{};
    };
    auto before = Clock::now();
    auto r = generate(f.e, GenerateRequest{"sound", "", nullptr}, server);
    EXPECT_EQ(r.succeeded(), readable);
    EXPECT_GE(markedAtStart, before);
    if (readable) {
      EXPECT_EQ(r.value(), "ok");
      EXPECT_GE(lastUseOf(f.e) - markedAtStart, 300ms);
    } else {
      EXPECT_EQ(r.text().rfind("respuesta de llama-server: ", 0), 0u) << r.text();
      EXPECT_EQ(lastUseOf(f.e), markedAtStart);
    }
  }
}

// A child killed under an exchange takes a moment to die; the generation queued behind
// must not start before it has, so the settling happens with genLock still held.
TEST(Generate, AFailedExchangeLetsTheChildSettleBeforeGenLockIsLetGo) {
  Fixture f;
  LocalChild good(LocalChild::replying(R"({"content":"{}"})"));
  int settled = 0;
  bool genLockHeld = false;
  auto server = [&](const std::string& url) {
    ChildServer c = f.childAt(good);
    c.completion.url = url;
    c.afterFailure = [&](engine& e) {
      ++settled;
      genLockHeld = !std::async(std::launch::async, [&] {
                       bool got = e.child.genLock.try_lock();
                       if (got) e.child.genLock.unlock();
                       return got;
                     }).get();
    };
    return c;
  };
  EXPECT_TRUE(answerGenerate(f.e, R"({"mode":"sound"})", server(good.url())).text.succeeded());
  EXPECT_EQ(settled, 0);
  GenerateAnswer failed = answerGenerate(f.e, R"({"mode":"sound"})", server("http://127.0.0.1:9/completion"));
  EXPECT_EQ(failed.failure, GenerateFailure::notGenerated);
  EXPECT_TRUE(failed.text.failed());
  EXPECT_EQ(settled, 1);
  EXPECT_TRUE(genLockHeld);
}

// What a generation makes of a failed exchange: a child that never finishes or refuses
// its own key is of no further use and is handed over to be restarted; a child that
// answers with an error keeps serving and is only let settle.
TEST(Generate, AFailedExchangeIsToldAndOnlyAChildThatCannotServeIsRestarted) {
  struct Case {
    const char* what;
    LocalChild::Script script;
    std::chrono::milliseconds limit;
    std::string error;
    bool restarted;
  };
  auto stalling = [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content(R"({"content":"{}"})", "application/json");
  };
  const Case cases[] = {
      {"no reply in time", stalling, 300ms, "el motor de IA no respondió a tiempo; se reinicia, vuelve a intentarlo",
       true},
      {"key refused", LocalChild::replying(R"({"error":{"code":401,"message":"Invalid API Key"}})", 401), 10s,
       std::string(completionKeyRefused) + "; se reinicia, vuelve a intentarlo", true},
      {"child error", LocalChild::replying(R"({"error":{"code":500,"message":"failed to parse grammar"}})", 500), 10s,
       "el motor de IA devolvió un error: failed to parse grammar", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    HeldChild held(f.e);
    LocalChild child(c.script);
    ChildServer server = f.childAt(child);
    server.completion.limit = c.limit;
    std::vector<platform::Child> restarted;
    std::string why;
    int settled = 0;
    server.restart = [&](engine&, const platform::Child& used, const std::string& reason) {
      restarted.push_back(used);
      why = reason;
    };
    server.afterFailure = [&](engine&) { ++settled; };

    GenerateAnswer answer = answerGenerate(f.e, R"({"mode":"sound"})", server);

    EXPECT_EQ(spelled(answer), "not generated: " + c.error) << c.what;
    if (c.restarted) {
      ASSERT_EQ(restarted.size(), 1u) << c.what;
      EXPECT_EQ(restarted[0], held.child) << c.what;  // the child the exchange used
      EXPECT_EQ(why + "; se reinicia, vuelve a intentarlo", c.error) << c.what;
      EXPECT_EQ(settled, 0) << c.what;
    } else {
      EXPECT_TRUE(restarted.empty()) << c.what;
      EXPECT_EQ(settled, 1) << c.what;
    }
  }
}

// An unload kills the child under the exchange, which then fails like a lost connection;
// the user reads what happened instead. A child that ended by itself is no unload.
TEST(Generate, AChildUnloadedDuringTheExchangeIsToldAsSuch) {
  for (bool unload : {true, false}) {
    Fixture f;
    HeldChild held(f.e);
    LocalChild child([](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(3s);
      res.set_content(R"({"content":"{}"})", "application/json");
    });
    ChildServer server = f.childAt(child);
    server.completion.limit = 2s;
    int restarts = 0;
    server.restart = [&](engine&, const platform::Child&, const std::string&) { ++restarts; };
    auto running = std::async(std::launch::async, [&] {
      return generate(f.e, GenerateRequest{"fx", "", nullptr}, server);
    });
    ASSERT_TRUE(eventually([&] { return child.bodies().size() == 1; }));
    if (unload)
      (void)f.e.child.take();  // what POST /unload does
    else
      (void)f.e.child.takeIfHeld(held.child);  // what the child's waiter does when it ends

    auto r = running.get();

    ASSERT_TRUE(r.failed());
    if (unload) {
      EXPECT_EQ(r.text(), "el modelo se liberó de la memoria durante la generación");
      EXPECT_EQ(restarts, 0);
    } else {
      EXPECT_EQ(r.text().rfind("el motor de IA no respondió a tiempo", 0), 0u) << r.text();
    }
  }
}

TEST(Generate, GenerationsRunOneAtATime) {
  Fixture f;
  LocalChild child([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(150ms);
    res.set_content(R"({"content":"{}"})", "application/json");
  });
  ChildServer server = f.childAt(child);
  std::vector<std::future<Result<std::string>>> running;
  for (int i = 0; i < 3; ++i) {
    running.push_back(std::async(std::launch::async, [&] {
      return generate(f.e, GenerateRequest{"fx", "x", nullptr}, server);
    }));
  }
  for (auto& r : running) EXPECT_TRUE(r.get().succeeded());
  EXPECT_EQ(child.bodies().size(), 3u);
  EXPECT_EQ(child.maxInFlight(), 1);
}

// Waits for `done` to hold, up to `limit`.
template <class F>
bool within(std::chrono::milliseconds limit, F done) {
  for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
    if (done()) return true;
  }
  return done();
}

// A child that keeps each completion open until the test lets it answer.
struct HeldReplies {
  std::atomic<bool> release{false};
  LocalChild child{[this](const httplib::Request&, httplib::Response& res) {
    auto until = Clock::now() + 20s;
    while (!release && Clock::now() < until) std::this_thread::sleep_for(5ms);
    res.set_content(R"({"content":"{}"})", "application/json");
  }};
  ~HeldReplies() { release = true; }
};

TEST(Generate, AFullLineRefusesAtOnceAndGivesItsPlacesBack) {
  Fixture f;
  HeldReplies held;
  WaitingLine line(2);  // one running and two waiting
  ChildServer server = f.childAt(held.child);
  const std::string body = R"({"mode":"sound","prompt":"x"})";
  std::vector<std::future<GenerateAnswer>> admitted;
  for (int i = 0; i < 3; ++i) {
    admitted.push_back(std::async(std::launch::async, [&] { return answerGenerate(f.e, body, server, &line); }));
  }
  ASSERT_TRUE(within(10s, [&] { return line.admitted() == 3 && held.child.bodies().size() == 1; }));

  // Neither the running generation nor the waiting ones hold the refusal up.
  GenerateAnswer refused = answerGenerate(f.e, body, server, &line);
  EXPECT_EQ(spelled(refused), "not generated: hay demasiadas peticiones en espera");
  // A body that does not decode is told so first, full line or not.
  EXPECT_EQ(spelled(answerGenerate(f.e, "[", server, &line)), "unreadable request");

  held.release = true;
  for (auto& a : admitted) EXPECT_EQ(spelled(a.get()), "text: {}");
  EXPECT_EQ(held.child.bodies().size(), 3u);
  EXPECT_EQ(line.admitted(), 0u);
  EXPECT_EQ(spelled(answerGenerate(f.e, body, server, &line)), "text: {}");
  EXPECT_EQ(line.admitted(), 0u);
}

// Where the client goes decides what is left undone; every case ends in the same error
// and log line, and no case counts as a failed exchange.
TEST(Generate, AGenerationWhoseClientLeftIsDropped) {
  enum class Leaves { whileQueued, whileTheModelLoads, whileTheChildWorks };
  struct Case {
    Leaves when;
    int starts;
    size_t bodiesSent;
  };
  const Case cases[] = {
      {Leaves::whileQueued, 0, 0},
      {Leaves::whileTheModelLoads, 1, 0},
      {Leaves::whileTheChildWorks, 1, 1},
  };
  for (const auto& c : cases) {
    clearActivityForTests();
    Fixture f;
    HeldReplies held;
    std::atomic<bool> gone{false};
    int failures = 0;
    ChildServer server = f.childAt(held.child);
    server.afterFailure = [&](engine&) { ++failures; };
    auto inner = server.start;
    server.start = [&, inner](engine& e) {
      if (c.when == Leaves::whileTheModelLoads) gone = true;
      return inner(e);
    };
    std::unique_lock queued(f.e.child.genLock, std::defer_lock);
    if (c.when == Leaves::whileQueued) queued.lock();  // a generation ahead of it
    auto answer = std::async(std::launch::async, [&] {
      return generate(f.e, GenerateRequest{"sound", "x", nullptr}, server, [&] { return gone.load(); });
    });
    if (c.when == Leaves::whileQueued) {
      gone = true;
      queued.unlock();
    }
    if (c.when == Leaves::whileTheChildWorks) {
      ASSERT_TRUE(within(10s, [&] { return held.child.bodies().size() == 1; }));
      gone = true;
    }
    // The held child would answer after 20 s; the abandoned exchange ends long before.
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    auto r = answer.get();
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(r.text(), cancelledText);
    EXPECT_EQ(f.starts, c.starts);
    EXPECT_EQ(held.child.bodies().size(), c.bodiesSent);
    EXPECT_EQ(failures, 0);
    auto lines = recent();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().Msg, cancelledText);
  }
}

TEST(Generate, AClientThatStaysIsServedWhileOthersLeave) {
  Fixture f;
  LocalChild child(LocalChild::replying(R"({"content":"{}"})"));
  auto r = generate(f.e, GenerateRequest{"sound", "x", nullptr}, f.childAt(child), [] { return false; });
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(child.bodies().size(), 1u);
}

}  // namespace
}  // namespace ombrix::generation
