/*
 * Two stateless lookups: the install phase is weighed first, then the child, then the files, and
 * the resulting value is turned into its wire name.
 */
#include "shell/engine_state.h"

namespace ombrix {

EngineState composeState(InstallPhase install, ChildPhase child, bool installed) {
  if (install == InstallPhase::running) return EngineState::downloading;
  if (install == InstallPhase::failed && !installed) return EngineState::error;
  switch (child) {
    case ChildPhase::starting: return EngineState::starting;
    case ChildPhase::ready: return EngineState::ready;
    // A failed install with both files present passed the check above, so without a child it ends
    // as idle, not error.
    case ChildPhase::none: break;
  }
  return installed ? EngineState::idle : EngineState::missing;
}

std::string_view stateName(EngineState state) {
  switch (state) {
    case EngineState::idle: return "idle";
    case EngineState::missing: return "missing";
    case EngineState::downloading: return "downloading";
    case EngineState::starting: return "starting";
    case EngineState::ready: return "ready";
    case EngineState::error: return "error";
  }
  return "error";
}

}  // namespace ombrix
