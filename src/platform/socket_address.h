#pragma once
// What both systems read alike from a socket address (sockaddr_storage), for
// platform_posix.cpp and platform_windows.cpp. Each includes its system's socket headers
// before this one; only the calls that fill the address differ between them.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace ombrix::platform {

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
