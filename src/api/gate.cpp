#include "api/gate.h"

#include <array>
#include <cstdint>
#include <optional>

#include "common/text.h"
#include "net/reply.h"

namespace ombrix {
namespace {

// A dotted-quad IPv4 address: four decimal parts 0..255, no leading zeros.
std::optional<std::array<std::uint8_t, 4>> parseIPv4(const std::string& s) {
  std::array<std::uint8_t, 4> out{};
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    size_t start = i;
    unsigned value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + (s[i++] - '0');
    size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An IPv6 address in text form, with "::" and a trailing dotted quad allowed.
std::optional<std::array<std::uint8_t, 16>> parseIPv6(const std::string& s) {
  std::array<std::uint8_t, 16> out{};
  int filled = 0, gap = -1;
  size_t i = 0;
  if (s.compare(0, 2, "::") == 0) {
    gap = 0;
    i = 2;
  }
  while (i < s.size() && filled < 16) {
    size_t start = i;
    unsigned group = 0;
    while (i < s.size() && hexValue(s[i]) >= 0 && i - start < 4) group = group * 16 + hexValue(s[i++]);
    if (i < s.size() && s[i] == '.') {  // embedded IPv4 in the last 32 bits
      auto v4 = parseIPv4(s.substr(start));
      if (!v4 || filled > 12) return std::nullopt;
      for (auto b : *v4) out[filled++] = b;
      i = s.size();
      break;
    }
    if (i == start) return std::nullopt;
    out[filled++] = static_cast<std::uint8_t>(group >> 8);
    out[filled++] = static_cast<std::uint8_t>(group & 0xff);
    if (i == s.size()) break;
    if (s[i] != ':') return std::nullopt;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = filled;
      ++i;
    } else if (i == s.size()) {
      return std::nullopt;
    }
  }
  if (i != s.size()) return std::nullopt;
  if (gap < 0) {
    if (filled != 16) return std::nullopt;
    return out;
  }
  if (filled == 16) return std::nullopt;
  int tail = filled - gap;
  std::array<std::uint8_t, 16> full{};
  for (int k = 0; k < gap; ++k) full[k] = out[k];
  for (int k = 0; k < tail; ++k) full[16 - tail + k] = out[gap + k];
  return full;
}

bool isLoopbackV6(const std::array<std::uint8_t, 16>& a) {
  bool zeroPrefix = true;
  for (int k = 0; k < 10; ++k) zeroPrefix = zeroPrefix && a[k] == 0;
  if (zeroPrefix && a[10] == 0 && a[11] == 0) {  // ::1
    return a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 1;
  }
  return zeroPrefix && a[10] == 0xff && a[11] == 0xff && a[12] == 127;  // ::ffff:127.x.y.z
}

}  // namespace

Gate makeGate(const std::string& appHost, int port) {
  std::string p = std::to_string(port);
  return {
      {"https://" + appHost, "https://www." + appHost, "http://127.0.0.1:4176", "http://localhost:4176", engineOrigin},
      {"127.0.0.1:" + p, "localhost:" + p}};
}

bool loopback(const std::string& peerAddress) {
  std::string host = peerAddress;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (auto v4 = parseIPv4(host)) return (*v4)[0] == 127;
  if (host.find(':') == std::string::npos) return false;
  auto v6 = parseIPv6(host);
  return v6 && isLoopbackV6(*v6);
}

namespace {

// A request without Host (HTTP/1.0 tools) cannot come from a rebinding page: browsers
// always send it.
bool knownHost(const Gate& gate, const std::string& host) {
  if (host.empty()) return true;
  for (const auto& allowed : gate.hosts) {
    if (text::equalFoldASCII(host, allowed)) return true;
  }
  return false;
}

}  // namespace

bool passGate(const Gate& gate, const net::ServerRequest& req, net::ServerResponse& res) {
  std::string origin = req.header("Origin");
  bool originOk = origin.empty() || gate.origins.count(origin);
  if (!loopback(req.remoteAddr()) || !knownHost(gate, req.header("Host")) || !originOk) {
    net::errorOut(res, 403, "origin");
    return false;
  }
  if (!origin.empty()) {
    res.setHeader("Access-Control-Allow-Origin", origin);
    res.setHeader("Vary", "Origin");
  }
  res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  res.setHeader("Access-Control-Allow-Headers", "Content-Type");
  res.setHeader("Access-Control-Allow-Private-Network", "true");
  res.setHeader("Cache-Control", "no-store");
  return true;
}

}  // namespace ombrix
