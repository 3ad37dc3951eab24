#pragma once
// The engine's two loopback ports, the one place that names them: its own (the panel and
// the API) and the one its llama-server child listens on.
#include <cstdint>
#include <string>

namespace ombrix {

inline constexpr const char* loopbackHost = "127.0.0.1";
inline constexpr std::uint16_t enginePort = 8767;
inline constexpr std::uint16_t childPort = 8768;

// "http://127.0.0.1:<port>", an origin of this machine.
inline std::string loopbackOrigin(std::uint16_t port) {
  return "http://" + std::string(loopbackHost) + ":" + std::to_string(port);
}

}  // namespace ombrix
