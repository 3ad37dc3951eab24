// Start-up: from launching the binary to the first 200 from GET /health, with the data
// folder installed (the engine walks it and logs its start lines before it serves).
// Baseline: the bare server on the same HTTP library, launched and polled the same way.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "support/bench.h"

namespace {

using namespace std::chrono_literals;

// Launches, polls until the first 200, kills; the milliseconds to that 200.
double timeToFirst200(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  auto start = bench::Clock::now();
  bench::Process p(argv, env);
  bench::Clock::time_point answered;
  bool ok = bench::waitFor200(bench::enginePort, "/health", 10s, &answered);
  p.kill();
  bench::waitPortFree(bench::enginePort);
  return ok ? std::chrono::duration<double, std::milli>(answered - start).count() : NAN;
}

}  // namespace

int main() {
  bench::requirePortsFree();
  bench::TempDir tmp;
  std::string data = tmp.file("data");
  bench::makeInstalledDataDir(data);
  bench::writeFile(tmp.file("body.json"), std::string(700, ' '));

  std::vector<double> engine, baseline;
  int n = bench::runs(15);
  for (int i = 0; i < n; ++i) {
    engine.push_back(timeToFirst200(bench::engineArgs(), bench::engineEnv(data)));
    baseline.push_back(timeToFirst200({bench::baselineServerBinary(), std::to_string(bench::enginePort), tmp.file("body.json")}, {}));
  }
  bench::report({"startup.first_health_200.median", bench::median(engine), bench::median(baseline), "ms", "< 50 ms median"});
  bench::report({"startup.first_health_200.max", bench::percentile(engine, 100), bench::percentile(baseline, 100), "ms", "(spread)"});
  bench::note(std::to_string(n) + " launches each, alternating, installed data folder, polled every 0.2 ms");
}
