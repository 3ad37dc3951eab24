// Windows' own TLS (Schannel) refuses a host whose certificate nobody vouches for: the
// download fails on every attempt and keeps nothing the host sent. The host is an HTTPS
// server with a fresh self-signed certificate on loopback, which whoever runs the tests on
// Windows starts and names in OMBRIX_TEST_SELF_SIGNED_URL (https://127.0.0.1:PORT/), e.g.
//   openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout k.pem -out c.pem
//   openssl s_server -www -accept 127.0.0.1:8443 -cert c.pem -key k.pem
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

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
#include "support/test_system.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// Wine's Schannel (8.0) makes no check of the server's certificate by itself: libcurl
// leaves that check to Schannel, so under Wine any certificate passes and only Windows
// can show the refusal.

// The host's address, or the reason the test cannot run here.
std::string selfSignedUrl(std::string& whyNot) {
  if (testing::runningUnderWine()) {
    whyNot = "Wine's Schannel does not check server certificates, so only Windows can refuse the self-signed host";
    return "";
  }
  std::string url = platform::getEnv("OMBRIX_TEST_SELF_SIGNED_URL");
  if (url.empty()) whyNot = "OMBRIX_TEST_SELF_SIGNED_URL does not name a self-signed HTTPS host on loopback";
  return url;
}

// A refusal of the certificate, not a host that was never reached: the connection was
// made and the handshake ran.
void expectCertificateRefused(const std::string& text) {
  EXPECT_EQ(text.find("Failed to connect"), std::string::npos) << text;
  EXPECT_EQ(text.find("Couldn't connect"), std::string::npos) << text;
  EXPECT_NE(text.find("schannel"), std::string::npos) << text;
}

TEST(UntrustedHttpsWindows, ASelfSignedHostIsRefusedOnEveryAttemptAndNothingIsKept) {
  std::string whyNot;
  std::string url = selfSignedUrl(whyNot);
  if (url.empty()) GTEST_SKIP() << whyNot;
  testing::TempDir dir;
  testing::EnvOverride env{{"OMBRIX_AI_RETRY_PAUSE_MS", ""}, {"OMBRIX_AI_STALL_SECONDS", ""}};
  clearActivityForTests();
  engine e;
  e.dir = dir.path();
  std::string dest = dir.file("model.gguf");
  std::vector<std::chrono::milliseconds> pauses;
  const std::string modelLabel = "MODELO Qwen2.5 1.5B";

  Status s = download(e, url + "m.gguf", dest, modelLabel, [&](std::chrono::milliseconds d) { pauses.push_back(d); });

  ASSERT_TRUE(s.failed());
  EXPECT_EQ(s.text().rfind(modelLabel + ": ", 0), 0u) << s.text();
  expectCertificateRefused(s.text());
  EXPECT_EQ(pauses.size(), 4u);
  EXPECT_FALSE(testing::fileExists(dest));
  EXPECT_EQ(testing::readFile(dest + ".part"), "");  // absent or empty
}

// The same for a plain request (the release list): an error, never the host's reply.
TEST(UntrustedHttpsWindows, ARequestToASelfSignedHostFails) {
  std::string whyNot;
  std::string url = selfSignedUrl(whyNot);
  if (url.empty()) GTEST_SKIP() << whyNot;
  net::HttpRequest request;
  request.url = url;
  request.timeout = 30s;
  auto reply = net::send(request);
  ASSERT_TRUE(reply.failed()) << reply.value().status << " " << reply.value().body;
  expectCertificateRefused(reply.text());
}

}  // namespace
}  // namespace ombrix
