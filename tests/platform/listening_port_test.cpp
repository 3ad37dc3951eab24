// Who listens on a loopback port, as the platform layer tells it: the fake llama-server
// listens on a free port at various addresses, and is asked about as the child, as some
// other child and as nobody.
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;
using platform::PortUse;

// One free port for the whole test, as the engine's child has one.
std::uint16_t port() {
  static const std::uint16_t chosen = freeLoopbackPort();
  return chosen;
}

PortUse useAsked(const platform::Child& child) {
  auto use = platform::loopbackPortUse(port(), child);
  EXPECT_TRUE(use.succeeded()) << use.text();
  return use.succeeded() ? use.value() : PortUse::free;
}

// Whether something answers /health at `host` (a URL host, "[::1]" for IPv6).
bool answersAt(const std::string& host) {
  net::HttpRequest req;
  req.url = "http://" + host + ":" + std::to_string(port()) + "/health";
  req.direct = true;
  req.timeout = 2s;
  auto reply = net::send(req);
  return reply.succeeded() && reply.value().status == 200;
}

class ListeningPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    waitPortFree(port());
    auto sleeper = platform::launchHidden(sleepProgram(), {"60"});
    ASSERT_TRUE(sleeper.succeeded()) << sleeper.text();
    stranger_ = sleeper.value();  // a child of ours that listens nowhere
  }
  void TearDown() override {
    platform::killChild(stranger_);
    platform::waitForExit(stranger_);
  }

  static platform::Child listenAt(const std::string& host) {
    auto child = platform::launchHidden(OMBRIX_FAKE_LLAMA_BIN, {"--host", host, "--port", std::to_string(port())});
    EXPECT_TRUE(child.succeeded()) << child.text();
    return child.succeeded() ? child.value() : nullptr;
  }

  static void end(const platform::Child& child) {
    platform::killChild(child);
    platform::waitForExit(child);
  }

  platform::Child stranger_;
};

TEST_F(ListeningPortTest, NobodyListeningIsFreeWhoeverIsAsked) {
  EXPECT_EQ(useAsked(nullptr), PortUse::free);
  EXPECT_EQ(useAsked(stranger_), PortUse::free);
}

// Every address that takes connections made to 127.0.0.1 counts; the port is the
// child's only when asked about the child that holds it, and free again once it ends.
TEST_F(ListeningPortTest, AListenerThatTakesLoopbackIsTheChildsOnlyWhenItHoldsIt) {
  struct Case {
    const char* host;
    const char* reachedAs;
  };
  const Case cases[] = {{"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "127.0.0.1"}, {"::", "127.0.0.1"}};
  for (const Case& c : cases) {
    platform::Child listener = listenAt(c.host);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(eventually([&] { return answersAt(c.reachedAs); }, 10s)) << c.host;

    EXPECT_EQ(useAsked(listener), PortUse::child) << c.host;
    // Wine names no owner of a listening socket, so another live child cannot be told
    // from the one that listens; Windows and Linux tell them apart.
    if (!runningUnderWine()) {
      EXPECT_EQ(useAsked(stranger_), PortUse::other) << c.host;
    }
    EXPECT_EQ(useAsked(nullptr), PortUse::other) << c.host;

    end(listener);
    EXPECT_EQ(useAsked(listener), PortUse::free) << c.host;
    waitPortFree(port());
  }
}

// Other loopback addresses are other sockets: a child bound to 127.0.0.1 would still get
// every connection made there.
TEST_F(ListeningPortTest, ListenersOnOtherLoopbackAddressesDoNotCount) {
  struct Case {
    const char* host;
    const char* url;
  };
  for (const Case& c : {Case{"127.0.0.2", "127.0.0.2"}, Case{"::1", "[::1]"}}) {
    platform::Child listener = listenAt(c.host);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(eventually([&] { return answersAt(c.url); }, 10s)) << c.host;

    EXPECT_EQ(useAsked(nullptr), PortUse::free) << c.host;
    EXPECT_EQ(useAsked(listener), PortUse::free) << c.host;
    end(listener);
  }
}

}  // namespace
}  // namespace ombrix::testing
