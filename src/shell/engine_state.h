#pragma once
// The engine's one visible state, composed from the two machines that own its parts: the
// install task (runs, failed, or neither) and the held llama-server child (starting,
// ready, or none), with what the data folder holds. The snapshot's "state" is this value's
// name; nothing else stores a state string.
//
//   install              | child    | both files | state
//   ---------------------+----------+------------+---------------
//   running              | any      | any        | "downloading"
//   failed               | any      | no         | "error"
//   otherwise            | starting | any        | "starting"
//   otherwise            | ready    | any        | "ready"
//   otherwise            | none     | yes        | "idle"
//   otherwise            | none     | no         | "missing"
//
// Rows are read top down; the first that matches gives the state. So a child keeps
// showing "starting" or "ready" after an install ends beside it, and the idle rule, which
// looks at the child alone, still unloads it.
//
// A failed install whose files are present after all (put there by hand, or by a later
// install) no longer counts: its message is forgotten where the files are looked at.
#include <string_view>

namespace ombrix {

enum class InstallPhase { none, running, failed };
enum class ChildPhase { none, starting, ready };
enum class EngineState { idle, missing, downloading, starting, ready, error };

EngineState composeState(InstallPhase install, ChildPhase child, bool installed);

// The state's name on the wire: "idle", "missing", "downloading", "starting", "ready",
// "error".
std::string_view stateName(EngineState state);

}  // namespace ombrix
