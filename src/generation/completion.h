#pragma once
// One completion exchange with the llama-server child: POST /completion, read "content".
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "supervisor/llama_server.h"

namespace ombrix::generation {

// Covers sending, waiting for the reply and reading its body.
inline constexpr std::chrono::milliseconds completionLimit = std::chrono::seconds(90);
inline constexpr size_t completionReadLimit = 1048576;

struct CompletionTarget {
  std::string url = llamaCompletionURL;
  std::chrono::milliseconds limit = completionLimit;
  std::string apiKey;  // sent as a bearer token when not empty
};

// Posts the body and returns the reply's "content"; "" when the reply has no "content" or
// it is null. The status code is not looked at: an error status with a JSON body is a
// reply like any other. Fails with the client's text when the exchange fails, and with
// the reader's text when the first JSON value of the reply (read up to 1 MiB) is not
// complete, is neither an object nor null, or has a "content" that is not a text.
// `cancelled`, when given, is asked while the child works: true abandons the exchange,
// closing the connection (llama-server then stops generating), and it fails with
// net::cancelledText.
Result<std::string> complete(const std::string& body, const CompletionTarget& target = {},
                             const std::function<bool()>& cancelled = {});

// The "content" of a completion reply body; the decoding part of complete().
Result<std::string> decodeCompletionReply(std::string_view body);

}  // namespace ombrix::generation
