// Model start: from POST /generate to its answer when no child runs, against the child's
// own cost: the same fake llama-server, launched directly and polled every 0.2 ms until
// its /health first answers 200. The difference is what the engine adds, mostly the
// cadence of its readiness probes (one every 300 ms), so the child's load time is varied
// from run to run to fall at every point between two probes.
#include <cmath>
#include <string>
#include <vector>

#include "support/bench.h"
#include "support/launch.h"

namespace {

constexpr const char* request = "{\"mode\":\"sound\",\"prompt\":\"bajo ácido\",\"context\":null}";

double engineMs(const std::string& data, long loadMs) {
  auto engine = bench::startEngine(data, {{"FAKE_LLAMA_HEALTH_DELAY_MS", std::to_string(loadMs)}});
  bench::Client api(bench::enginePort);
  auto t0 = bench::Clock::now();
  int status = api.post("/generate", request).status;
  double took = bench::millisSince(t0);
  bench::quitEngine(*engine);
  bench::waitPortFree(bench::childPort);
  return status == 200 ? took : NAN;
}

double childOwnMs(long loadMs) {
  return bench::launchToFirst200(
      bench::childPort, {bench::fakeLlamaBinary(), "--host", "127.0.0.1", "--port", std::to_string(bench::childPort)},
      {{"FAKE_LLAMA_HEALTH_DELAY_MS", std::to_string(loadMs)}});
}

}  // namespace

int main() {
  bench::InstalledFolder tmp;

  std::vector<double> viaEngine, own, added;
  int n = bench::runs(9);
  for (int i = 0; i < n; ++i) {
    // Load times spread over one probe period: 1000 ms plus 0..300 ms in even steps.
    long loadMs = 1000 + 300 * i / n;
    double e = engineMs(tmp.data(), loadMs);
    double c = childOwnMs(loadMs);
    viaEngine.push_back(e);
    own.push_back(c);
    if (!std::isnan(e) && !std::isnan(c)) added.push_back(e - c);
  }
  bench::report({"model_start.generate_to_answer", bench::median(viaEngine), bench::median(own), "ms",
                 "(child's own: launch to first 200)"});
  bench::reportDerived("model_start.engine_share_median", bench::median(added), "ms", "report (probe cadence)",
                       "(engine - child's own)");
  bench::reportDerived("model_start.engine_share_max", bench::percentile(added, 100), "ms", "report", "(worst phase)");
  bench::note(std::to_string(added.size()) + "/" + std::to_string(n) +
              " runs, child load times 1000..1300 ms; a 300 ms probe period adds 0..300 ms, 150 on average");
}
