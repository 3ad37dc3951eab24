#include "supervisor/lifecycle.h"

#include <cstdint>
#include <string>
#include <thread>

#include "common/text.h"
#include "shell/activity_log.h"
#include "shell/config.h"
#include "shell/model_file.h"
#include "supervisor/llama_server.h"
#include "supervisor/load_failure.h"
#include "supervisor/readiness.h"

namespace ombrix {
namespace {

// A fresh secret for one child: 128 random bits as hex.
std::string newChildKey() {
  unsigned char bytes[16];
  platform::randomBytes(bytes, sizeof bytes);
  return text::lowerHex(bytes, sizeof bytes);
}

bool installed(EngineState state) {
  return state != EngineState::missing && state != EngineState::downloading && state != EngineState::error;
}

// A child of ours ended a moment ago may still hold the port while it dies; anything
// that holds it longer is another program, and a child launched now could not bind.
constexpr std::chrono::milliseconds portReleaseLimit{2000};

// Waits up to `limit` for `child` to end; returns at once for null.
void awaitEnd(const platform::Child& child, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (child && !platform::childEnded(child) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Waits up to portReleaseLimit for nobody to listen on the child's port.
Status awaitFreePort(std::uint16_t port) {
  auto end = std::chrono::steady_clock::now() + portReleaseLimit;
  for (;;) {
    auto use = platform::loopbackPortUse(port, nullptr);
    if (use.failed()) return wrap("no se pudo comprobar el puerto " + std::to_string(port), use.error());
    if (use.value() == platform::PortUse::free) return {};
    if (std::chrono::steady_clock::now() >= end) return Error{llamaPortTaken(port)};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Launches the child (launching binds it to the engine's life) and holds it as "starting". A failed launch changes no state. An install that begins meanwhile
// never touches the child, so a launch that races it is the same as a launch just before it.
Result<platform::Child> launch(engine& e, const StateSeen& seen) REQUIRES(e.child.genLock) {
  std::string key = newChildKey();
  platform::LaunchOptions options;
  options.extraEnv = {{llamaKeyVariable, key}};  // the environment keeps it off process listings
  auto launched =
      platform::launchHidden(seen.files.llamaBin, llamaArgs(e.modelPath(), e.threads, e.childPort), options);
  if (launched.failed()) return launched;
  e.child.hold(launched.value(), key);
  return launched;
}

// One waiter per child: notices when it ends by itself and forgets it, unless stop got
// there first or a newer child has taken its place. It also reaps the process, so no
// zombie is left whichever way the child ended.
void watchChild(engine& e, platform::Child child) {
  std::thread([&e, child = std::move(child)] {
    platform::waitForExit(child);
    (void)e.child.takeIfHeld(child);
  }).detach();
}

// A child that ended by itself while loading may have met a damaged model (a download
// cut on the disk, a file changed or replaced by a folder since): one that fails its
// check is removed, so the state says "missing" and the install fetches it again. A
// model that checks out is never removed: the failure is then the child's own, and the
// system's free memory may tell why.
Error judgeFailedLoad(engine& e, const platform::Child& child, const Error& failure) {
  if (failure.text != childEndedWhileLoading || e.child.unloaded(child)) return failure;
  if (!modelDamage(e.modelPath())) {
    auto modelBytes = platform::fileSize(e.modelPath());
    return modelBytes.failed() ? failure : explainEndedLoad(failure, modelBytes.value(), platform::availableMemory());
  }
  removeModel(e.modelPath());
  return Error{damagedModelText};
}

// Launches the child and waits until it answers. Every failure here means generations
// fail while the state may still say the IA is ready, so each is logged as an error for
// the panel to show.
Status load(engine& e, const StateSeen& seen) REQUIRES(e.child.genLock) {
  if (Status free = awaitFreePort(e.childPort); free.failed()) {
    logf("  x ERROR: %v", free.error());
    return free;
  }
  auto launched = launch(e, seen);
  if (launched.failed()) {
    // The system's bare text ("No such file or directory") needs saying what failed, in
    // the reply as in the log.
    Error failed = wrap("no se pudo iniciar el motor", launched.error());
    logf("  x ERROR: %v", failed);
    return failed;
  }
  platform::Child child = launched.value();
  logf("  > Cargando el modelo en memoria…");
  watchChild(e, child);
  Status ready = awaitReady(e, child, std::chrono::steady_clock::now() + config::loadLimit());
  if (ready.failed()) ready = judgeFailedLoad(e, child, ready.error());
  if (ready.failed()) logf("  x ERROR: %v", ready.error());
  return ready;
}

}  // namespace

Status start(engine& e) {
  // A child that has just died is still held until its waiter wakes. A generation that
  // was queued behind the one it failed would otherwise be sent to a closed port;
  // forgetting it here, as the waiter would, lets this start launch a new one.
  e.child.forgetIfEnded();
  if (e.child.current()) return {};
  StateSeen seen = e.refresh();
  if (!installed(seen.state)) {
    return Error{"la IA no está instalada todavía (" + std::string(stateName(seen.state)) + ")"};
  }
  return load(e, seen);
}

void awaitDyingChild(engine& e, std::chrono::milliseconds limit) { awaitEnd(e.child.current(), limit); }

void restartChild(engine& e, const platform::Child& child, std::string_view why) {
  if (!child || !e.child.takeIfHeld(child)) return;
  platform::killChild(child);
  logf("  x ERROR: %s; se reinicia", why);
  awaitEnd(child, portReleaseLimit);
}

void unloadChild(const platform::Child& child, UnloadCause cause) {
  if (!child) return;
  platform::killChild(child);  // no request to exit cleanly; an ended child is fine too
  logf(cause == UnloadCause::idle ? "  · Modelo liberado de la memoria (sin uso)." : "  · Modelo liberado de la memoria.");
}

void stop(engine& e) { unloadChild(e.child.take(), UnloadCause::asked); }

}  // namespace ombrix
