#pragma once
// Keeps the numbers of a generated reply inside the bounds of its schema.
//
// llama-server enforces a schema's keys, choices, "required", "maxItems" and booleans,
// but not "minimum"/"maximum" on numbers: its grammar has one unbounded number rule, and
// a small model does write release 49, trim 2 or an exponent that reads as infinity.
// The web application takes the bounds as the limits of what it receives, so the engine
// brings every bounded number back inside them. The bounds are read from the schema
// itself, so there is one table of them.
#include <string>
#include <string_view>

#include "common/json.h"

namespace ombrix::generation {

// When text is exactly one JSON value (white space around it allowed): every number that
// the schema bounds is brought inside its bounds (a number too large for a double goes to
// the nearer bound) and the value is returned in the engine's JSON form. Any other text
// comes back unchanged, and so does a value holding a too-large number that no bound
// covers (no JSON form can carry it).
std::string keepWithinBounds(std::string_view text, const json::Value& schema);

}  // namespace ombrix::generation
