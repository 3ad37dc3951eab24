#include "supervisor/readiness.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "net/http_client.h"
#include "supervisor/lifecycle.h"
#include "supervisor/llama_server.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto probePause = 300ms;

// One GET /health; the body is never read. A probe is bounded by the load deadline, so a
// child that accepts the connection and never answers cannot hold genLock for ever.
bool healthy(std::uint16_t port, Clock::time_point deadline) {
  net::HttpRequest req;
  req.url = llamaHealthURL(port);
  req.direct = true;
  req.followRedirects = false;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  req.timeout = std::max(left, std::chrono::milliseconds(1));
  req.onResponse = [](long, std::int64_t) { return false; };
  auto reply = net::send(req);
  return reply.succeeded() && reply.value().status == 200;
}

// Whether the port is held by a listener that is not `child`: the stranger who answered
// instead of it, or who kept it from binding.
bool takenByOther(std::uint16_t port, const platform::Child& child) {
  auto use = platform::loopbackPortUse(port, child);
  return use.succeeded() && use.value() == platform::PortUse::other;
}

// A 200 counts only when the child alone listens on the port: any program there could
// answer /health and would then be sent every prompt and the child's key.
bool childAnswers(std::uint16_t port, const platform::Child& child, Clock::time_point deadline) {
  if (!healthy(port, deadline)) return false;
  auto use = platform::loopbackPortUse(port, child);
  return use.succeeded() && use.value() == platform::PortUse::child;
}

}  // namespace

Status awaitReady(engine& e, const platform::Child& child, Clock::time_point deadline) {
  for (;;) {
    if (Clock::now() >= deadline) {
      bool stranger = takenByOther(e.childPort, child);  // asked before the stop, while the child still listens
      stop(e);
      return Error{stranger ? llamaPortTaken(e.childPort) : std::string("el modelo tarda demasiado en cargar")};
    }
    if (childAnswers(e.childPort, child, deadline)) break;
    if (!e.child.holds(child)) {
      // An unloaded child may still hold the port while it dies: that is no stranger.
      return Error{!e.child.unloaded(child) && takenByOther(e.childPort, child) ? llamaPortTaken(e.childPort)
                                                                                : std::string(childEndedWhileLoading)};
    }
    std::this_thread::sleep_for(probePause);
  }
  // A child removed while the last probe ran stays removed.
  (void)e.child.markReady(child);
  return {};
}

}  // namespace ombrix
