#pragma once
// The llama-server child's lifecycle: launched on demand by a generation, probed until it
// answers, stopped on request, when idle, when loading takes too long, and at shutdown.
//
// States of the child (engine::state, guarded by engine::mu; drawn here once):
//
//   "idle" --start: launch--> "starting" --/health 200--> "ready"
//      ^                          |                         |
//      |                          | no 200 within the load  | stop (POST /unload, idle
//      |                          | limit: stop, killed     | watcher, shutdown) or the
//      +------ re-derived <-------+-------------------------+ child ends by itself
//
// Re-derived: state cleared, then engine::refresh() picks "idle" or "missing". A running
// install ("downloading") is never replaced.
#include "common/error.h"
#include "shell/engine.h"

namespace ombrix {

// Launches llama-server unless a child is held, and waits until it answers. Called only by
// generate, which holds genLock. Fails with the user's text (not installed, launch error,
// too slow to load, closed while loading).
Status start(engine& e);

// Ends the child if one is held (logged) and re-derives the state. Never fails.
void stop(engine& e);

// The two halves of stop, for callers that must decide and remove in one hold of mu.
// takeChild: the caller holds e.mu; removes the held child (null if none) and re-derives
// the state, leaving "downloading" alone. unloadChild: with mu released, kills a child
// that takeChild returned and logs the unload line; does nothing for null.
platform::Child takeChild(engine& e);
void unloadChild(const platform::Child& child);

}  // namespace ombrix
