#include "net/proxy.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "platform/platform.h"

namespace ombrix::net {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::string value = platform::getEnv(name); !value.empty()) return value;
  }
  return "";
}

// The host of "scheme://[user@]host[:port]/…", lower case; "[…]" kept for IPv6.
std::string hostOf(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::string_view rest = url.substr(start, url.find_first_of("/?#", start) - start);
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') return lowered(rest.substr(0, rest.find(']') + 1));
  return lowered(rest.substr(0, rest.find(':')));
}

// Whether no_proxy names the host: an entry equal to it, or a domain it ends in.
bool bypassed(const std::string& host, std::string_view list) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string name = lowered(entry);
    if (host == name) return true;
    if (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace

std::string proxyFor(std::string_view url) {
  bool https = lowered(url.substr(0, 8)) == "https://";
  std::string proxy = https ? firstSet({"https_proxy", "HTTPS_PROXY"}) : firstSet({"http_proxy", "HTTP_PROXY"});
  if (proxy.empty()) proxy = firstSet({"all_proxy", "ALL_PROXY"});
  if (proxy.empty() || bypassed(hostOf(url), firstSet({"no_proxy", "NO_PROXY"}))) return "";
  return proxy;
}

std::string proxyForLog(std::string_view proxy) {
  size_t start = proxy.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = proxy.find_first_of("/?#", start);
  size_t at = proxy.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(proxy);
  return std::string(proxy.substr(0, start)) + std::string(proxy.substr(at + 1));
}

}  // namespace ombrix::net
