#include "net/http_client.h"

#include <gtest/gtest.h>

#include "support/env_override.h"
#include "support/fake_http.h"

namespace ombrix::net {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;

HttpRequest get(const std::string& url) {
  HttpRequest req;
  req.url = url;
  return req;
}

// A redirect may carry facts about the file that the host it points to does not repeat:
// they stay apart from the final reply's headers, which the rest of a download reads.
TEST(HttpClientHeaders, TheFirstReplysHeadersAreKeptApartFromTheFinalOnes) {
  FakeHttpServer storage([](const FakeRequest&) { return FakeReply{200, {{"ETag", "\"final\""}}, "bytes"}; });
  FakeHttpServer hub([&](const FakeRequest& r) {
    if (r.target == "/direct") return FakeReply{200, {{"X-Linked-Size", "5"}}, "bytes"};
    FakeReply reply = testing::redirectTo(storage.base() + "/blob");
    reply.headers.emplace_back("X-Linked-Size", "5");
    return reply;
  });

  auto redirected = send(get(hub.base() + "/resolve"));
  ASSERT_TRUE(redirected.succeeded()) << redirected.text();
  EXPECT_EQ(redirected.value().status, 200);
  EXPECT_EQ(redirected.value().firstHeader("x-linked-size"), "5");
  EXPECT_EQ(redirected.value().header("x-linked-size"), "");
  EXPECT_EQ(redirected.value().header("etag"), "\"final\"");
  EXPECT_EQ(redirected.value().firstHeader("etag"), "");

  auto direct = send(get(hub.base() + "/direct"));
  ASSERT_TRUE(direct.succeeded()) << direct.text();
  EXPECT_EQ(direct.value().firstHeader("x-linked-size"), "5");
  EXPECT_EQ(direct.value().header("x-linked-size"), "5");
}

// An office proxy asks who is there (407): the client may answer only with the
// logged-on user's own login (Negotiate or NTLM through Windows' SSPI), never with a
// password of its own making such as an empty Basic one; the proxy's refusal is then
// the reply. The login itself needs Windows: Wine's SSPI cannot make it without Samba's
// helper, and on Linux there is no logged-on user's login to offer, so here the test
// checks what is never sent.
TEST(HttpClientProxy, AProxyThatAsksForALoginIsNeverSentAPasswordOfTheClientsOwn) {
  FakeHttpServer proxy([](const FakeRequest&) {
    return FakeReply{407, {{"Proxy-Authenticate", "Basic realm=\"oficina\""}, {"Proxy-Authenticate", "NTLM"}}, ""};
  });
  testing::EnvOverride env{{"http_proxy", proxy.base()}, {"no_proxy", ""}, {"NO_PROXY", ""}};

  auto reply = send(get("http://hub.invalid/model.gguf"));

  ASSERT_TRUE(reply.succeeded()) << reply.text();
  EXPECT_EQ(reply.value().status, 407);
  auto requests = proxy.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "http://hub.invalid/model.gguf");
  for (const auto& r : requests) {
    std::string login = r.header("proxy-authorization");
    EXPECT_TRUE(login.empty() || login.rfind("NTLM ", 0) == 0 || login.rfind("Negotiate ", 0) == 0) << login;
  }
}

}  // namespace
}  // namespace ombrix::net
