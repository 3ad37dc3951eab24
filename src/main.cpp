// The composition root: wires the subsystems into the entry and ends the process with
// status 0 without waiting for tasks that are still running.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "panel/panel_page.h"
#include "platform/platform.h"
#include "shell/entry.h"

int main(int argc, char** argv) {
  ombrix::platform::prepareProcess();
  ombrix::net::initHttpClient();
  std::vector<std::string> args(argv + 1, argv + argc);
  ombrix::Subsystems subsystems;
  subsystems.panelPage = ombrix::panelPage();
  try {
    ombrix::runEntry(args, subsystems);
  } catch (...) {
    // The engine has no console; an unexpected failure still ends quietly.
  }
  std::fflush(nullptr);
  std::_Exit(0);
}
