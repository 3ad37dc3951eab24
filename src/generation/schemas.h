#pragma once
// The JSON schemas that shape the model's replies, one per generation mode. llama-server
// turns the schema into a grammar, so its reply is one object with only these keys.
//
// Built once while the process initialises and read-only afterwards: request tasks read
// them without a lock.
#include <map>
#include <string>
#include <string_view>

#include "common/json.h"

namespace ombrix::generation {

// The effects rack (mode "fx"): 14 units with a switch and bounded numbers, and up to
// six modulation routes under "mod".
extern const json::Value fxSchema;
// Mode name to schema for "sound" (one synthesiser voice) and "master" (mastering).
extern const std::map<std::string, json::Value, std::less<>> modeSchemas;

// The schema of a mode, matched exactly and case-sensitively; null for any other text.
const json::Value* schemaFor(std::string_view mode);

}  // namespace ombrix::generation
