#include "installer/download.h"

#include <thread>

#include "net/proxy.h"
#include "shell/activity_log.h"
#include "shell/config.h"
#include "shell/engine.h"

namespace ombrix {

net::HttpClient& downloadClient() {
  // Made on first use, after the process set the HTTP library up, and never destroyed,
  // because a download task may still hold it while the process ends.
  static auto* client = new net::HttpClient();
  return *client;
}

Status counter::Write(const char* data, size_t size) {
  Status written = w.write(data, size);
  if (written.succeeded()) {
    n += static_cast<std::int64_t>(size);
    if (digest) digest->update(data, size);
  }
  auto t = now();
  if (t - report > reportSpacing) {
    report = t;
    e.setProg(file, n, total);
  }
  return written;
}

void counter::reportNow() {
  report = now();
  e.setProg(file, n, total);
}

void sleepPause(std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }

Status download(engine& e, const std::string& url, const std::string& dest, const std::string& label,
                const Pause& pause, const DownloadOptions& options) {
  // Once per download, so a user behind an office proxy can see it is used; credentials
  // in the setting never reach the log.
  if (std::string proxy = net::proxyFor(url); !proxy.empty()) {
    logf("  > %s: a través del proxy %s", label, net::proxyForLog(proxy));
  }
  Status last;
  for (int attempt = 1; attempt <= downloadAttempts; ++attempt) {
    AttemptOutcome once = attemptDownload(e, url, dest, label, options);
    if (once.status.succeeded()) return {};
    if (!once.retry) {
      logf("  ! %s: %v (no se reintenta)", label, once.status.error());
      return wrap(label, once.status.error());
    }
    logf("  ! %s: %v (intento %d de 4)", label, once.status.error(), attempt);
    last = wrap(label, once.status.error());
    // Growing pauses give a dropped network time to come back; the partial file keeps
    // every byte, so the next attempt continues where this one stopped.
    pause(attempt * 2 * config::retryPauseUnit());
  }
  return last;
}

}  // namespace ombrix
