#pragma once
// The llama-server child's lifecycle: launched on demand by a generation, probed until it
// answers, stopped on request, when idle, when loading takes too long, and at shutdown.
//
// The child's phases live in ChildSlot (shell/child_slot.h):
//
//   none --start: launch--> starting --/health 200--> ready
//     ^                         |                        |
//     |                         | no 200 within the load | stop (POST /unload, idle
//     |                         | limit: stop, killed    | watcher, shutdown) or the
//     +-------------------------+------------------------+ child ends by itself
//
// An install running beside a child never touches it.
#include <chrono>
#include <string_view>

#include "common/error.h"
#include "shell/engine.h"

namespace ombrix {

// Launches llama-server unless a live child is held (one that has ended but whose waiter
// has not yet run counts as gone), and waits until it answers. Called only by generate,
// which holds genLock. Launches nothing while another program listens on the child's
// port (a child of ours still dying there is waited for, briefly). Fails with the user's
// text (not installed, port taken, "no se pudo iniciar el motor: " and the system's reason,
// too slow to load, closed while loading);
// every failure but "not installed" is also logged as an error line.
Status start(engine& e) REQUIRES(e.child.genLock);

// After an exchange with the child failed: a child killed under it takes a moment to
// die, and until then its port may still take connections. Waits up to `limit` for the
// held child to end, so the generation that runs next finds it gone instead of half
// there. Returns at once when no child is held.
void awaitDyingChild(engine& e, std::chrono::milliseconds limit);

// Ends the child if one is held (logged as asked for: POST /unload, shutdown, a load
// that took too long). Never fails.
void stop(engine& e);

// Ends `child` if it is still the one held, because it failed a generation in a way only
// a new child mends (no reply within the time limit, its own key refused), and logs
// "  x ERROR: <why>; se reinicia". Waits briefly for it to die, so the next generation
// launches a new child onto a free port. Not an unload: the generation that saw the
// failure tells it as `why`. Does nothing for a child no longer held.
void restartChild(engine& e, const platform::Child& child, std::string_view why);

// Why a child is unloaded: the log tells an idle unload from one that was asked for, so
// a user who pressed the button does not read that the model sat unused.
enum class UnloadCause { asked, idle };

// Kills a child that was taken out of the slot and logs the unload line; does nothing for
// null. Called with no lock held, after the removal.
void unloadChild(const platform::Child& child, UnloadCause cause);

}  // namespace ombrix
