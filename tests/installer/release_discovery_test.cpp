/*
 * Checks how a llama.cpp build is found: by matching asset names, by picking from a release list,
 * by reading tags out of a feed and by asking hosts over HTTP. Some tests hand text straight to
 * isLlamaAsset, pickAsset and feedTags. The others point the API and web addresses at a chosen
 * host through environment variables, then call llamaArchiveURL for the list or
 * llamaArchiveFromTag for the feed and its probes. Handlers and variables must be in place before
 * that call, and recorded requests are examined after it.
 */
#include "installer/release_discovery.h"

#include <gtest/gtest.h>

#include "common/version.h"
#include "installer/release_names.h"
#include "platform/platform.h"
#include "support/env_override.h"
#include "support/fake_http.h"
#include "support/test_support.h"
#include "support/tls_server.h"

namespace ombrix {
namespace {

using testing::cpuAsset;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::gpuAsset;
using testing::otherSystemsAsset;

const std::string releasesPath = "/repos/ggml-org/llama.cpp/releases";
// Ends in a slash so that tag, slash and asset name can be appended. Passed to requestsTo, it also
// separates the probes from the request for the feed.
const std::string downloadPath = "/ggml-org/llama.cpp/releases/download/";

// Values are pasted into the JSON unescaped, so they must hold no quotes or backslashes. An empty
// digest leaves the key out altogether instead of writing an empty one.
std::string asset(const std::string& name, const std::string& url, const std::string& digest = "") {
  std::string a = R"({"name":")" + name + R"(","browser_download_url":")" + url + "\"";
  if (!digest.empty()) a += R"(,"digest":")" + digest + "\"";
  return a + "}";
}

// Takes objects already rendered by asset(). With no assets the result still has an empty array,
// which differs from the null and absent lists tried further down.
std::string release(const std::string& tag, const std::vector<std::string>& assets) {
  std::string list;
  // The list is empty only before the first element, so commas fall between elements and none
  // trails.
  for (const auto& a : assets) list += (list.empty() ? "" : ",") + a;
  return R"({"tag_name":")" + tag + R"(","assets":[)" + list + "]}";
}

// The rejected names are mostly near misses that each break one rule: a leading x shows the match
// starts at the first character, .sig that it runs to the last, and Xzip or Xtar that the dot is
// taken literally. The others name another processor, a GPU build or another system.
TEST(ReleaseDiscovery, AssetPatternAcceptsOnlyThisSystemsCpuBuild) {
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {
#ifdef _WIN32
      {"llama-b5000-bin-win-cpu-x64.zip", true},      {"llama-b5000-bin-win-avx2-x64.zip", true},
      {"llama-b5000-bin-win-vulkan-x64.zip", false},  {"llama-b5000-bin-win-cpu-arm64.zip", false},
      {"llama-b5000-bin-ubuntu-x64.tar.gz", false},   {"xllama-b5000-bin-win-cpu-x64.zip", false},
      {"llama-b5000-bin-win-cpu-x64.zip.sig", false}, {"llama-b5000-bin-win-cpu-x64Xzip", false},
#else
      {"llama-b5000-bin-ubuntu-x64.tar.gz", true},    {"llama-b5000-bin-ubuntu-vulkan-x64.tar.gz", false},
      {"llama-b5000-bin-ubuntu-arm64.tar.gz", false}, {"llama-b5000-bin-win-cpu-x64.zip", false},
      {"xllama-b5000-bin-ubuntu-x64.tar.gz", false},  {"llama-b5000-bin-ubuntu-x64.tar.gz.sig", false},
      {"llama-b5000-bin-ubuntu-x64Xtar.gz", false},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(isLlamaAsset(c.name), c.accepted) << c.name;
}

TEST(ReleaseDiscovery, FirstMatchingAssetInReplyOrderWinsWithItsDigest) {
  // The digest is supplied as 64 capital A's and expected back as 64 small ones, without the
  // sha256: prefix.
  std::string hex(64, 'a');
  // Release b2 comes first but holds only another system's build, so the search moves on to b1.
  // There u1 is a GPU build, u2 matches, and u3, which would match too, comes too late.
  std::string body =
      "[" + release("b2", {asset(otherSystemsAsset("b2"), "u0")}) + "," +
      release("b1", {asset(gpuAsset("b1"), "u1"), asset(cpuAsset("b1"), "u2", "sha256:" + std::string(64, 'A')),
                     asset(cpuAsset("b1b"), "u3")}) +
      "]";
  auto got = pickAsset(body);
  ASSERT_TRUE(got.succeeded()) << got.text();
  EXPECT_EQ(got.value().url, "u2");
  EXPECT_EQ(got.value().sha256, hex);

  // A digest of another kind does not disqualify the asset: its address is still returned, with no
  // hash to go with it.
  auto undigested = pickAsset("[" + release("b1", {asset(cpuAsset("b1"), "u4", "md5:abc")}) + "]");
  ASSERT_TRUE(undigested.succeeded());
  EXPECT_EQ(undigested.value().sha256, "");
}

TEST(ReleaseDiscovery, RepliesThatNameNoBuildAreErrors) {
  // Two failures are kept apart. A well-formed list without a build, even one whose assets are
  // null or absent, says that none was found for this system. An object in place of the list, text
  // that is not JSON, or a name that is a number makes the reply itself invalid.
  struct Case {
    const char* body;
    std::string errorStart;
  } cases[] = {
      {"[]", "no se encontró llama.cpp para " + std::string(platform::systemName()) + " en la API"},
      {R"([{"tag_name":"b1","assets":null},{"tag_name":"b2"}])", "no se encontró llama.cpp para " + std::string(platform::systemName()) + " en la API"},
      {R"({"message":"API rate limit exceeded"})", "respuesta de la API no válida"},
      {"<html>", "respuesta de la API no válida"},
      {R"([{"assets":[{"name":5}]}])", "respuesta de la API no válida"},
  };
  for (const auto& c : cases) {
    auto got = pickAsset(c.body);
    ASSERT_TRUE(got.failed()) << c.body;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test and leaves room for further detail in the message.
    EXPECT_EQ(got.text().rfind(c.errorStart, 0), 0u) << got.text();
  }
}

TEST(ReleaseDiscovery, FeedTagsAreTheFirstTenInOrderDuplicatesKept) {
  std::string feed = "<feed>";
  // Twelve links for a limit of ten: the repeated 7 uses up two places, 99 takes the tenth, and 98
  // and 97 are dropped. With 99 listed after 0, sorting by number would show up as a wrong order.
  for (int i : {7, 7, 6, 5, 4, 3, 2, 1, 0, 99, 98, 97}) {
    feed += "<link href=\"https://github.com/ggml-org/llama.cpp/releases/tag/b" + std::to_string(i) + "\"/>";
  }
  feed += "/releases/tag/bx /releases/tag/c12";
  EXPECT_EQ(feedTags(feed), (std::vector<std::string>{"b7", "b7", "b6", "b5", "b4", "b3", "b2", "b1", "b0", "b99"}));
  // The tag ends at the first character that is not a digit, so the trailing letters are cut off
  // and the tag is kept.
  EXPECT_EQ(feedTags("/releases/tag/b12345abc"), std::vector<std::string>{"b12345"});
  EXPECT_TRUE(feedTags("not a feed").empty());
}

// Hosts we do not control name tags and assets; no length of name may end the engine,
// which starts its install by itself at every start.
TEST(ReleaseDiscovery, NamesOfAnyLengthAreMatchedWithoutEndingTheProcess) {
  std::string longVersion(300000, '7');
  // With an empty tag cpuAsset gives "llama--bin-" and the rest. Dropping its first "llama-"
  // leaves "-bin-" and the rest, so the joined name is well formed apart from its 300000-digit
  // version.
  EXPECT_TRUE(isLlamaAsset("llama-b" + longVersion + cpuAsset("").substr(std::string("llama-").size())));
  auto got = pickAsset(
      "[" + release("b1", {asset("llama-" + std::string(300000, 'x'), "u0"), asset(cpuAsset("b1"), "u1")}) + "]");
  ASSERT_TRUE(got.succeeded()) << got.text();
  EXPECT_EQ(got.value().url, "u1");

  std::string feed = "/releases/tag/b" + std::string(100000, '9') + " /releases/tag/b" + std::string(100000, 'x') +
                     " /releases/tag/b42 /releases/tag/b123456789012";
  // A run of digits no build number reaches is passed over, not probed.
  EXPECT_EQ(feedTags(feed), (std::vector<std::string>{"b42", "b123456789012"}));
  // Twelve digits were accepted above and thirteen are not. The longer run is passed over whole,
  // not shortened to a tag that was never in the feed.
  EXPECT_EQ(feedTags("/releases/tag/b1234567890123"), std::vector<std::string>{});
}

class DiscoveryHosts : public ::testing::Test {
 protected:
  // Must be declared before env: members are initialised in declaration order, and env's
  // initialiser calls github.base().
  FakeHttpServer github;
  // The user's own address is blanked because a value there is returned as it stands, and the fake
  // server would then see no request.
  testing::EnvOverride env{
      {"OMBRIX_AI_GITHUB_API", github.base()}, {"OMBRIX_AI_GITHUB_WEB", github.base()}, {"OMBRIX_AI_LLAMA_URL", ""}};
};

// GitHub behind a certificate nobody trusts: both ways of finding a build fail, and no
// request is ever made without verification.
TEST(ReleaseDiscoveryTls, AnUntrustedCertificateIsAnErrorNeverBypassed) {
#ifdef _WIN32
  GTEST_SKIP() << "the untrusted test server is built on OpenSSL, which the Windows build does not have";
#else
  testing::TempDir dir;
  ASSERT_TRUE(testing::makeUntrustedCertificate(dir.file("cert.pem"), dir.file("key.pem")));
  testing::TlsFileServer github(dir.file("cert.pem"), dir.file("key.pem"), "/releases/tag/b1");
  std::string base = "https://127.0.0.1:" + std::to_string(github.port());
  testing::EnvOverride env{{"OMBRIX_AI_GITHUB_API", base}, {"OMBRIX_AI_GITHUB_WEB", base}, {"OMBRIX_AI_LLAMA_URL", ""}};

  auto listed = llamaArchiveURL();
  ASSERT_TRUE(listed.failed());
  const std::string untrusted = "el certificado del servidor no es de confianza: ";
  EXPECT_EQ(listed.text().rfind(untrusted, 0), 0u) << listed.text();
  EXPECT_NE(listed.text().find("certificate"), std::string::npos) << listed.text();
  // No probe was answered: the reason is the certificate, not a missing build.
  auto probed = llamaArchiveFromTag();
  ASSERT_TRUE(probed.failed());
  EXPECT_EQ(probed.text().rfind(untrusted, 0), 0u) << probed.text();
  // Counted after both calls, so it covers the release list as well as the feed and the probes.
  EXPECT_EQ(github.served(), 0);
#endif
}

TEST_F(DiscoveryHosts, UserAddressIsUsedUnchangedWithoutAnyRequest) {
  // Deliberately not a URL, so the test also shows that the text is neither parsed nor corrected.
  env.set("OMBRIX_AI_LLAMA_URL", "whatever the user typed");
  auto got = llamaArchiveURL();
  ASSERT_TRUE(got.succeeded());
  EXPECT_EQ(got.value().url, "whatever the user typed");
  EXPECT_EQ(got.value().sha256, "");
  EXPECT_TRUE(github.requests().empty());
}

TEST_F(DiscoveryHosts, ReleaseListIsAskedForWithOurHeaders) {
  github.setHandler([](const FakeRequest&) {
    return FakeReply{200, {}, "[" + release("b1", {asset(cpuAsset("b1"), "https://x/y")}) + "]"};
  });
  auto got = llamaArchiveURL();
  ASSERT_TRUE(got.succeeded()) << got.text();
  EXPECT_EQ(got.value().url, "https://x/y");
  auto reqs = github.requests();
  // Stops the test on a wrong count, since the lines below index the first request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, releasesPath + "?per_page=30");
  EXPECT_EQ(reqs[0].header("user-agent"), userAgent);
  EXPECT_EQ(reqs[0].header("accept"), "application/vnd.github+json");
  EXPECT_EQ(reqs[0].header("authorization"), "");
}

TEST_F(DiscoveryHosts, RefusedReleaseListReportsTheStatus) {
  github.setHandler([](const FakeRequest&) { return FakeReply{403, {}, R"({"message":"rate limited"})"}; });
  auto got = llamaArchiveURL();
  ASSERT_TRUE(got.failed());
  // The whole text is compared: it carries the status and the full address with its query, but
  // nothing of the reply's body.
  EXPECT_EQ(got.text(), "el servidor respondió con un error (HTTP 403): " + github.base() + releasesPath + "?per_page=30");
}

TEST_F(DiscoveryHosts, ProbesTheFeedsFirstTenTagsThenTheBuiltInOne) {
  std::string feed;
  // Two tags more than the limit, so b11 and b12 would appear among the probes if the limit were
  // not kept.
  for (int i = 1; i <= 12; ++i) feed += "/releases/tag/b" + std::to_string(i) + " ";
  github.setHandler([&](const FakeRequest& r) {
    if (r.target == "/ggml-org/llama.cpp/releases.atom") return FakeReply{200, {}, feed};
    // Refusing every probe forces the search through all its candidates, which makes their full
    // order visible.
    return FakeReply{404, {}, ""};
  });

  auto got = llamaArchiveFromTag();

  ASSERT_TRUE(got.failed());
  EXPECT_EQ(got.text(), "ninguna compilación de llama.cpp para " + std::string(platform::systemName()) + " disponible");
  auto probes = github.requestsTo(downloadPath);
  // Ten tags from the feed plus the built-in one, which comes last.
  ASSERT_EQ(probes.size(), 11u);
  for (int i = 0; i < 10; ++i) {
    std::string tag = "b" + std::to_string(i + 1);
    EXPECT_EQ(probes[i].method, "HEAD");
    EXPECT_EQ(probes[i].target, downloadPath + tag + "/" + cpuAsset(tag));
  }
  EXPECT_EQ(probes[10].target, downloadPath + "b11292/" + cpuAsset("b11292"));
}

TEST_F(DiscoveryHosts, BrokenFeedsStillLeaveTheBuiltInTag) {
  // The spaces fill exactly 2 MiB, so b5 begins just beyond what is read of a feed.
  std::string pastCap(2 * 1024 * 1024, ' ');
  struct Case {
    const char* what;
    FakeReply feed;
  } cases[] = {
      {"feed cut off",
       [] {
         FakeReply r{200, {}, "/releases/tag/b1 "};
         r.claimedLength = 1000;
         r.dropAfter = 5;  // not even the first tag arrives whole
         return r;
       }()},
      {"error page", FakeReply{404, {}, "<html>Not Found</html>"}},
      {"tag past 2 MiB", FakeReply{200, {}, pastCap + "/releases/tag/b5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, so the probes of one case are not counted in the next.
    FakeHttpServer web([&](const FakeRequest& r) {
      if (r.target.find(".atom") != std::string::npos) return c.feed;
      return FakeReply{404, {}, ""};
    });
    env.set("OMBRIX_AI_GITHUB_WEB", web.base());
    ASSERT_TRUE(llamaArchiveFromTag().failed());
    auto probes = web.requestsTo(downloadPath);
    // A tag taken from any of these feeds would add a second probe ahead of the built-in one.
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].target, downloadPath + "b11292/" + cpuAsset("b11292"));
  }
}

// Offline, no probe gets an answer: the error says the connection failed, with the
// transport's detail; "no build" is kept for hosts that answered without one.
TEST(ReleaseDiscoveryOffline, UnreachableHostsSayTheConnectionFailed) {
  // The .invalid domain is reserved and never resolves, which gives a lookup failure. The second
  // address needs no lookup, so there it is the connection itself that fails. Each cause has its
  // own opening words.
  struct Case {
    const char* what;
    std::string base;
    std::string lead;
  } cases[] = {
      {"name not found", "http://github.invalid", "no hay conexión a internet: "},
      {"connection refused", "http://127.0.0.1:9", "el servidor rechazó la conexión: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::EnvOverride env{
        {"OMBRIX_AI_GITHUB_API", c.base}, {"OMBRIX_AI_GITHUB_WEB", c.base}, {"OMBRIX_AI_LLAMA_URL", ""}};
    auto listed = llamaArchiveURL();
    ASSERT_TRUE(listed.failed());
    EXPECT_EQ(listed.text().rfind(c.lead, 0), 0u) << listed.text();
    auto probed = llamaArchiveFromTag();
    ASSERT_TRUE(probed.failed());
    EXPECT_EQ(probed.text().rfind(c.lead, 0), 0u) << probed.text();
    // With no feed to read, the built-in tag is the only candidate left, and the error quotes its
    // address.
    EXPECT_NE(probed.text().find(c.base + "/ggml-org/llama.cpp/releases/download/b11292/"), std::string::npos)
        << probed.text();
  }
}

TEST_F(DiscoveryHosts, ProbeThatRedirectsToABuildReturnsTheCandidateAddressItself) {
  FakeHttpServer cdn([](const FakeRequest&) { return FakeReply{200, {}, "archive bytes"}; });
  github.setHandler([&](const FakeRequest& r) {
    if (r.target.find(".atom") != std::string::npos) return FakeReply{200, {}, "/releases/tag/b9 /releases/tag/b8"};
    // b9 gets a 404 first, so the search must go on to b8, whose probe is sent to the second
    // server.
    if (r.target.find("/b8/") != std::string::npos) return testing::redirectTo(cdn.base() + "/signed?x=1");
    return FakeReply{404, {}, ""};
  });

  auto got = llamaArchiveFromTag();

  ASSERT_TRUE(got.succeeded());
  // The redirect is followed only to learn whether the build exists. The result keeps the address
  // on the first host, not the one ending in /signed?x=1.
  EXPECT_EQ(got.value(), github.base() + downloadPath + "b8/" + cpuAsset("b8"));
  ASSERT_EQ(cdn.requests().size(), 1u);
  EXPECT_EQ(cdn.requests()[0].method, "HEAD");
}

}  // namespace
}  // namespace ombrix
