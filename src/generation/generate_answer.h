#pragma once
// What POST /generate's work comes to: the text, or what went wrong. The generation
// produces it and the API answers it (api/router.cpp picks the status).
#include <string>

#include "common/error.h"

namespace ombrix {

// Why a body came to no text.
enum class GenerateFailure {
  unreadableRequest,  // the body does not decode into a request
  notGenerated,       // a request, but no text came of it: an unknown mode, a child that
                      // could not be started, a failed exchange
};

struct GenerateAnswer {
  Result<std::string> text;                                 // the generated text, or the error in the user's words
  GenerateFailure failure = GenerateFailure::notGenerated;  // what went wrong, when text failed
};

}  // namespace ombrix
