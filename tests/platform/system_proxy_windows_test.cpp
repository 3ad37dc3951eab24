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

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/proxy.h"
#include "platform/platform.h"
#include "support/env_override.h"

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

// The settings with a fixed proxy and its bypass list, as the dialog saves them.
std::vector<BYTE> fixedProxySettings(const std::string& proxy, const std::string& bypass) {
  constexpr std::uint32_t version = 0x46, counter = 1, proxyType = 2;  // PROXY_TYPE_PROXY
  std::vector<BYTE> blob;
  appendWord(blob, version);
  appendWord(blob, counter);
  appendWord(blob, proxyType);
  appendText(blob, proxy);
  appendText(blob, bypass);
  appendText(blob, "");  // no configuration script
  blob.resize(blob.size() + 32, 0);
  return blob;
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
  for (const char* name : {"https_proxy", "http_proxy", "all_proxy", "no_proxy"}) cleared.set(name, "");
  ConnectionSettings settings(fixedProxySettings("proxy.oficina:8080", "<local>;*.invalid"));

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

}  // namespace
}  // namespace ombrix
