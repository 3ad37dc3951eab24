// Kept apart from generate.cpp so that tests which bring their own child server do not
// link the supervisor.
#include "generation/generate.h"
#include "shell/config.h"
#include "supervisor/lifecycle.h"
#include "supervisor/llama_server.h"

namespace ombrix::generation {

// How long a killed child may take to finish dying before the next generation runs.
constexpr std::chrono::milliseconds dyingChildLimit{250};

ChildServer engineChild(const engine& record) {
  return ChildServer{
      [](engine& e) {
        e.child.genLock.assertHeld();  // generate calls it holding genLock
        return start(e);
      },
      CompletionTarget{llamaCompletionURL(record.childPort), config::completionLimit(), ""},
      // The generation queued behind a failed one must find a killed child
      // gone, not its port still open for a moment.
      [](engine& e) { awaitDyingChild(e, dyingChildLimit); },
      // A wedged child, or one that refuses its key, leaves for the next generation's new one.
      [](engine& e, const platform::Child& used, const std::string& why) { restartChild(e, used, why); }};
}

}  // namespace ombrix::generation
