#pragma once
// The process entry, the top of the program: decides whether this process becomes the
// engine or hands over to the one that holds 127.0.0.1:8767, then starts the subsystems
// and runs the engine until a quit request.
#include <string>
#include <vector>

#include "common/ports.h"

namespace ombrix {

// The panel's address, which the browser opens: the engine's own origin.
inline const std::string panelURL = loopbackOrigin(enginePort) + "/";

struct Switches {
  bool stop = false;
  bool background = false;
};

// Every argument is compared whole and case-sensitively; unknown ones are ignored.
Switches parseSwitches(const std::vector<std::string>& args);

// Runs the entry and returns when the process is to end (always with status 0).
void runEntry(const std::vector<std::string>& args);

}  // namespace ombrix
