#pragma once
// One completion exchange with the llama-server child: POST /completion, read "content".
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace ombrix::generation {

// Covers sending, waiting for the reply and reading its body.
inline constexpr std::chrono::milliseconds completionLimit = std::chrono::seconds(90);
inline constexpr size_t completionReadLimit = 1048576;

struct CompletionTarget {
  std::string url;  // the child's /completion (llamaCompletionURL of its port)
  std::chrono::milliseconds limit = completionLimit;
  std::string apiKey;  // sent as a bearer token when not empty
};

// Why an exchange came to no text; what the generation does with the child follows from it.
enum class CompletionFault {
  none,
  exchange,    // no reply: nothing listening, a cut connection (the client's text)
  timedOut,    // no whole reply within the limit: a child that never finishes is wedged
  keyRefused,  // 401: the child does not take the key it was launched with
  childError,  // any other status but 200: the child's own message
  unreadable,  // a 200 whose body is no completion reply (the reader's text)
};

struct CompletionOutcome {
  Result<std::string> content;  // the reply's "content", or the error in the user's words
  CompletionFault fault = CompletionFault::none;
};

inline constexpr const char* completionTimedOut = "el motor de IA no respondió a tiempo";
inline constexpr const char* completionKeyRefused =
    "el motor de IA no aceptó la clave de acceso que le dio el programa (HTTP 401)";

// Posts the body and returns the reply's "content"; "" when the reply has no "content" or
// it is null. A status other than 200 fails: 401 with completionKeyRefused, any other
// with "el motor de IA devolvió un error: " and the child's message (its
// {"error":{"message":…}}, capped), or "(HTTP N)" when it gives none. Fails with
// completionTimedOut when no whole reply came within the limit, with the client's text
// when the exchange fails otherwise, and with the reader's text when the first JSON value
// of a 200 reply (read up to 1 MiB) is not complete, is neither an object nor null, or
// has a "content" that is not a text.
// `cancelled`, when given, is asked while the child works: true abandons the exchange,
// closing the connection (llama-server then stops generating), and it fails with
// net::cancelledText.
CompletionOutcome complete(const std::string& body, const CompletionTarget& target,
                           const std::function<bool()>& cancelled = {});

// The "content" of a completion reply body; the decoding part of complete().
Result<std::string> decodeCompletionReply(std::string_view body);

// The error for a reply with `status` (not 200) and `body`: the child's message when its
// body carries one as {"error":{"message":…}} or {"error":"…"}.
Error childErrorReply(long status, std::string_view body);

}  // namespace ombrix::generation
