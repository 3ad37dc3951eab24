#pragma once
// Unloading the model when nobody has used it for a while.
#include <chrono>

#include "shell/engine.h"

namespace ombrix {

// Stops the child when it is "ready" and its last use lies strictly more than e.idle
// before `now`, whatever an install is doing. The test and the removal are one step of
// the child's slot, so a generation that marks its use in between keeps its child. A
// "starting" child is left to the load limit, and a child is never stopped while a
// generation holds genLock (it is in use, however long its reply takes).
// Returns true when it stopped one (killed and logged after the slot lets go of it).
bool stopIfIdle(engine& e, std::chrono::steady_clock::time_point now) EXCLUDES(e.child.genLock);

// Calls stopIfIdle every config::idleTick() (5 s) for the life of the process.
[[noreturn]] void watchIdle(engine& e);

}  // namespace ombrix
