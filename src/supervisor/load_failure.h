#pragma once
// What to tell the user when llama-server ended while loading a model that checks out.
#include <cstdint>
#include <optional>

#include "common/error.h"

namespace ombrix {

// Beside the model's own bytes, loading takes its context and working buffers: a few
// hundred MB for the context the engine asks for.
inline constexpr std::uint64_t loadingAllowanceBytes = 300'000'000;

// `failure` as it stands, unless the system has less memory free than loading the model
// needs, now that the child has gone and given its share back: then a sentence saying
// so, with both figures and what to do. An unknown free memory changes nothing.
Error explainEndedLoad(const Error& failure, std::uint64_t modelBytes, std::optional<std::uint64_t> freeMemory);

}  // namespace ombrix
