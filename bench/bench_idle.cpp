// Idle cost: the engine's resident memory after start, after 10,000 GET /health on a
// kept-alive connection, and while an install downloads; its CPU time over an idle
// minute with no child. Baselines, measured side by side: the bare server on the same
// HTTP library for the first, second and last figure, and curl downloading the same file
// from the same (slowed-down) server for the install figure.
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/bench.h"
#include "support/file_server.h"
#include "support/launch.h"

namespace {

using namespace std::chrono_literals;

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

void hammer(int port, int count) {
  bench::Client c(port);
  for (int i = 0; i < count; ++i) c.get("/health");
}

int idleSeconds() {
  const char* v = std::getenv("BENCH_IDLE_SECONDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 60;
}

// Resident memory once a slowed download has been running for a while.
void installRunning() {
  bench::FileServer slow(512 << 20, 8 << 20);  // 8 MB/s: the download outlasts the reading
  bench::TempDir tmp;
  auto engine = bench::startEngine(
      tmp.file("data"), {{"OMBRIX_AI_LLAMA_BIN", bench::fakeLlamaBinary()}, {"OMBRIX_AI_MODEL_URL", slow.url()}});
  bench::Process curl({"/usr/bin/curl", "-s", "-o", tmp.file("curl.bin"), slow.url()});
  std::this_thread::sleep_for(3s);
  long e = bench::residentKb(engine->pid()), c = bench::residentKb(curl.pid());
  curl.kill();
  bench::quitEngine(*engine);
  bench::report({"idle.rss_install_running", mb(e), mb(c), "MB", "(baseline: curl -o)"});
}

}  // namespace

int main() {
  bench::InstalledFolder tmp;
  auto engine = bench::startEngine(tmp.data());
  bench::writeFile(tmp.file("body.json"), bench::Client(bench::enginePort).get("/health").body);
  int basePort = bench::freePort();
  bench::Process baseline({bench::baselineServerBinary(), std::to_string(basePort), tmp.file("body.json")});
  if (!bench::waitFor200(basePort, "/health", 10s)) return 1;

  std::this_thread::sleep_for(1s);
  long eStart = bench::residentKb(engine->pid()), bStart = bench::residentKb(baseline.pid());
  bench::report({"idle.rss_after_start", mb(eStart), mb(bStart), "MB", "< 10 MB"});
  bench::report({"idle.private_after_start", mb(bench::privateKb(engine->pid())), mb(bench::privateKb(baseline.pid())),
                 "MB", "(not shared with other processes)"});

  hammer(bench::enginePort, 10000);
  hammer(basePort, 10000);
  std::this_thread::sleep_for(500ms);
  long eAfter = bench::residentKb(engine->pid()), bAfter = bench::residentKb(baseline.pid());
  bench::report({"idle.rss_after_10000_health", mb(eAfter), mb(bAfter), "MB", "(no growth)"});
  bench::report({"idle.rss_growth_10000_health", mb(eAfter - eStart), mb(bAfter - bStart), "MB", "0"});

  int seconds = idleSeconds();
  double e0 = bench::cpuSeconds(engine->pid()), b0 = bench::cpuSeconds(baseline.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double perMinute = 60.0 / seconds;
  bench::report({"idle.cpu_seconds_per_idle_minute", (bench::cpuSeconds(engine->pid()) - e0) * perMinute,
                 (bench::cpuSeconds(baseline.pid()) - b0) * perMinute, "s", "< 0.05 s"});
  bench::quitEngine(*engine);
  baseline.kill();

  installRunning();
  bench::note("CPU over " + std::to_string(seconds) + " s idle with no child; resident memory is VmRSS");
}
