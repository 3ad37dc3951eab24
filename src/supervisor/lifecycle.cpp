#include "supervisor/lifecycle.h"

#include <thread>
#include <utility>

#include "shell/activity_log.h"
#include "shell/config.h"
#include "supervisor/llama_server.h"
#include "supervisor/readiness.h"

namespace ombrix {
namespace {

// A fresh secret for one child: 128 random bits as hex.
std::string newChildKey() {
  unsigned char bytes[16];
  platform::randomBytes(bytes, sizeof bytes);
  static const char hex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 0xf];
  }
  return key;
}

bool installed(const std::string& state) {
  return state != "missing" && state != "downloading" && state != "error";
}

// With mu held: re-derives the state, refuses unless installed, then launches the child
// (launching binds it to the engine's life) and records it as "starting". A failed
// launch changes nothing and logs nothing.
Result<platform::Child> launchLocked(engine& e) {
  e.refresh();
  if (!installed(e.state)) return Error{"la IA no está instalada todavía (" + e.state + ")"};
  std::string key = newChildKey();
  platform::LaunchOptions options;
  options.extraEnv = {{llamaKeyVariable, key}};  // the environment keeps it off process listings
  auto launched = platform::launchHidden(e.llamaBin, llamaArgs(e.modelPath(), e.threads), options);
  if (launched.failed()) return launched;
  e.cmd = launched.value();
  e.childKey = key;
  e.state = "starting";
  return launched;
}

// One waiter per child: notices when it ends by itself and forgets it, unless stop got
// there first or a newer child has taken its place. It also reaps the process, so no
// zombie is left whichever way the child ended.
void watchChild(engine& e, platform::Child child) {
  std::thread([&e, child] {
    platform::waitForExit(child);
    std::lock_guard lock(e.mu);
    if (e.cmd == child) (void)takeChild(e);
  }).detach();
}

}  // namespace

Status start(engine& e) {
  platform::Child child;
  {
    std::lock_guard lock(e.mu);
    // A child that has just died is still held until its waiter wakes. A generation that
    // was queued behind the one it failed would otherwise be sent to a closed port;
    // forgetting it here, as the waiter would, lets this start launch a new one.
    if (e.cmd && platform::childEnded(e.cmd)) (void)takeChild(e);
    if (e.cmd) return {};
    auto launched = launchLocked(e);
    if (launched.failed()) return launched.status();
    child = launched.value();
  }
  logf("  > Cargando el modelo en memoria...");
  watchChild(e, child);
  return awaitReady(e, child, std::chrono::steady_clock::now() + config::loadLimit());
}

void awaitDyingChild(engine& e, std::chrono::milliseconds limit) {
  platform::Child child;
  {
    std::lock_guard lock(e.mu);
    child = e.cmd;
  }
  auto end = std::chrono::steady_clock::now() + limit;
  while (child && !platform::childEnded(child) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

platform::Child takeChild(engine& e) {
  platform::Child child = std::exchange(e.cmd, nullptr);
  if (e.state != "downloading") e.state = "";
  e.refresh();
  return child;
}

void unloadChild(const platform::Child& child) {
  if (!child) return;
  platform::killChild(child);  // no request to exit cleanly; an ended child is fine too
  logf("  · Modelo liberado de la memoria (sin uso).");
}

void stop(engine& e) {
  platform::Child child;
  {
    std::lock_guard lock(e.mu);
    child = takeChild(e);
  }
  unloadChild(child);
}

}  // namespace ombrix
