#include "shell/entry.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "api/gate.h"
#include "api/router.h"
#include "common/failure_text.h"
#include "common/version.h"
#include "generation/generate.h"
#include "installer/install.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "panel/panel_page.h"
#include "shell/activity_log.h"
#include "shell/config.h"
#include "shell/engine.h"
#include "shell/panel_policy.h"
#include "shell/quit_signal.h"
#include "supervisor/idle_watcher.h"
#include "supervisor/lifecycle.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

constexpr auto headerLimit = 10s;
constexpr auto quitHandoverLimit = 5s;
constexpr auto quitRetryPause = 100ms;
constexpr auto browserPause = 400ms;
constexpr auto quitSenderPause = 300ms;
static_assert(config::openConnections.most == net::maxConnections);

// Asks the running engine to quit, within quitHandoverLimit in all. An engine whose every
// connection is busy turns a newcomer away unanswered; the request is sent again after a
// pause, since the setup program relies on the engine being gone. Any reply ends it, and
// so does a refused connection: nothing listens any more, the engine has gone. Whatever
// happens, this process ends quietly.
void quitHandover() {
  net::HttpRequest req;
  req.method = "POST";
  req.url = panelURL + "quit";
  req.headers = {{"Origin", loopbackOrigin(enginePort)}};
  req.direct = true;
  req.onResponse = [](long, std::int64_t) { return false; };  // the reply is not read
  auto end = std::chrono::steady_clock::now() + quitHandoverLimit;
  for (;;) {
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (req.timeout <= quitRetryPause) return;
    Result<net::HttpResponse> sent = net::send(req);
    if (sent.succeeded() || sent.text().starts_with(failureSentence(Failure::refused))) return;
    std::this_thread::sleep_for(quitRetryPause);
  }
}

// Opens the panel; where no browser can open (a machine without a display, a missing
// opener) the log says where to go instead. The engine runs on either way.
void openPanel() {
  platform::openURL(panelURL, [](const Error& why) {
    logf("  ! No se pudo abrir el navegador (%s); abre %s a mano", why.text, panelURL);
  });
}

void handOver(const Switches& sw) {
  if (sw.stop) {
    quitHandover();
  } else if (!sw.background) {
    openPanel();
  }
}

void logStartLine(const engine& e, bool firstRun) {
  if (firstRun) {
    logf("  > Primera vez: preparando la descarga única (≈1,1 GB)");
    return;
  }
  double minutes = static_cast<double>(e.idle.count()) / 60e9;
  logf("  IA instalada · %d núcleos a prioridad baja, se libera tras %.0f min sin uso", e.threads, minutes);
}

// The routes of a running engine, each calling the subsystem that owns it.
void addRoutes(engine& e, Routes& routes) {
  routes.health = [&e] { return e.status(); };
  routes.install = [&e] { return installRoute(e); };
  routes.unload = [&e] {
    stop(e);
    return e.status();
  };
  // Lives as long as the routes, which live as long as the engine.
  auto line = std::make_shared<generation::WaitingLine>();
  routes.generate = [&e, line, child = generation::engineChild(e)](const std::string& body,
                                                                   const std::function<bool()>& clientGone) {
    return generation::answerGenerate(e, body, child, line.get(), clientGone);
  };
  routes.panelPage = panelPage();
  routes.panelPolicy = panelPolicy(routes.panelPage);
}

void runEngine(net::HttpServer& server, QuitSignal& quitSignal, Routes& routes, const Switches& sw) {
  std::unique_ptr<engine> owned = newEngine();
  engine& e = *owned;
  logf("  OMBRIX AI ENGINE %s en marcha · IA local, nada sale de este PC", engineVersion);
  bool firstRun = e.refresh().state == EngineState::missing;
  logStartLine(e, firstRun);
  // Standard output alone: whoever started the engine from a terminal sees where the
  // panel is, even when no browser opens.
  printLine("  Panel: " + panelURL);
  if (firstRun) install(e);
  std::thread([&e] { watchIdle(e); }).detach();
  addRoutes(e, routes);

  std::thread([&] {
    quitSignal.take();
    logf("  Apagando…");
    server.close();
  }).detach();
  if (!sw.background) {
    std::thread([] {
      std::this_thread::sleep_for(browserPause);
      openPanel();
    }).detach();
  }
  server.serve();
  stop(e);
  // The record is shared with tasks that are not waited for; it lives until the process ends.
  (void)owned.release();
}

}  // namespace

Switches parseSwitches(const std::vector<std::string>& args) {
  Switches sw;
  for (const auto& a : args) {
    if (a == "--stop") sw.stop = true;
    if (a == "--background" || a == "-b") sw.background = true;
  }
  return sw;
}

void runEntry(const std::vector<std::string>& args) {
  Switches sw = parseSwitches(args);
  // Shared with detached tasks (the quit sender, the quit waiter) that may outlive this
  // function while the process ends, so they are never destroyed.
  auto* quitSignal = new QuitSignal();
  auto* routes = new Routes();
  auto* gate = new Gate(makeGate(config::appHost(), enginePort));
  auto* server = new net::HttpServer(
      [=](const net::ServerRequest& req, net::ServerResponse& res) { handler(*gate, *routes, req, res); },
      net::ServerLimits{.header = headerLimit, .connections = config::connectionCap()});
  routes->quit = [quitSignal] {
    std::thread([quitSignal] {
      std::this_thread::sleep_for(quitSenderPause);
      quitSignal->put();
    }).detach();
  };

  if (!server->claim(loopbackHost, enginePort)) return handOver(sw);
  if (sw.stop) return;  // nothing was running: release the address and end quietly
  runEngine(*server, *quitSignal, *routes, sw);
}

}  // namespace ombrix
