#pragma once
// The body of POST /generate: {"mode", "prompt", "context"}.
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace ombrix::generation {

struct GenerateRequest {
  std::string mode;
  std::string prompt;             // the user's request text
  json::Value context = nullptr;  // the web application's measured state; null when absent
};

// Decodes the first JSON value of a body (what follows it is ignored). Member names match
// exactly or else regardless of ASCII letter case, and the last matching member wins; a
// null member leaves its field as it was, so null and {} decode to an empty mode. Bytes
// that are not UTF-8 become U+FFFD. Fails when the body holds no complete value, when
// it is not an object or null, when "mode" or "prompt" is not a text, and when a
// number in "context" is too large for a double.
Result<GenerateRequest> decodeGenerateRequest(std::string_view body);

}  // namespace ombrix::generation
