// The per-user proxy settings (Settings → Network → Proxy, or Internet Options) as WinHTTP
// reads them. Automatic configuration (detection, a script) is not followed here.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winhttp.h>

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

}  // namespace

ProxySettings systemProxySettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  (void)takeText(config.lpszAutoConfigUrl);
  ProxySettings settings;
  settings.proxy = takeText(config.lpszProxy);
  settings.bypass = takeText(config.lpszProxyBypass);
  return settings;
}

bool proxiesGetTheSystemsLogin() { return true; }

}  // namespace ombrix::platform
#endif  // _WIN32
