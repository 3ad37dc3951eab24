// Kept apart from generate.cpp so that tests which bring their own child server do not
// link the supervisor or the installer.
#include "generation/generate.h"
#include "installer/install.h"
#include "shell/config.h"
#include "shell/model_file.h"
#include "supervisor/lifecycle.h"
#include "supervisor/llama_server.h"

namespace ombrix::generation {
namespace {

// How long a killed child may take to finish dying before the next generation runs.
constexpr std::chrono::milliseconds dyingChildLimit{250};

// A model that a failed load found damaged (and removed) is downloaded again at once.
Status startHealing(engine& e) {
  e.child.genLock.assertHeld();  // generate calls it holding genLock
  Status started = start(e);
  if (started.failed() && started.text() == damagedModelText) install(e);
  return started;
}

}  // namespace

ChildServer engineChild(const engine& record) {
  return ChildServer{
      startHealing,
      CompletionTarget{llamaCompletionURL(record.childPort), config::completionLimit(), ""},
      // The generation queued behind a failed one must find a killed child
      // gone, not its port still open for a moment.
      [](engine& e) { awaitDyingChild(e, dyingChildLimit); },
      // A wedged child, or one that refuses its key, leaves for the next generation's new one.
      [](engine& e, const platform::Child& used, const std::string& why) { restartChild(e, used, why); }};
}

}  // namespace ombrix::generation
