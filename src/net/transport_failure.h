#pragma once
// What a failed exchange means to the user, from libcurl's result: the lead sentence of
// the error that the install shows (failure_text.h).
#include <optional>

#include "common/failure_text.h"

namespace ombrix::net {

// The failure that libcurl's result `curlCode` (a CURLcode) stands for; `refused` tells
// a connection the server refused from one that found no way there. None for results
// with no advice to give (a malformed address, an unsupported feature...).
std::optional<Failure> transportFailure(int curlCode, bool refused);

}  // namespace ombrix::net
