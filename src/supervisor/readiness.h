#pragma once
// Waiting for a freshly launched llama-server until it answers.
#include <chrono>

#include "common/error.h"
#include "shell/engine.h"

namespace ombrix {

inline constexpr const char* childEndedWhileLoading = "el motor se cerró al cargar el modelo";

// Probes the child's /health at once and then every 300 ms until it answers 200 while
// the child alone listens on its port, then marks it "ready" if it is still the one held.
// Fails with "el modelo tarda demasiado en cargar" (after stopping the child) once the
// deadline has passed, or with "el motor se cerró al cargar el modelo" when the child was
// removed meanwhile (unloaded, or ended by itself); with llamaPortTaken instead when
// another program listens there. The port is the record's childPort.
Status awaitReady(engine& e, const platform::Child& child, std::chrono::steady_clock::time_point deadline);

}  // namespace ombrix
