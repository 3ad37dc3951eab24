// libcurl's results as the user's sentences; and the real client's text for the
// failures that can be made on loopback without any network.
#include "net/transport_failure.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "net/http_client.h"
#include "support/fake_http.h"

namespace ombrix::net {
namespace {

using namespace std::chrono_literals;

TEST(TransportFailure, LibcurlResultsMapToTheSentences) {
  struct Case {
    CURLcode code;
    bool refused;
    std::optional<Failure> kind;
  } cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, false, Failure::noConnection},
      {CURLE_COULDNT_RESOLVE_PROXY, false, Failure::noConnection},
      {CURLE_COULDNT_CONNECT, false, Failure::noConnection},  // no route, network down
      {CURLE_COULDNT_CONNECT, true, Failure::refused},
      {CURLE_OPERATION_TIMEDOUT, false, Failure::cut},
      {CURLE_PARTIAL_FILE, false, Failure::cut},  // "transfer closed with N bytes remaining"
      {CURLE_RECV_ERROR, false, Failure::cut},
      {CURLE_SEND_ERROR, false, Failure::cut},
      {CURLE_GOT_NOTHING, false, Failure::cut},
      {CURLE_PEER_FAILED_VERIFICATION, false, Failure::untrusted},
      {CURLE_SSL_CACERT_BADFILE, false, Failure::untrusted},
      {CURLE_URL_MALFORMAT, false, std::nullopt},
      {CURLE_UNSUPPORTED_PROTOCOL, false, std::nullopt},
      {CURLE_WRITE_ERROR, false, std::nullopt},  // our own refusal to take the body
  };
  for (const auto& c : cases) EXPECT_EQ(transportFailure(c.code, c.refused), c.kind) << c.code;
}

HttpRequest getWithin20s(const std::string& url) {
  HttpRequest req;
  req.url = url;
  req.timeout = 20s;
  return req;
}

// Names under .invalid never resolve, with or without a network; nothing listens on
// loopback's port 9.
TEST(TransportFailure, TheClientLeadsWithTheSentenceAndKeepsTheDetailAndTheAddress) {
  struct Case {
    std::string url;
    const char* lead;
  } cases[] = {
      {"http://nothing.invalid/x", "no hay conexión a internet: "},
      {"http://127.0.0.1:9/x", "el servidor rechazó la conexión: "},
  };
  for (const auto& c : cases) {
    auto got = send(getWithin20s(c.url));
    ASSERT_TRUE(got.failed()) << c.url;
    EXPECT_EQ(got.text().rfind(c.lead, 0), 0u) << got.text();
    EXPECT_NE(got.text().find("(GET " + c.url + ")"), std::string::npos) << got.text();
  }
}

TEST(TransportFailure, ABodyCutShortOrAStalledTransferSaysTheConnectionWasCut) {
  testing::FakeHttpServer host([](const testing::FakeRequest& r) {
    testing::FakeReply reply{200, {}, "abcdef"};
    reply.claimedLength = 1000;
    if (r.target == "/cut") {
      reply.dropAfter = 3;
    } else {
      reply.stallAfter = 3;  // then says nothing
    }
    return reply;
  });
  auto cut = send(getWithin20s(host.base() + "/cut"));
  ASSERT_TRUE(cut.failed());
  EXPECT_EQ(cut.text().rfind("la conexión se cortó o es demasiado lenta: ", 0), 0u) << cut.text();

  HttpRequest stalled = getWithin20s(host.base() + "/silent");
  stalled.stallLimit = 1s;
  auto silent = send(stalled);
  ASSERT_TRUE(silent.failed());
  EXPECT_EQ(silent.text().rfind("la conexión se cortó o es demasiado lenta: no llegó ningún dato en 1 s", 0), 0u)
      << silent.text();
}

}  // namespace
}  // namespace ombrix::net
