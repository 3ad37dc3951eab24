#pragma once
// The process entry: decides whether this process becomes the engine or hands over to
// the one that holds 127.0.0.1:8767, then runs the engine until a quit request.
#include <functional>
#include <string>
#include <vector>

#include "api/router.h"
#include "common/ports.h"
#include "shell/engine.h"

namespace ombrix {

// The panel's address, which the browser opens: the engine's own origin.
inline const std::string panelURL = loopbackOrigin(enginePort) + "/";

struct Switches {
  bool stop = false;
  bool background = false;
};

// Every argument is compared whole and case-sensitively; unknown ones are ignored.
Switches parseSwitches(const std::vector<std::string>& args);

// What the other subsystems contribute to a running engine.
struct Subsystems {
  std::function<void(engine&)> install;    // starts the background install
  std::function<void(engine&)> watchIdle;  // loops for the life of the process
  std::function<void(engine&)> stop;       // ends the child server, if any
  // Fills the routes that belong to other subsystems (install, unload, generate, panel).
  std::function<void(engine&, Routes&)> addRoutes;
  std::string panelPage;  // served on GET / and GET /panel
};

// Runs the entry and returns when the process is to end (always with status 0).
void runEntry(const std::vector<std::string>& args, const Subsystems& subsystems);

}  // namespace ombrix
