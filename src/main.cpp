// The composition root: wires the subsystems into the entry and ends the process with
// status 0 without waiting for tasks that are still running.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "installer/install.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "shell/entry.h"

int main(int argc, char** argv) {
  ombrix::platform::prepareProcess();
  ombrix::net::initHttpClient();
  std::vector<std::string> args(argv + 1, argv + argc);
  ombrix::Subsystems subsystems;
  subsystems.install = [](ombrix::engine& e) { ombrix::install(e); };
  subsystems.addRoutes = [](ombrix::engine& e, ombrix::Routes& routes) {
    routes.install = [&e] { return ombrix::installRoute(e); };
  };
  try {
    ombrix::runEntry(args, subsystems);
  } catch (...) {
    // The engine has no console; an unexpected failure still ends quietly.
  }
  std::fflush(nullptr);
  std::_Exit(0);
}
