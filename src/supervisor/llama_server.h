#pragma once
// What the engine fixes of llama-server, the child that holds the model: where it
// listens, the two calls the engine makes to it, and its command line.
#include <cstdint>
#include <string>
#include <vector>

#include "common/ports.h"

namespace ombrix {

// The child listens on childPort. Whoever listens there would be sent the prompts and
// the child's key, so the engine launches a child only onto a free port and talks only
// to its own child there.
inline const std::string llamaPortTaken =
    "el puerto " + std::to_string(childPort) + " está ocupado por otro programa; ciérralo y vuelve a intentarlo";
// 200 means ready for completions; any other status or no connection means not yet.
inline const std::string llamaHealthURL = loopbackOrigin(childPort) + "/health";
inline const std::string llamaCompletionURL = loopbackOrigin(childPort) + "/completion";

// llama-server reads its API key (--api-key) from this variable; with a key set it answers
// /completion only to requests that carry it as a bearer token, while /health stays open.
// Unlike its other options, the key's variable has no LLAMA_ARG_ prefix: a child handed
// LLAMA_ARG_API_KEY would run with no key at all, open to every local program and page.
inline constexpr const char* llamaKeyVariable = "LLAMA_API_KEY";

// The twelve arguments after the program: the model with a 2048-token context, that many
// threads, one slot, listening on 127.0.0.1:childPort only.
std::vector<std::string> llamaArgs(const std::string& modelPath, int threads);

}  // namespace ombrix
