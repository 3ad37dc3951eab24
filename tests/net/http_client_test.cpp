#include "net/http_client.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ombrix::net
