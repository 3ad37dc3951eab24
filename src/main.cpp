// The composition root: wires the subsystems into the entry and ends the process with
// status 0 without waiting for tasks that are still running.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "generation/generate.h"
#include "installer/install.h"
#include "panel/panel_page.h"
#include "platform/platform.h"
#include "shell/activity_log.h"
#include "shell/entry.h"
#include "shell/model_file.h"
#include "supervisor/idle_watcher.h"
#include "supervisor/lifecycle.h"

namespace {

// The engine's child server; a model that a failed load found damaged (and removed) is
// downloaded again at once.
ombrix::generation::ChildServer healingChild(const ombrix::engine& record) {
  auto child = ombrix::generation::engineChild(record);
  child.start = [start = child.start](ombrix::engine& e) {
    ombrix::Status started = start(e);
    if (started.failed() && started.text() == ombrix::damagedModelText) ombrix::install(e);
    return started;
  };
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  ombrix::platform::prepareProcess();
  std::vector<std::string> args(argv + 1, argv + argc);
  ombrix::Subsystems subsystems;
  subsystems.panelPage = ombrix::panelPage();
  subsystems.install = [](ombrix::engine& e) { ombrix::install(e); };
  subsystems.stop = [](ombrix::engine& e) { ombrix::stop(e); };
  subsystems.watchIdle = [](ombrix::engine& e) { ombrix::watchIdle(e); };
  subsystems.addRoutes = [](ombrix::engine& e, ombrix::Routes& routes) {
    routes.install = [&e] { return ombrix::installRoute(e); };
    routes.unload = [&e] {
      ombrix::stop(e);
      return e.status();
    };
    // Lives as long as the routes, which live as long as the engine.
    auto line = std::make_shared<ombrix::generation::WaitingLine>();
    routes.generate = [&e, line](const std::string& body, const std::function<bool()>& clientGone) {
      return ombrix::generation::answerGenerate(e, body, healingChild(e), line.get(), clientGone);
    };
  };
  try {
    ombrix::runEntry(args, subsystems);
  } catch (...) {
    // The engine has no console; an unexpected failure still ends quietly.
  }
  // Standard output is written by a thread of its own; its last lines get a moment, but a
  // full pipe nobody reads never holds the exit (nothing goes through stdio's buffers).
  ombrix::drainStandardOutput(std::chrono::milliseconds(300));
  std::_Exit(0);
}
