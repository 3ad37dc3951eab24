#include "installer/download.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <future>

#include "common/version.h"
#include "installer/fake_hosts.h"
#include "installer/file_moves.h"
#include "shell/origin_record.h"
#include "shell/activity_log.h"
#include "shell/engine.h"
#include "support/env_override.h"
#include "support/faulty_files.h"
#include "support/fake_http.h"
#include "support/test_support.h"
#include "support/test_system.h"
#include "support/tls_server.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::publishedRedirect;
using testing::sha256Hex;
using testing::FakeReply;
using testing::FakeRequest;
using testing::fileExists;
using testing::patternBytes;
using testing::readFile;
using testing::serveFile;
using testing::writeFile;

const std::string label = "MODELO Qwen2.5 1.5B";

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    e.dir = dir.path();
    clearActivityForTests();
  }

  std::string part() const { return dest + ".part"; }
  std::string origin() const { return originPath(part()); }
  progress prog() { return e.installer.facts().prog; }
  // A partial file holding `bytes`, recorded as coming from `url`.
  void restingPartial(const std::string& bytes, const std::string& url, const std::string& etag = "\"v1\"",
                      std::int64_t total = -1) {
    writeFile(part(), bytes);
    ASSERT_TRUE(writeOrigin(origin(), PartOrigin{url, etag, "", total}).succeeded());
  }
  // Runs download() with recorded instead of real pauses.
  Status downloadRecording(const std::string& url) {
    return download(e, url, dest, label, [this](std::chrono::milliseconds d) { pauses.push_back(d); });
  }

  testing::TempDir dir;
  engine e;
  std::string dest = dir.file("model.gguf");
  std::string content = patternBytes(300000);
  std::vector<std::chrono::milliseconds> pauses;
  testing::EnvOverride env{{"OMBRIX_AI_RETRY_PAUSE_MS", ""}, {"OMBRIX_AI_STALL_SECONDS", ""}};
};

TEST_F(DownloadTest, FreshDownloadAsksForTheWholeFileAndEndsWithCompleteProgress) {
  FakeHttpServer host([&](const FakeRequest& r) { return serveFile(r, content); });
  writeFile(dest, "an older model");

  ASSERT_TRUE(downloadOnce(e, host.base() + "/m.gguf", dest, label).succeeded());

  auto reqs = host.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("range"), "");
  EXPECT_EQ(reqs[0].header("user-agent"), userAgent);
  EXPECT_EQ(readFile(dest), content);  // the old file is replaced
  EXPECT_FALSE(fileExists(part()));
  EXPECT_FALSE(fileExists(origin()));
  progress p = prog();
  EXPECT_EQ(p.File, label);
  EXPECT_EQ(p.Loaded, 300000);
  EXPECT_EQ(p.Total, 300000);
}

TEST_F(DownloadTest, PartialOfTheSameAddressContinuesWithARangeRequest) {
  FakeHttpServer host([&](const FakeRequest& r) { return serveFile(r, content); });
  std::string url = host.base() + "/m.gguf";
  restingPartial(content.substr(0, 100000), url, "\"v1\"", 300000);

  ASSERT_TRUE(downloadOnce(e, url, dest, label).succeeded());

  auto reqs = host.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("range"), "bytes=100000-");
  EXPECT_EQ(reqs[0].header("if-range"), "\"v1\"");
  EXPECT_EQ(readFile(dest), content);
  EXPECT_EQ(prog().Total, 300000);
}

TEST_F(DownloadTest, PartialOfUnknownOrOtherOriginStartsAfresh) {
  FakeHttpServer host([&](const FakeRequest& r) { return serveFile(r, content); });
  std::string url = host.base() + "/m.gguf";
  struct Case {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"no origin record", [&] { writeFile(part(), "foreign bytes"); }},
      {"another address", [&] { restingPartial("bytes of the mirror", host.base() + "/other.gguf"); }},
      {"more bytes than the recorded size", [&] { restingPartial(content + "xx", url, "\"v1\"", 300000); }},
      {"empty partial file", [&] { restingPartial("", url); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dest);
    c.prepare();
    size_t before = host.requests().size();

    ASSERT_TRUE(downloadOnce(e, url, dest, label).succeeded());

    EXPECT_EQ(host.requests().at(before).header("range"), "");
    EXPECT_EQ(readFile(dest), content);
  }
}

TEST_F(DownloadTest, AWholeFileReplyReplacesThePartialFile) {
  // A server that ignores Range, and one whose file changed (If-Range answered with 200).
  std::string newer = patternBytes(200000, 7);
  struct Case {
    const char* what;
    FakeHttpServer::Handler handler;
    std::string expected;
  } cases[] = {
      {"range ignored",
       [&](const FakeRequest&) {
         return FakeReply{200, {}, content};
       },
       content},
      {"file changed", [&](const FakeRequest& r) { return serveFile(r, newer, "\"v2\""); }, newer},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttpServer host(c.handler);
    std::string url = host.base() + "/m.gguf";
    restingPartial(std::string(100000, 'x'), url, "\"v1\"");

    ASSERT_TRUE(downloadOnce(e, url, dest, label).succeeded());

    EXPECT_EQ(host.requests().at(0).header("range"), "bytes=100000-");
    EXPECT_EQ(readFile(dest), c.expected);
    EXPECT_EQ(prog().Total, static_cast<std::int64_t>(c.expected.size()));
  }
}

TEST_F(DownloadTest, ARangeReplyOfAnotherFileIsRefusedAndTheNextAttemptStartsAfresh) {
  std::string newer = patternBytes(300000, 9);
  struct Case {
    const char* what;
    std::function<FakeReply(const FakeRequest&)> stale;
  } cases[] = {
      {"If-Range ignored, new ETag",
       [&](const FakeRequest& r) {
         FakeRequest noIfRange = r;
         noIfRange.headers.erase("if-range");
         return serveFile(noIfRange, newer, "\"v2\"");
       }},
      {"range from another offset",
       [&](const FakeRequest&) {
         return FakeReply{206, {{"Content-Range", "bytes 0-299999/300000"}, {"ETag", "\"v1\""}}, content};
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    FakeHttpServer host(
        [&](const FakeRequest& r) { return calls++ == 0 ? c.stale(r) : serveFile(r, newer, "\"v2\""); });
    std::string url = host.base() + "/m.gguf";
    std::string partial = content.substr(0, 100000);
    restingPartial(partial, url, "\"v1\"", 300000);

    Status first = downloadOnce(e, url, dest, label);
    ASSERT_TRUE(first.failed());
    EXPECT_EQ(first.text(), "el servidor envió otra versión del archivo; se descargará de nuevo");
    EXPECT_EQ(readFile(part()), partial);  // untouched until new bytes arrive

    ASSERT_TRUE(downloadOnce(e, url, dest, label).succeeded());
    EXPECT_EQ(host.requests().at(1).header("range"), "");
    EXPECT_EQ(readFile(dest), newer);
  }
}

TEST_F(DownloadTest, UnusableStatusesFailTheAttemptAndLeaveThePartialFileAlone) {
  struct Case {
    const char* what;
    bool partialFirst;
    FakeReply reply;
    const char* error;
  } cases[] = {
      {"206 to a request without Range", false, {206, {{"Content-Range", "bytes 0-3/4"}}, "abcd"}, "HTTP 206"},
      {"404 with an error page", false, {404, {}, "<html>not here</html>"},
       "el servidor respondió con un error (HTTP 404): "},
      {"404 to a range request", true, {404, {}, "<html>not here</html>"},
       "el servidor respondió con un error (HTTP 404): "},
      {"503", true, {503, {}, "busy"}, "el servidor respondió con un error (HTTP 503): "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttpServer host([&](const FakeRequest&) { return c.reply; });
    std::string url = host.base() + "/m.gguf";
    std::filesystem::remove(part());
    if (c.partialFirst) restingPartial("kept bytes", url);

    Status s = downloadOnce(e, url, dest, label);

    ASSERT_TRUE(s.failed());
    // A server's own failure leads with the sentence and ends with the address.
    std::string expected = c.error;
    if (expected.back() == ' ') expected += url;
    EXPECT_EQ(s.text(), expected);
    EXPECT_EQ(fileExists(part()), c.partialFirst);
    if (c.partialFirst) {
      EXPECT_EQ(readFile(part()), "kept bytes");
    }
    EXPECT_FALSE(fileExists(dest));
  }
}

TEST_F(DownloadTest, RangeBeyondTheEndFinishesFromDiskWhenThePartialFileIsComplete) {
  FakeHttpServer host([&](const FakeRequest& r) { return serveFile(r, content); });
  std::string url = host.base() + "/m.gguf";
  restingPartial(content, url, "\"v1\"", -1);  // size unknown when the download began

  ASSERT_TRUE(downloadOnce(e, url, dest, label).succeeded());

  EXPECT_EQ(host.requests().at(0).header("range"), "bytes=300000-");
  EXPECT_EQ(readFile(dest), content);
  EXPECT_FALSE(fileExists(part()));
  EXPECT_EQ(prog().Loaded, 300000);
}

TEST_F(DownloadTest, CompletePartialFileWithKnownSizeIsMovedWithoutAsking) {
  FakeHttpServer host([&](const FakeRequest& r) { return serveFile(r, content); });
  std::string url = host.base() + "/m.gguf";
  restingPartial(content, url, "\"v1\"", 300000);

  ASSERT_TRUE(downloadOnce(e, url, dest, label).succeeded());

  EXPECT_TRUE(host.requests().empty());
  EXPECT_EQ(readFile(dest), content);
}

TEST_F(DownloadTest, RangeBeyondTheEndOfAShorterFileStartsAfreshNextTime) {
  std::string smaller = content.substr(0, 1000);
  FakeHttpServer host([&](const FakeRequest& r) { return serveFile(r, smaller); });
  std::string url = host.base() + "/m.gguf";
  restingPartial(content.substr(0, 5000), url, "\"v1\"", -1);

  Status first = downloadOnce(e, url, dest, label);
  ASSERT_TRUE(first.failed());
  EXPECT_EQ(first.text(), "HTTP 416");

  ASSERT_TRUE(downloadOnce(e, url, dest, label).succeeded());
  EXPECT_EQ(host.requests().at(1).header("range"), "");
  EXPECT_EQ(readFile(dest), smaller);
}

// An office network reaches the hosts only through its proxy: the download goes through
// the one the environment names, and the log says so once, without its credentials.
TEST_F(DownloadTest, AProxyFromTheEnvironmentCarriesTheDownloadAndIsNamedOnce) {
  FakeHttpServer proxy([&](const FakeRequest& r) {
    // A proxy is asked with the whole address; this one serves it as the host would.
    return r.target == "http://hub.invalid/m.gguf" ? serveFile(r, content) : FakeReply{502, {}, ""};
  });
  std::string address = proxy.base();
  env.set("http_proxy", "http://ana:secreto@" + address.substr(7));
  env.set("no_proxy", "");
  env.set("NO_PROXY", "");

  ASSERT_TRUE(downloadRecording("http://hub.invalid/m.gguf").succeeded());

  EXPECT_EQ(readFile(dest), content);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].header("proxy-authorization"), "Basic YW5hOnNlY3JldG8=");
  auto lines = recent();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Msg, label + ": a través del proxy " + address);
}

TEST_F(DownloadTest, DroppedConnectionIsContinuedByTheNextAttempt) {
  int calls = 0;
  FakeHttpServer host([&](const FakeRequest& r) {
    FakeReply reply = serveFile(r, content);
    if (calls++ == 0) reply.dropAfter = 120000;
    return reply;
  });

  ASSERT_TRUE(downloadRecording(host.base() + "/m.gguf").succeeded());

  auto reqs = host.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("range"), "bytes=120000-");
  EXPECT_EQ(readFile(dest), content);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{2000ms});
  auto lines = recent();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Msg.rfind(label + ": ", 0), 0u) << lines[0].Msg;
  EXPECT_NE(lines[0].Msg.find("(intento 1 de 4)"), std::string::npos) << lines[0].Msg;
  // The user learns that the bytes kept were not thrown away.
  EXPECT_EQ(lines[1].Msg, "Reanudando desde 0,1 MB de 0,3 MB");
}

TEST_F(DownloadTest, ShortBodyKeepsItsBytesForTheNextAttempt) {
  int calls = 0;
  FakeHttpServer host([&](const FakeRequest& r) {
    FakeReply reply = serveFile(r, content);
    if (calls++ == 0) {
      reply.body = content.substr(0, 70000);
      reply.claimedLength = 300000;
    }
    return reply;
  });
  std::string url = host.base() + "/m.gguf";

  ASSERT_TRUE(downloadOnce(e, url, dest, label).failed());
  EXPECT_EQ(readFile(part()), content.substr(0, 70000));

  ASSERT_TRUE(downloadOnce(e, url, dest, label).succeeded());
  EXPECT_EQ(host.requests().at(1).header("range"), "bytes=70000-");
  EXPECT_EQ(readFile(dest), content);
}

TEST_F(DownloadTest, FailingEveryAttemptLogsFourLinesPausesTwoToEightAndReturnsTheLast) {
  FakeHttpServer host([](const FakeRequest&) { return FakeReply{404, {}, "no"}; });

  Status s = downloadRecording(host.base() + "/m.gguf");

  const std::string why = "el servidor respondió con un error (HTTP 404): " + host.base() + "/m.gguf";
  ASSERT_TRUE(s.failed());
  EXPECT_EQ(s.text(), "MODELO Qwen2.5 1.5B: " + why);
  EXPECT_EQ(host.requests().size(), 4u);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms, 6000ms, 8000ms}));
  auto lines = recent();
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].Msg, "MODELO Qwen2.5 1.5B: " + why + " (intento " + std::to_string(i + 1) + " de 4)");
  }
}

TEST_F(DownloadTest, AddressesThatCannotBeRequestedFailTheAttemptsOnly) {
  for (std::string url : {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/hostname"}) {
    SCOPED_TRACE(url);
    pauses.clear();
    Status s = downloadRecording(url);
    ASSERT_TRUE(s.failed());
    EXPECT_EQ(s.text().rfind(label + ": ", 0), 0u);
    EXPECT_EQ(pauses.size(), 4u);
    EXPECT_FALSE(fileExists(dest));
  }
}

TEST_F(DownloadTest, ReplyWithoutLengthReportsUnknownTotalUntilTheEnd) {
  // The host sends the first bytes, then holds the rest until the test has looked at the
  // download in progress (or, should the test never look, for a minute).
  std::promise<void> looked;
  std::shared_future<void> lookedAt = looked.get_future().share();
  FakeHttpServer host([&](const FakeRequest&) {
    FakeReply reply{200, {}, content.substr(0, 12)};
    reply.sendLength = false;
    reply.holdAfter = 5;
    reply.hold = [lookedAt] { lookedAt.wait_for(60s); };
    return reply;
  });
  auto running = std::async(std::launch::async, [&] { return downloadOnce(e, host.base() + "/m", dest, label); });

  EXPECT_TRUE(testing::eventually([&] { return prog().Loaded > 0; }, 60s));
  EXPECT_EQ(prog().Total, -1);
  looked.set_value();
  ASSERT_TRUE(running.get().succeeded());
  EXPECT_EQ(prog().Loaded, 12);
  EXPECT_EQ(prog().Total, 12);
  EXPECT_EQ(readFile(dest), content.substr(0, 12));
}

TEST_F(DownloadTest, RedirectToAnotherPortKeepsRangeAndUserAgent) {
  FakeHttpServer cdn([&](const FakeRequest& r) { return serveFile(r, content); });
  FakeHttpServer hub([&](const FakeRequest&) { return testing::redirectTo(cdn.base() + "/blob/123"); });
  std::string url = hub.base() + "/resolve/main/m.gguf";
  restingPartial(content.substr(0, 4096), url, "\"v1\"", 300000);

  ASSERT_TRUE(downloadOnce(e, url, dest, label).succeeded());

  auto reqs = cdn.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("range"), "bytes=4096-");
  EXPECT_EQ(reqs[0].header("user-agent"), userAgent);
  EXPECT_EQ(readFile(dest), content);
}

TEST_F(DownloadTest, StalledTransferIsAbandonedAndResumedWhileASlowOneRunsToTheEnd) {
  env.set("OMBRIX_AI_STALL_SECONDS", "1");
  int calls = 0;
  FakeHttpServer host([&](const FakeRequest& r) {
    FakeReply reply = serveFile(r, content);
    if (calls++ == 0) reply.stallAfter = 30000;
    return reply;
  });
  std::string url = host.base() + "/m.gguf";

  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(downloadOnce(e, url, dest, label).failed());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // not held for ever
  EXPECT_EQ(readFile(part()), content.substr(0, 30000));
  ASSERT_TRUE(downloadOnce(e, url, dest, label).succeeded());
  EXPECT_EQ(host.requests().at(1).header("range"), "bytes=30000-");

  // A byte every 300 ms for about 3 s: slow, but never silent for the stall limit, which
  // is now ten gaps long so that a busy machine's hiccups do not pass for a stall.
  env.set("OMBRIX_AI_STALL_SECONDS", "3");
  FakeHttpServer slow([&](const FakeRequest&) {
    FakeReply reply{200, {}, "0123456789"};
    reply.trickle = 300ms;
    return reply;
  });
  std::string slowDest = dir.file("slow.bin");
  ASSERT_TRUE(downloadOnce(e, slow.base() + "/s", slowDest, label).succeeded());
  EXPECT_EQ(readFile(slowDest), "0123456789");
}

TEST_F(DownloadTest, PartialFileThatCannotBeOpenedFailsWithTheSystemsError) {
  FakeHttpServer host([&](const FakeRequest& r) { return serveFile(r, content); });
  Status s = downloadOnce(e, host.base() + "/m", dir.file("no-such-folder/model.gguf"), label);
  ASSERT_TRUE(s.failed());
  EXPECT_NE(s.text().find(testing::systemErrorText(ENOENT, 3)), std::string::npos) << s.text();  // path not found
}

TEST_F(DownloadTest, SelfSignedHttpsServerIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "the untrusted test server is built on OpenSSL, which the Windows build does not have";
#else
  std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
  ASSERT_TRUE(testing::makeUntrustedCertificate(cert, key));
  testing::TlsFileServer host(cert, key, content);

  Status s = downloadOnce(e, "https://127.0.0.1:" + std::to_string(host.port()) + "/m", dest, label);

  ASSERT_TRUE(s.failed());
  EXPECT_NE(s.text().find("certificate"), std::string::npos) << s.text();
  EXPECT_FALSE(fileExists(dest));
  EXPECT_FALSE(fileExists(part()));
#endif
}

// Every attempt meets the same refusal: none falls back to an unverified connection, the
// untrusted host never gets to send a byte, and the resting partial file stays as it was,
// also when a plain address redirects there.
TEST_F(DownloadTest, TlsFailuresFailEveryAttemptAndAreNeverRetriedWithoutVerification) {
#ifdef _WIN32
  GTEST_SKIP() << "the untrusted test server is built on OpenSSL, which the Windows build does not have";
#else
  std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
  ASSERT_TRUE(testing::makeUntrustedCertificate(cert, key));
  testing::TlsFileServer host(cert, key, content);
  std::string https = "https://127.0.0.1:" + std::to_string(host.port()) + "/m";
  FakeHttpServer plain([&](const FakeRequest&) { return testing::redirectTo(https); });
  restingPartial(content.substr(0, 1000), https, "\"v1\"", 300000);

  for (const std::string& url : {https, plain.base() + "/m"}) {
    Status s = downloadRecording(url);
    ASSERT_TRUE(s.failed()) << url;
    EXPECT_EQ(s.text().rfind(label + ": ", 0), 0u) << s.text();
    EXPECT_NE(s.text().find("certificate"), std::string::npos) << s.text();
  }
  EXPECT_EQ(host.served(), 0);
  EXPECT_EQ(plain.requests().size(), 4u);
  EXPECT_EQ(pauses.size(), 8u);
  int retryLines = 0;
  for (const auto& line : recent()) retryLines += line.Msg.find("certificate") != std::string::npos;
  EXPECT_EQ(retryLines, 8);
  EXPECT_EQ(readFile(part()), content.substr(0, 1000));
  EXPECT_FALSE(fileExists(dest));
#endif
}

// The hub publishes the file's size and SHA-256 on its redirect; the storage host behind
// it sends the bytes. A file that does not match is deleted with its record, and no
// attempt repeats it.
TEST_F(DownloadTest, PublishedSizeAndDigestDecideWhetherTheFileTakesItsName) {
  const std::string sizeError = "el archivo descargado no tiene el tamaño publicado";
  const std::string digestError = "el archivo descargado no coincide con el publicado (SHA-256 distinto)";
  struct Case {
    const char* what;
    long long size;      // X-Linked-Size, -1 for none
    std::string sha256;  // X-Linked-Etag's digest, "" for none
    bool cdnSendsLength;
    std::string error;  // "" when the file must arrive
    size_t retries;     // attempts repeated before the end
  } cases[] = {
      {"size and digest match", 300000, sha256Hex(content), true, "", 0},
      {"nothing published", -1, "", true, "", 0},
      {"size only, matching, no length from the storage host", 300000, "", false, "", 0},
      {"digest of another file", 300000, sha256Hex(patternBytes(300000, 5)), true, digestError, 0},
      // Without a stated length, a short body may be a dropped connection: the next
      // attempt asks for the rest and learns the file ends there.
      {"size only, the storage host's file is shorter", 300001, "", false, sizeError, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dest);
    std::filesystem::remove(originPath(dest));
    pauses.clear();
    FakeHttpServer cdn([&](const FakeRequest& r) {
      FakeReply reply = serveFile(r, content);
      reply.sendLength = c.cdnSendsLength || reply.status != 200;
      return reply;
    });
    FakeHttpServer hub([&](const FakeRequest&) { return publishedRedirect(cdn.base() + "/blob", c.size, c.sha256); });

    Status s = downloadRecording(hub.base() + "/resolve/main/m.gguf");

    if (c.error.empty()) {
      ASSERT_TRUE(s.succeeded()) << s.text();
      EXPECT_EQ(readFile(dest), content);
      auto kept = readOrigin(originPath(dest));
      ASSERT_TRUE(kept.has_value());
      EXPECT_EQ(kept->total, 300000);
      EXPECT_EQ(kept->sha256, c.sha256);
    } else {
      ASSERT_TRUE(s.failed());
      EXPECT_NE(s.text().find(c.error), std::string::npos) << s.text();
      EXPECT_EQ(pauses.size(), c.retries);  // a mismatch itself is never repeated
      EXPECT_FALSE(fileExists(dest));
      EXPECT_FALSE(fileExists(originPath(dest)));
      EXPECT_FALSE(fileExists(part()));
      EXPECT_FALSE(fileExists(origin()));
    }
    EXPECT_FALSE(fileExists(part()));
  }
}

// A resumed attempt hashes the bytes kept from before along with the new ones.
TEST_F(DownloadTest, AResumedDownloadIsCheckedWithTheBytesKeptFromBefore) {
  struct Case {
    const char* what;
    std::string kept;
    bool matches;
  } cases[] = {
      {"kept bytes of the file", content.substr(0, 100000), true},
      {"kept bytes damaged", std::string(100000, 'x'), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttpServer cdn([&](const FakeRequest& r) { return serveFile(r, content); });
    FakeHttpServer hub([&](const FakeRequest&) { return publishedRedirect(cdn.base() + "/blob", 300000, sha256Hex(content)); });
    std::string url = hub.base() + "/resolve/main/m.gguf";
    writeFile(part(), c.kept);
    ASSERT_TRUE(writeOrigin(origin(), PartOrigin{url, "\"v1\"", "", 300000, sha256Hex(content)}).succeeded());

    AttemptOutcome got = attemptDownload(e, url, dest, label);

    EXPECT_EQ(cdn.requests().at(0).header("range"), "bytes=100000-");
    EXPECT_EQ(got.status.succeeded(), c.matches);
    EXPECT_EQ(got.retry, c.matches);
    EXPECT_EQ(fileExists(dest), c.matches);
    EXPECT_FALSE(fileExists(part()));
    std::filesystem::remove(dest);
  }
}

// A storage host without ETag or Last-Modified whose file changes between attempts: the
// bytes of both versions would be joined. The hub's digest tells them apart.
TEST_F(DownloadTest, AFileChangedBetweenAttemptsIsNeverJoinedToTheOldBytes) {
  std::string newer = patternBytes(300000, 11);
  struct Case {
    const char* what;
    bool hubFollowsTheChange;  // the hub announces the new file's digest after the change
  } cases[] = {{"the hub announces the new digest", true}, {"the hub still announces the old digest", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dest);
    pauses.clear();
    std::atomic<int> served{0};
    FakeHttpServer cdn([&](const FakeRequest& r) {
      FakeReply reply = serveFile(r, served++ == 0 ? content : newer, "");
      if (served == 1) reply.dropAfter = 100000;
      return reply;
    });
    FakeHttpServer hub([&](const FakeRequest&) {
      bool changed = served > 0;
      return publishedRedirect(cdn.base() + "/blob", 300000,
                               sha256Hex(changed && c.hubFollowsTheChange ? newer : content));
    });

    Status s = downloadRecording(hub.base() + "/resolve/main/m.gguf");

    EXPECT_EQ(cdn.requests().at(1).header("range"), "bytes=100000-");
    if (c.hubFollowsTheChange) {
      ASSERT_TRUE(s.succeeded()) << s.text();
      EXPECT_EQ(readFile(dest), newer);  // the rest was refused and the new file fetched whole
    } else {
      ASSERT_TRUE(s.failed());
      EXPECT_NE(s.text().find("SHA-256 distinto"), std::string::npos) << s.text();
      EXPECT_FALSE(fileExists(dest));
      EXPECT_FALSE(fileExists(part()));
      EXPECT_EQ(pauses.size(), 1u);  // the drop was retried, the mismatch was not
    }
  }
}

// A download the disk cannot hold fails before its bytes arrive, and once only.
TEST_F(DownloadTest, NoRoomForTheRestFailsAtOnceNamingWhatIsNeededAndWhatIsFree) {
  const long long huge = 1000000000000000LL;  // a petabyte
  struct Case {
    const char* what;
    long long claimed;    // Content-Length, -1 for the true one
    long long published;  // X-Linked-Size, -1 for none
    bool partialOfHugeFile;
    size_t requests;
  } cases[] = {
      {"stated length", huge, -1, false, 1},
      {"published size, no length", -1, huge, false, 1},
      {"resumed partial of a recorded size", -1, -1, true, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    pauses.clear();
    std::filesystem::remove(part());
    std::filesystem::remove(origin());
    FakeHttpServer cdn([&](const FakeRequest& r) {
      FakeReply reply = serveFile(r, content);
      reply.claimedLength = c.claimed;
      reply.sendLength = c.published < 0;
      return reply;
    });
    FakeHttpServer hub([&](const FakeRequest&) { return publishedRedirect(cdn.base() + "/blob", c.published, ""); });
    std::string url = hub.base() + "/resolve/main/m.gguf";
    if (c.partialOfHugeFile) restingPartial(content.substr(0, 1000), url, "\"v1\"", huge);

    Status s = downloadRecording(url);

    ASSERT_TRUE(s.failed());
    EXPECT_EQ(s.text().rfind(label + ": no hay espacio en el disco: hacen falta ", 0), 0u) << s.text();
    EXPECT_NE(s.text().find(" MB libres"), std::string::npos) << s.text();
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(cdn.requests().size(), c.requests);
    EXPECT_FALSE(fileExists(dest));
    if (c.partialOfHugeFile) {
      EXPECT_EQ(readFile(part()), content.substr(0, 1000));  // kept for when there is room
    }
  }
}

// The disk fills in the middle of the transfer: the download fails at once with the
// system's words for a full disk and is not tried again, every byte the disk took stays
// in the partial file, and once there is room the next download continues from there.
TEST_F(DownloadTest, AFullDiskDuringTheTransferFailsAtOnceKeepsItsBytesAndAResumeFinishes) {
  testing::FaultyFiles files;
  e.files = &files;
  // No length stated: the size is unknown until the end, so the disk fills mid-transfer
  // (a stated length would be refused before the first byte).
  FakeHttpServer host([&](const FakeRequest& r) {
    FakeReply reply = serveFile(r, content);
    reply.sendLength = reply.status != 200;
    return reply;
  });
  std::string url = host.base() + "/m.gguf";
  files.fillAfter(100000);

  Status s = downloadRecording(url);

  ASSERT_TRUE(s.failed());
  EXPECT_EQ(s.text(), label + ": " + testing::diskFullError().text);
  EXPECT_EQ(s.text().rfind(label + ": el disco está lleno: " + testing::systemErrorText(ENOSPC, 112), 0), 0u)
      << s.text();
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(host.requests().size(), 1u);
  EXPECT_FALSE(fileExists(dest));
  std::string kept = readFile(part());
  EXPECT_EQ(kept.size() + readFile(origin()).size(), 100000u);  // the disk is full to the last byte
  EXPECT_EQ(kept, content.substr(0, kept.size()));

  files.makeRoom();
  ASSERT_TRUE(downloadRecording(url).succeeded());

  auto reqs = host.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("range"), "bytes=" + std::to_string(kept.size()) + "-");
  EXPECT_EQ(readFile(dest), content);
  EXPECT_FALSE(fileExists(part()));
}

// The finished file cannot take its name while another program holds it. Held for a
// moment, the move waits its turn and the download ends as usual; held for longer, the
// attempt says which file is held, the downloaded bytes stay where they are, and the next
// attempt moves them into place without fetching any again.
TEST_F(DownloadTest, AFinishedFileThatCannotTakeItsNameStaysAndTheErrorSaysWhy) {
  testing::FaultyFiles files;
  e.files = &files;
  FakeHttpServer host([&](const FakeRequest& r) { return serveFile(r, content); });
  std::string url = host.base() + "/m.gguf";

  files.hold(part(), 3);
  ASSERT_TRUE(downloadOnce(e, url, dest, label).succeeded());
  EXPECT_EQ(files.refusedTries(), 3);
  EXPECT_EQ(readFile(dest), content);

  std::filesystem::remove(dest);
  files.hold(part());
  auto start = std::chrono::steady_clock::now();
  Status held = downloadOnce(e, url, dest, label);

  ASSERT_TRUE(held.failed());
  EXPECT_GE(std::chrono::steady_clock::now() - start, heldFileWait);
  EXPECT_EQ(held.text(), "no se pudo poner en su sitio el archivo descargado: otro programa tiene abierto «" + part() +
                             "» (quizá el antivirus); espera un momento y vuelve a intentarlo");
  EXPECT_EQ(readFile(part()), content);
  EXPECT_FALSE(fileExists(dest));

  files.letGo();
  ASSERT_TRUE(downloadOnce(e, url, dest, label).succeeded());
  EXPECT_EQ(host.requests().size(), 2u);
  EXPECT_EQ(readFile(dest), content);
  EXPECT_FALSE(fileExists(part()));
}

// After a burst the host falls silent: the attempt ends within the stall limit and about
// a second, and the progress shows every byte that reached the disk.
TEST_F(DownloadTest, AStallAfterABurstIsNoticedInTimeAndTheLastBytesAreShown) {
  env.set("OMBRIX_AI_STALL_SECONDS", "2");
  std::string big = patternBytes(4000000, 13);
  const size_t burst = 3000000;
  std::atomic<std::int64_t> silentSince{0};
  FakeHttpServer host([&](const FakeRequest& r) {
    FakeReply reply = serveFile(r, big);
    reply.stallAfter = burst;
    reply.holdAfter = burst - 1;  // the last byte of the burst follows at once
    reply.hold = [&] { silentSince = std::chrono::steady_clock::now().time_since_epoch().count(); };
    return reply;
  });

  Status s = downloadOnce(e, host.base() + "/m.gguf", dest, label);
  auto ended = std::chrono::steady_clock::now();

  ASSERT_TRUE(s.failed());
  auto silent = ended - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(silentSince.load()));
  EXPECT_GE(silent, 1900ms);
  EXPECT_LT(silent, 3500ms);
  EXPECT_EQ(readFile(part()).size(), burst);
  EXPECT_EQ(prog().Loaded, static_cast<std::int64_t>(burst));
  EXPECT_EQ(prog().Total, 4000000);
}

TEST(DownloadCounter, ReportsTheFirstChunkThenOnlyAfterMoreThan250ms) {
  testing::TempDir dir;
  engine e;
  auto file = platform::systemFiles().openForWrite(dir.file("f.part"), platform::OpenMode::Truncate, 0644);
  ASSERT_TRUE(file.succeeded());
  auto t = std::chrono::steady_clock::time_point() + 1h;
  counter c{*file.value(), 1000, 5000, "MOTOR llama.cpp", e};
  c.now = [&] { return t; };

  struct Step {
    std::chrono::milliseconds advance;
    std::int64_t shownLoaded;  // what the progress record holds after this chunk of 100 bytes
  } steps[] = {{0ms, 1100}, {100ms, 1100}, {150ms, 1100}, {1ms, 1400}, {250ms, 1400}, {300ms, 1600}};
  for (auto& s : steps) {
    t += s.advance;
    ASSERT_TRUE(c.Write(std::string(100, 'a').data(), 100).succeeded());
    EXPECT_EQ(e.installer.facts().prog.Loaded, s.shownLoaded);
    EXPECT_EQ(e.installer.facts().prog.Total, 5000);
    EXPECT_EQ(e.installer.facts().prog.File, "MOTOR llama.cpp");
  }
  EXPECT_EQ(c.n, 1600);
}

}  // namespace
}  // namespace ombrix
