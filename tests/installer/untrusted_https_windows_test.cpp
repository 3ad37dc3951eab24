// Windows' own TLS (Schannel) refuses a host whose certificate nobody vouches for: the
// download fails on every attempt and keeps nothing the host sent. The host is an HTTPS
// server with a fresh self-signed certificate that scripts/wine-tests.sh starts on the
// build machine's loopback and names in OMBRIX_TEST_SELF_SIGNED_URL.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "installer/download.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "shell/activity_log.h"
#include "shell/engine.h"
#include "support/env_override.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

std::string selfSignedUrl() { return platform::getEnv("OMBRIX_TEST_SELF_SIGNED_URL"); }

// A refusal of the certificate, not a host that was never reached: the connection was
// made and the handshake ran.
void expectCertificateRefused(const std::string& text) {
  EXPECT_EQ(text.find("Failed to connect"), std::string::npos) << text;
  EXPECT_EQ(text.find("Couldn't connect"), std::string::npos) << text;
  EXPECT_NE(text.find("schannel"), std::string::npos) << text;
}

TEST(UntrustedHttpsWindows, ASelfSignedHostIsRefusedOnEveryAttemptAndNothingIsKept) {
  std::string url = selfSignedUrl();
  if (url.empty()) GTEST_SKIP() << "OMBRIX_TEST_SELF_SIGNED_URL is not set: scripts/wine-tests.sh starts the "
                                   "self-signed HTTPS host and names it there";
  testing::TempDir dir;
  testing::EnvOverride env{{"OMBRIX_AI_RETRY_PAUSE_MS", ""}, {"OMBRIX_AI_STALL_SECONDS", ""}};
  clearActivityForTests();
  engine e;
  e.dir = dir.path();
  std::string dest = dir.file("model.gguf");
  std::vector<std::chrono::milliseconds> pauses;
  const std::string label = "MODELO Qwen2.5 1.5B";

  Status s = download(e, url + "m.gguf", dest, label, [&](std::chrono::milliseconds d) { pauses.push_back(d); });

  ASSERT_TRUE(s.failed());
  EXPECT_EQ(s.text().rfind(label + ": ", 0), 0u) << s.text();
  expectCertificateRefused(s.text());
  EXPECT_EQ(pauses.size(), 4u);
  EXPECT_FALSE(testing::fileExists(dest));
  EXPECT_EQ(testing::readFile(dest + ".part"), "");  // absent or empty
}

// The same for a plain request (the release list): an error, never the host's reply.
TEST(UntrustedHttpsWindows, ARequestToASelfSignedHostFails) {
  std::string url = selfSignedUrl();
  if (url.empty()) GTEST_SKIP() << "OMBRIX_TEST_SELF_SIGNED_URL is not set: scripts/wine-tests.sh starts the "
                                   "self-signed HTTPS host and names it there";
  net::HttpRequest request;
  request.url = url;
  request.timeout = 30s;
  auto reply = net::send(request);
  ASSERT_TRUE(reply.failed()) << reply.value().status << " " << reply.value().body;
  expectCertificateRefused(reply.text());
}

}  // namespace
}  // namespace ombrix
