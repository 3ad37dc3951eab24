#include "net/proxy.h"

#include <gtest/gtest.h>

#include "support/env_override.h"

namespace ombrix::net {
namespace {

using testing::EnvOverride;

const char* const proxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                      "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

TEST(ProxyFor, TheSchemesVariableThenAllProxyUnlessNoProxyNamesTheHost) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> set;
    const char* url;
    const char* proxy;
  } cases[] = {
      {"nothing set", {}, "https://hub.example/m", ""},
      {"https", {{"HTTPS_PROXY", "http://p:3128"}}, "https://hub.example/m", "http://p:3128"},
#ifndef _WIN32  // Windows' variable names ignore case: both spellings are one variable
      {"lower case first", {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}}, "https://h/m",
       "http://low:1"},
#endif
      {"https ignores the http one", {{"HTTP_PROXY", "http://p:1"}}, "https://h/m", ""},
      {"http takes the upper-case one too", {{"HTTP_PROXY", "http://p:1"}}, "http://h/m", "http://p:1"},
      {"all_proxy when the scheme has none", {{"ALL_PROXY", "socks5://s:1080"}}, "https://h/m", "socks5://s:1080"},
      {"the scheme's before all_proxy", {{"all_proxy", "http://a:1"}, {"https_proxy", "http://s:2"}}, "https://h/m",
       "http://s:2"},
      {"no_proxy: the host", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "intranet, hub.example"}},
       "https://hub.example/m", ""},
      {"no_proxy: a domain covers its subdomains", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", ".example"}},
       "https://cdn.hub.example:443/m", ""},
      {"no_proxy: only whole names", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "example"}},
       "https://myexample/m", "http://p:1"},
      {"no_proxy: case does not matter", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "HUB.Example"}},
       "https://hub.EXAMPLE/m", ""},
      {"no_proxy: *", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "*"}}, "https://h/m", ""},
      {"no_proxy: credentials in the address are no host", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "h"}},
       "https://user@h:8443/m", ""},
  };
  for (const auto& c : cases) {
    EnvOverride cleared;
    for (const char* name : proxyVariables) cleared.set(name, "");
    for (const auto& [name, value] : c.set) cleared.set(name, value);
    EXPECT_EQ(proxyFor(c.url), c.proxy) << c.what;
  }
}

// Windows' proxy settings, as the user's Internet Options spell them.
TEST(ProxyFromSettings, TheSchemesEntryOrTheOneForEverySchemeUnlessTheHostIsBypassed) {
  struct Case {
    const char* url;
    const char* proxies;
    const char* bypass;
    const char* proxy;
  } cases[] = {
      {"https://hub.example/m", "proxy.oficina:8080", "", "proxy.oficina:8080"},
      {"https://hub.example/m", "http=p1:80;https=p2:443", "", "p2:443"},
      {"http://hub.example/m", "http=p1:80;https=p2:443", "", "p1:80"},
      {"https://hub.example/m", "ftp=f:21 todo:3128", "", "todo:3128"},
      {"https://hub.example/m", "http=p1:80", "", ""},
      {"https://hub.example/m", "HTTPS=p2:443", "", "p2:443"},
      {"https://hub.example/m", "p:1", "*.example", ""},
      {"https://hub.example/m", "p:1", "<local>;*.EXAMPLE", ""},
      {"https://hub.example/m", "p:1", "*.other;10.*", "p:1"},
      {"https://10.0.0.7/m", "p:1", "*.other;10.*", ""},
      {"https://intranet/m", "p:1", "<local>", ""},
      {"https://hub.example/m", "p:1", "<local>", "p:1"},
      {"https://hub.example/m", "p:1", "hub.ex*le", ""},
      {"https://hub.example/m", "p:1", "hub.ex*lo", "p:1"},
      {"http://127.0.0.1:8768/completion", "p:1", "", ""},  // loopback never goes through a proxy
      {"http://localhost/x", "p:1", "", ""},
      {"http://[::1]:8767/x", "p:1", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxyFromSettings(c.url, c.proxies, c.bypass), c.proxy) << c.url << " | " << c.proxies << " | " << c.bypass;
  }
  // A long host from a server's reply, against a pattern of many wildcards, matches at once.
  std::string longHost = "https://" + std::string(100000, 'a') + ".example/m";
  EXPECT_EQ(proxyFromSettings(longHost, "p:1", "*a*a*a*a*b"), "p:1");
}

TEST(ProxyForLog, CredentialsNeverReachTheLog) {
  EXPECT_EQ(proxyForLog("http://ana:secreto@proxy.oficina:8080"), "http://proxy.oficina:8080");
  EXPECT_EQ(proxyForLog("ana:secreto@proxy:8080"), "proxy:8080");
  EXPECT_EQ(proxyForLog("http://proxy:8080/ruta@x"), "http://proxy:8080/ruta@x");
  EXPECT_EQ(proxyForLog("http://proxy:8080"), "http://proxy:8080");
}

}  // namespace
}  // namespace ombrix::net
