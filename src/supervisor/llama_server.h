#pragma once
// What the engine fixes of llama-server, the child that holds the model: where it
// listens, the two calls the engine makes to it, and its command line.
#include <cstdint>
#include <string>
#include <vector>

#include "common/ports.h"

namespace ombrix {

// The child listens on the engine record's childPort (the product's is childPort, tests
// choose free ones). Whoever listens there would be sent the prompts and the child's key,
// so the engine launches a child only onto a free port and talks only to its own child
// there.
inline std::string llamaPortTaken(std::uint16_t port) {
  return "el puerto " + std::to_string(port) + " está ocupado por otro programa; ciérralo y vuelve a intentarlo";
}
// 200 means ready for completions; any other status or no connection means not yet.
inline std::string llamaHealthURL(std::uint16_t port) { return loopbackOrigin(port) + "/health"; }
inline std::string llamaCompletionURL(std::uint16_t port) { return loopbackOrigin(port) + "/completion"; }

// llama-server reads its API key (--api-key) from this variable; with a key set it answers
// /completion only to requests that carry it as a bearer token, while /health stays open.
// Unlike its other options, the key's variable has no LLAMA_ARG_ prefix: a child handed
// LLAMA_ARG_API_KEY would run with no key at all, open to every local program and page.
inline constexpr const char* llamaKeyVariable = "LLAMA_API_KEY";

// The twelve arguments after the program: the model with a 2048-token context, that many
// threads, one slot, listening on 127.0.0.1:port only.
std::vector<std::string> llamaArgs(const std::string& modelPath, int threads, std::uint16_t port);

}  // namespace ombrix
