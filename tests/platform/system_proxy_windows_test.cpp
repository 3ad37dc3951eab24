// The per-user proxy settings as Windows keeps them, read back through the platform layer.
// Wine's WinHTTP reads them from the binary DefaultConnectionSettings value (the one the
// Internet Options dialog writes); the test writes that value in the test prefix and puts
// the previous one back. Its bypass list covers every name the other tests reach beyond
// loopback (*.invalid), so tests running beside it are not sent to the proxy.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/proxy.h"
#include "platform/platform.h"
#include "support/env_override.h"
#include "support/fake_http.h"

namespace ombrix {
namespace {

const wchar_t* const connectionsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t* const settingsValue = L"DefaultConnectionSettings";

void appendWord(std::vector<BYTE>& blob, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(word >> (8 * i)));
}

void appendText(std::vector<BYTE>& blob, const std::string& text) {
  appendWord(blob, static_cast<std::uint32_t>(text.size()));
  blob.insert(blob.end(), text.begin(), text.end());
}

// The settings as the dialog saves them: a fixed proxy and its bypass list, a configuration
// script's address when one is given, and whether detection on the network is on.
std::vector<BYTE> proxySettingsBlob(const std::string& proxy, const std::string& bypass, const std::string& script = "",
                                    bool detect = false) {
  constexpr std::uint32_t version = 0x46, counter = 1;
  constexpr std::uint32_t fixedProxy = 2, scriptUrl = 4, detection = 8;  // PROXY_TYPE_*
  std::uint32_t types = (proxy.empty() ? 0 : fixedProxy) | (script.empty() ? 0 : scriptUrl) | (detect ? detection : 0);
  std::vector<BYTE> blob;
  appendWord(blob, version);
  appendWord(blob, counter);
  appendWord(blob, types);
  appendText(blob, proxy);
  appendText(blob, bypass);
  appendText(blob, script);
  blob.resize(blob.size() + 32, 0);
  return blob;
}

// Clears the proxy variables, so the system's settings decide.
void clearProxyVariables(testing::EnvOverride& env) {
  for (const char* name : {"https_proxy", "http_proxy", "all_proxy", "no_proxy"}) env.set(name, "");
}

// Sets the value for the test's life and then puts back what was there.
class ConnectionSettings {
 public:
  explicit ConnectionSettings(const std::vector<BYTE>& blob) {
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                              nullptr),
              ERROR_SUCCESS);
    DWORD size = 0;
    if (RegQueryValueExW(key_, settingsValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      previous_.emplace(size);
      RegQueryValueExW(key_, settingsValue, nullptr, nullptr, previous_->data(), &size);
    }
    EXPECT_EQ(RegSetValueExW(key_, settingsValue, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
  }
  ~ConnectionSettings() {
    if (previous_) {
      RegSetValueExW(key_, settingsValue, 0, REG_BINARY, previous_->data(), static_cast<DWORD>(previous_->size()));
    } else {
      RegDeleteValueW(key_, settingsValue);
    }
    RegCloseKey(key_);
  }
  ConnectionSettings(const ConnectionSettings&) = delete;
  ConnectionSettings& operator=(const ConnectionSettings&) = delete;

 private:
  HKEY key_ = nullptr;
  std::optional<std::vector<BYTE>> previous_;
};

TEST(SystemProxyWindows, TheUsersFixedProxyAndItsBypassListDecideWhenNoVariableNamesAProxy) {
  testing::EnvOverride cleared;
  clearProxyVariables(cleared);
  ConnectionSettings settings(proxySettingsBlob("proxy.oficina:8080", "<local>;*.invalid"));

  platform::ProxySettings seen = platform::systemProxySettings();
  EXPECT_EQ(seen.proxy, "proxy.oficina:8080");
  EXPECT_EQ(seen.bypass, "<local>;*.invalid");

  EXPECT_EQ(net::proxyFor("https://huggingface.example/m.gguf"), "proxy.oficina:8080");
  EXPECT_EQ(net::proxyFor("https://github.invalid/x"), "");
  EXPECT_EQ(net::proxyFor("https://intranet/x"), "");
  EXPECT_EQ(net::proxyFor("http://127.0.0.1:8768/completion"), "");
  // A variable, where one is set, comes first.
  cleared.set("https_proxy", "http://variable:3128");
  EXPECT_EQ(net::proxyFor("https://huggingface.example/m.gguf"), "http://variable:3128");
}

// A configuration script (PAC) of an office network: the model hub's hosts through the
// office proxy, everything else direct.
const char* const officeScript = R"(function FindProxyForURL(url, host) {
  if (dnsDomainIs(host, ".example")) return "PROXY proxy.oficina:3128";
  return "DIRECT";
})";

TEST(SystemProxyWindows, AConfigurationScriptDecidesPerHostAndItsAnswerIsKept) {
  testing::EnvOverride cleared;
  clearProxyVariables(cleared);
  testing::FakeHttpServer scripts([](const testing::FakeRequest&) {
    testing::FakeReply reply;
    reply.headers = {{"Content-Type", "application/x-ns-proxy-autoconfig"}};
    reply.body = officeScript;
    return reply;
  });
  std::string script = scripts.base() + "/proxy.pac";
  ConnectionSettings settings(proxySettingsBlob("fijo.oficina:8080", "", script));

  platform::ProxySettings seen = platform::systemProxySettings();
  EXPECT_EQ(seen.autoConfigUrl, script);
  EXPECT_EQ(seen.proxy, "fijo.oficina:8080");

  EXPECT_EQ(net::proxyFor("https://pac-hub.example/m.gguf"), "proxy.oficina:3128");
  EXPECT_EQ(net::proxyFor("https://pac-direct.invalid/x"), "");
  // The same host again is answered without fetching the script once more.
  size_t fetched = scripts.requests().size();
  EXPECT_EQ(net::proxyFor("https://pac-hub.example/other.gguf"), "proxy.oficina:3128");
  EXPECT_EQ(scripts.requests().size(), fetched);
  // Loopback is never sent to a proxy, nor is the script asked about it.
  EXPECT_EQ(net::proxyFor("http://127.0.0.1:8768/completion"), "");
  EXPECT_EQ(scripts.requests().size(), fetched);
}

TEST(SystemProxyWindows, WhenTheScriptGivesNoAnswerTheFixedProxyServes) {
  testing::EnvOverride cleared;
  clearProxyVariables(cleared);
  testing::FakeHttpServer scripts([](const testing::FakeRequest&) {
    testing::FakeReply reply;
    reply.status = 404;
    return reply;
  });
  ConnectionSettings settings(proxySettingsBlob("fijo.oficina:8080", "", scripts.base() + "/gone.pac"));
  EXPECT_EQ(net::proxyFor("https://gone-hub.example/m.gguf"), "fijo.oficina:8080");
}

TEST(SystemProxyWindows, AScriptThatNeverArrivesGivesNoAnswerWithinTheLimit) {
  testing::EnvOverride cleared;
  clearProxyVariables(cleared);
  std::mutex mu;
  std::condition_variable released;
  bool release = false;
  testing::FakeHttpServer scripts([&](const testing::FakeRequest&) {
    testing::FakeReply reply;
    reply.body = officeScript;
    reply.holdAfter = 0;
    reply.hold = [&] {
      std::unique_lock<std::mutex> lock(mu);
      released.wait(lock, [&] { return release; });
    };
    return reply;
  });
  platform::ProxySettings system;
  system.autoConfigUrl = scripts.base() + "/slow.pac";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::automaticProxyFor("https://slow-hub.example/m.gguf", system, std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  released.notify_all();
}

}  // namespace
}  // namespace ombrix
