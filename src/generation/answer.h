#pragma once
// What POST /generate's work comes to, in generation's own terms: the text, or what went
// wrong. How each outcome is answered on the wire is the API's choice (api/router.cpp).
#include <string>

#include "common/error.h"

namespace ombrix::generation {

// Why a body came to no text.
enum class Failure {
  unreadableRequest,  // the body does not decode into a request
  notGenerated,       // a request, but no text came of it: an unknown mode, a child that
                      // could not be started, a failed exchange
};

struct Answer {
  Result<std::string> text;                 // the generated text, or the error in the user's words
  Failure failure = Failure::notGenerated;  // what went wrong, when text failed
};

}  // namespace ombrix::generation
