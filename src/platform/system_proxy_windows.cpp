// The per-user proxy settings (Settings → Network → Proxy, or Internet Options) as WinHTTP
// reads them, and what their automatic configuration answers for an address.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace ombrix::platform {
namespace {

std::string takeText(LPWSTR text) {
  if (!text) return "";
  std::string out = narrow(text);
  GlobalFree(text);
  return out;
}

// One question to WinHTTP's proxy resolver: by the script at `scriptUrl`, or by detection
// on the network (DHCP, then the "wpad" name) when it is empty.
std::optional<ProxySettings> askResolver(const std::wstring& url, const std::wstring& scriptUrl, DWORD limitMs) {
  HINTERNET session =
      WinHttpOpen(L"Ombrix", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return std::nullopt;
  WinHttpSetTimeouts(session, static_cast<int>(limitMs), static_cast<int>(limitMs), static_cast<int>(limitMs),
                     static_cast<int>(limitMs));
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (scriptUrl.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = scriptUrl.c_str();
  }
  // A script behind a login of the office network is fetched with the user's own.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  BOOL answered = WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
  WinHttpCloseHandle(session);
  if (!answered) return std::nullopt;
  ProxySettings answer;
  std::string proxy = takeText(info.lpszProxy);
  std::string bypass = takeText(info.lpszProxyBypass);
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    answer.proxy = proxy;
    answer.bypass = bypass;
  }
  return answer;
}

// The script the settings name comes first; detection only when there is none or it fails,
// as Windows' own resolver does.
std::optional<ProxySettings> resolve(const std::wstring& url, const ProxySettings& system, DWORD limitMs) {
  if (!system.autoConfigUrl.empty()) {
    if (auto answer = askResolver(url, widen(system.autoConfigUrl), limitMs)) return answer;
  }
  if (system.autoDetect) return askResolver(url, L"", limitMs);
  return std::nullopt;
}

// The resolver has no time limit of its own for detection, so it runs on a thread of its
// own; a caller that stops waiting leaves it to finish alone.
struct PendingAnswer {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  std::optional<ProxySettings> answer;
};

}  // namespace

ProxySettings systemProxySettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  ProxySettings settings;
  settings.autoDetect = config.fAutoDetect != FALSE;
  settings.autoConfigUrl = takeText(config.lpszAutoConfigUrl);
  settings.proxy = takeText(config.lpszProxy);
  settings.bypass = takeText(config.lpszProxyBypass);
  return settings;
}

std::optional<ProxySettings> automaticProxyFor(std::string_view url, const ProxySettings& system,
                                               std::chrono::milliseconds limit) {
  if (!system.autoDetect && system.autoConfigUrl.empty()) return std::nullopt;
  auto pending = std::make_shared<PendingAnswer>();
  DWORD limitMs = static_cast<DWORD>(limit.count());
  std::thread([pending, url = widen(std::string(url)), system, limitMs] {
    std::optional<ProxySettings> answer = resolve(url, system, limitMs);
    std::lock_guard<std::mutex> lock(pending->mu);
    pending->answer = std::move(answer);
    pending->finished = true;
    pending->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(pending->mu);
  if (!pending->done.wait_for(lock, limit, [&] { return pending->finished; })) return std::nullopt;
  return pending->answer;
}

bool proxiesGetTheSystemsLogin() { return true; }

}  // namespace ombrix::platform
#endif  // _WIN32
