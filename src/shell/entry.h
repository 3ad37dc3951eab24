#pragma once
// The process entry: decides whether this process becomes the engine or hands over to
// the one that holds 127.0.0.1:8767, then runs the engine until a quit request.
#include <functional>
#include <string>
#include <vector>

#include "api/router.h"
#include "shell/engine.h"

namespace ombrix {

inline constexpr const char* apiHost = "127.0.0.1";
inline constexpr int apiPort = 8767;
inline constexpr const char* panelURL = "http://127.0.0.1:8767/";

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
