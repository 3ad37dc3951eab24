#pragma once
// What both systems do alike with socket addresses, for the platform_* and listener_*
// files. Each includes its system's socket headers before this one; only the calls that
// fill an address or use a socket differ between them.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace ombrix::platform {

struct FreeAddressList {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, FreeAddressList>;

// The address a listener on a numeric host and port binds; null when the host is no
// numeric address.
inline AddressList listeningAddress(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return nullptr;
  return AddressList(found);
}

// The numeric address and port of an IPv4 or IPv6 address; false for other families.
inline bool numericAddress(const sockaddr_storage& ss, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  } else {
    return false;
  }
  ip = buf;
  return true;
}

// Whether an IPv4 or IPv6 address is loopback (isLoopbackIPv4, isLoopbackIPv6).
inline bool isLoopbackAddress(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) {
    std::array<std::uint8_t, 4> address{};
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, address.size());
    return isLoopbackIPv4(address);
  }
  if (ss.ss_family == AF_INET6) {
    std::array<std::uint8_t, 16> address{};
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, address.size());
    return isLoopbackIPv6(address);
  }
  return false;
}

}  // namespace ombrix::platform
