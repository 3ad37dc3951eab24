// Start-up: from launching the binary to the first 200 from GET /health, with the data
// folder installed (the engine walks it and logs its start lines before it serves).
// Baseline: the bare server on the same HTTP library, launched and polled the same way.
#include <string>
#include <vector>

#include "support/bench.h"
#include "support/launch.h"

int main() {
  bench::InstalledFolder tmp;
  bench::writeFile(tmp.file("body.json"), std::string(700, ' '));

  std::vector<double> engine, baseline;
  int n = bench::runs(15);
  for (int i = 0; i < n; ++i) {
    engine.push_back(bench::launchToFirst200(bench::enginePort, bench::engineArgs(), bench::engineEnv(tmp.data())));
    baseline.push_back(bench::launchToFirst200(
        bench::enginePort, {bench::baselineServerBinary(), std::to_string(bench::enginePort), tmp.file("body.json")}));
  }
  bench::report(
      {"startup.first_health_200.median", bench::median(engine), bench::median(baseline), "ms", "< 50 ms median"});
  bench::report({"startup.first_health_200.max", bench::percentile(engine, 100), bench::percentile(baseline, 100), "ms",
                 "(spread)"});
  bench::note(std::to_string(n) + " launches each, alternating, installed data folder, polled every 0.2 ms");
}
