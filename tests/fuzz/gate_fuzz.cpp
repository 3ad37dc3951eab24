// The gate's peer-address, Host and Origin checks against the system's own address
// parser: only loopback peers that name the engine pass, and no Origin outside the five
// allowed ever does.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "api/gate.h"
#include "fuzz/fuzz_support.h"

namespace {

using ombrix::fuzz::ByteReader;
using ombrix::fuzz::check;

const std::set<std::string> kHosts = {"127.0.0.1:8767", "localhost:8767"};
const std::set<std::string> kAllowed = {"https://quorrel.app", "https://www.quorrel.app", "http://127.0.0.1:4176",
                                        "http://localhost:4176", "http://127.0.0.1:8767"};

struct FakeRequest : ombrix::net::ServerRequest {
  std::string m = "POST", p = "/generate", peer, host, origin;
  bool hasHost = false, hasOrigin = false, loopbackPeer = false;
  const std::string& method() const override { return m; }
  const std::string& path() const override { return p; }
  std::string header(const std::string& name) const override {
    if (name == "Host" && hasHost) return host;
    return name == "Origin" && hasOrigin ? origin : "";
  }
  bool fromLoopback() const override { return loopbackPeer; }
  std::optional<std::string> readBody(size_t) const override { return ""; }
};

// What inet_pton says: 127.0.0.0/8, ::1, or ::ffff:127.0.0.0/8, brackets allowed around
// the address as the gate allows them. Text with a NUL byte is no address at all.
bool systemSaysLoopback(std::string host) {
  if (host.find('\0') != std::string::npos) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::array<unsigned char, 4> v4{};
  if (inet_pton(AF_INET, host.c_str(), v4.data()) == 1) return v4[0] == 127;
  std::array<unsigned char, 16> v6{};
  if (inet_pton(AF_INET6, host.c_str(), v6.data()) != 1) return false;
  const std::array<unsigned char, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<unsigned char, 12> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  bool isMapped = std::equal(mapped.begin(), mapped.end(), v6.begin());
  return v6 == one || (isMapped && v6[12] == 127);
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string headerOf(const ombrix::net::ServerResponse& res, const std::string& name) {
  for (const auto& [k, v] : res.headers)
    if (k == name) return v;
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const ombrix::Gate gate = ombrix::makeGate("quorrel.app", 8767);
  check(gate.origins == kAllowed, "the allowed origins are the five expected");

  ByteReader in(data, size);
  FakeRequest req;
  std::uint8_t flags = in.byte();
  req.hasOrigin = flags & 1;
  req.hasHost = flags & 2;
  req.peer = in.text(80);
  req.host = in.text(40);
  req.origin = in.rest();

  // The server tells the gate whether the peer's socket address is loopback; the text
  // stands for an address, as inet_pton reads it.
  bool isLoopback = req.loopbackPeer = systemSaysLoopback(req.peer);

  ombrix::net::ServerResponse res;
  bool passed = ombrix::passGate(gate, req, res);
  const std::string& origin = req.origin;
  bool originOk = !req.hasOrigin || origin.empty() || kAllowed.count(origin) > 0;
  // Host names are compared without regard to ASCII case; a request without one passes.
  bool hostOk = !req.hasHost || req.host.empty() || kHosts.count(lowerAscii(req.host)) > 0;
  check(passed == (isLoopback && hostOk && originOk),
        "the gate passes exactly loopback peers naming the engine with allowed origins",
        req.peer + " / " + req.host + " / " + origin);
  if (passed) {
    std::string echoed = headerOf(res, "Access-Control-Allow-Origin");
    check(echoed == (req.hasOrigin ? origin : ""), "a passed request echoes its own allowed origin", echoed);
  } else {
    check(res.status == 403, "a refused request gets 403");
    check(headerOf(res, "Access-Control-Allow-Origin").empty(), "a refusal carries no allow-origin header");
  }
  return 0;
}
