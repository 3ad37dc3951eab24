#include "net/proxy.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "common/mutex.h"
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

// The entries of a Windows list, separated by ';' or blanks.
std::vector<std::string_view> entriesOf(std::string_view list) {
  std::vector<std::string_view> entries;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find_first_of("; \t", at);
    if (end == std::string_view::npos) end = list.size();
    if (end > at) entries.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

// '*' matches any run of characters; everything else itself, case aside. Hosts come from
// addresses that other servers name, so the match is a plain loop, never a recursion.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && same(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool loopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

bool bypassedBySettings(const std::string& host, std::string_view bypassList) {
  for (std::string_view entry : entriesOf(bypassList)) {
    if (entry == "<local>" ? host.find('.') == std::string::npos : wildcardMatch(entry, host)) return true;
  }
  return false;
}

// What the automatic configuration answered, per scheme and host: finding a script on the
// network or running one can take seconds, and an answer holds for a while.
class AutomaticAnswers {
 public:
  std::optional<platform::ProxySettings> answerFor(std::string_view url, const platform::ProxySettings& system) {
    std::string key = lowered(url.substr(0, url.find(':'))) + "://" + hostOf(url) + " " + system.autoConfigUrl +
                      (system.autoDetect ? " detect" : "");
    auto now = std::chrono::steady_clock::now();
    {
      MutexLock lock(mu_);
      if (auto it = answers_.find(key); it != answers_.end() && now - it->second.when < answerLife) {
        return it->second.answer;
      }
    }
    // Asked outside the lock: two downloads that start together may both ask, which costs
    // less than making one wait on the other's lookup.
    std::optional<platform::ProxySettings> answer = platform::automaticProxyFor(url, system, lookupLimit);
    MutexLock lock(mu_);
    answers_[key] = Entry{answer, now};
    return answer;
  }

 private:
  static constexpr std::chrono::minutes answerLife{10};
  static constexpr std::chrono::seconds lookupLimit{10};
  struct Entry {
    std::optional<platform::ProxySettings> answer;
    std::chrono::steady_clock::time_point when;
  };
  Mutex mu_;
  std::map<std::string, Entry> answers_ GUARDED_BY(mu_);
};

// The system's settings for `url`: the automatic configuration's answer where it gives one,
// else the fixed proxy and its bypass list.
std::string systemProxyFor(std::string_view url) {
  if (loopback(hostOf(url))) return "";
  platform::ProxySettings system = platform::systemProxySettings();
  if (system.autoDetect || !system.autoConfigUrl.empty()) {
    static AutomaticAnswers answers;
    if (std::optional<platform::ProxySettings> answer = answers.answerFor(url, system)) {
      return answer->proxy.empty() ? "" : proxyFromSettings(url, answer->proxy, answer->bypass);
    }
  }
  return system.proxy.empty() ? "" : proxyFromSettings(url, system.proxy, system.bypass);
}

}  // namespace

std::string proxyFromSettings(std::string_view url, std::string_view proxyList, std::string_view bypassList) {
  std::string host = hostOf(url);
  if (host.empty() || loopback(host) || bypassedBySettings(host, bypassList)) return "";
  std::string scheme = lowered(url.substr(0, url.find(':'))) + "=";
  std::string forEvery;
  for (std::string_view entry : entriesOf(proxyList)) {
    if (lowered(entry.substr(0, scheme.size())) == scheme) return std::string(entry.substr(scheme.size()));
    if (entry.find('=') == std::string_view::npos && forEvery.empty()) forEvery = entry;
  }
  return forEvery;
}

std::string proxyFor(std::string_view url) {
  bool https = lowered(url.substr(0, 8)) == "https://";
  std::string proxy = https ? firstSet({"https_proxy", "HTTPS_PROXY"}) : firstSet({"http_proxy", "HTTP_PROXY"});
  if (proxy.empty()) proxy = firstSet({"all_proxy", "ALL_PROXY"});
  if (proxy.empty()) return systemProxyFor(url);
  if (bypassed(hostOf(url), firstSet({"no_proxy", "NO_PROXY"}))) return "";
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
