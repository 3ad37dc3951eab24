#include "supervisor/readiness.h"

#include <algorithm>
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
bool healthy(Clock::time_point deadline) {
  net::HttpRequest req;
  req.url = llamaHealthURL;
  req.direct = true;
  req.followRedirects = false;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  req.timeout = std::max(left, std::chrono::milliseconds(1));
  req.onResponse = [](long, std::int64_t) { return false; };
  auto reply = net::send(req);
  return reply.succeeded() && reply.value().status == 200;
}

}  // namespace

Status awaitReady(engine& e, const platform::Child& child, Clock::time_point deadline) {
  for (;;) {
    if (Clock::now() >= deadline) {
      stop(e);
      return Error{"el modelo tarda demasiado en cargar"};
    }
    if (healthy(deadline)) break;
    if (!e.child.holds(child)) return Error{"el motor se cerró al cargar el modelo"};
    std::this_thread::sleep_for(probePause);
  }
  // A child removed while the last probe ran stays removed.
  (void)e.child.markReady(child);
  return {};
}

}  // namespace ombrix
