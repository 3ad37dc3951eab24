// Kept apart from generate.cpp so that tests which bring their own child server do not
// link the supervisor.
#include "generation/generate.h"
#include "supervisor/lifecycle.h"

namespace ombrix::generation {

ChildServer engineChild() { return ChildServer{[](engine& e) { return start(e); }, CompletionTarget{}}; }

}  // namespace ombrix::generation
