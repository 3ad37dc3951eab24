// /health under load: 32 keep-alive clients for 10 s (wrk), requests per second and the
// 50th and 99th percentile latencies. Baseline: the bare server on the same HTTP library
// answering the engine's own snapshot bytes, so both send bodies of the same size.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/bench.h"

namespace {

using namespace std::chrono_literals;

struct Load {
  double rps = NAN;
  double p50 = NAN;   // ms
  double p99 = NAN;   // ms
  long failures = 0;  // non-2xx replies and socket errors
};

// "1.23ms", "850.00us", "1.02s" in milliseconds.
double latencyMs(const std::string& v) {
  double x = std::atof(v.c_str());
  if (v.find("us") != std::string::npos) return x / 1000;
  if (v.find("ms") != std::string::npos) return x;
  if (v.find('s') != std::string::npos) return x * 1000;
  return x;
}

long sumErrors(const std::string& line) {
  long total = 0;
  for (const char* key : {"connect ", "read ", "write ", "timeout "}) {
    size_t at = line.find(key);
    if (at != std::string::npos) total += std::atol(line.c_str() + at + std::string(key).size());
  }
  return total;
}

Load runWrk(int port, int seconds) {
  std::string cmd = "wrk -t2 -c32 -d" + std::to_string(seconds) +
                    "s --latency http://127.0.0.1:" + std::to_string(port) + "/health 2>&1";
  Load load;
  FILE* out = popen(cmd.c_str(), "r");
  if (!out) return load;
  char buf[512];
  std::string all;
  while (std::fgets(buf, sizeof buf, out)) {
    std::string line = buf;
    all += line;
    char value[64] = {};
    if (std::sscanf(buf, " 50%% %63s", value) == 1) load.p50 = latencyMs(value);
    if (std::sscanf(buf, " 99%% %63s", value) == 1) load.p99 = latencyMs(value);
    if (line.rfind("Requests/sec:", 0) == 0) load.rps = std::atof(buf + 13);
    if (line.find("Non-2xx") != std::string::npos) load.failures += std::atol(buf + line.find(':') + 1);
    if (line.find("Socket errors") != std::string::npos) load.failures += sumErrors(line);
  }
  pclose(out);
  // A run with failures is shown whole: its figures do not mean what they say.
  if (load.failures > 0) std::fprintf(stderr, "%s", all.c_str());
  return load;
}

int wrkSeconds() {
  const char* v = std::getenv("BENCH_WRK_SECONDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 10;
}

}  // namespace

int main() {
  bench::requirePortsFree();
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "wrk is missing (apt-get install wrk)\n");
    return 1;
  }
  bench::TempDir tmp;
  std::string data = tmp.file("data");
  bench::makeInstalledDataDir(data);
  auto engine = bench::startEngine(data);
  std::string snapshot = bench::Client(bench::enginePort).get("/health").body;
  bench::writeFile(tmp.file("body.json"), snapshot);
  int basePort = bench::freePort();
  bench::Process baseline({bench::baselineServerBinary(), std::to_string(basePort), tmp.file("body.json")});
  if (!bench::waitFor200(basePort, "/health", 10s)) return 1;

  std::vector<Load> e, b;
  int n = bench::runs(3);
  for (int i = 0; i < n; ++i) {
    // Alternate which goes first, so a burst of noise does not always hit the same side.
    if (i % 2 == 0) e.push_back(runWrk(bench::enginePort, wrkSeconds()));
    b.push_back(runWrk(basePort, wrkSeconds()));
    if (i % 2 == 1) e.push_back(runWrk(bench::enginePort, wrkSeconds()));
  }
  auto pick = [](const std::vector<Load>& v, double Load::*f) {
    std::vector<double> xs;
    for (const auto& l : v) xs.push_back(l.*f);
    return bench::median(xs);
  };
  bench::report({"health.requests_per_second", pick(e, &Load::rps), pick(b, &Load::rps), "req/s", ">= 0.5x baseline"});
  bench::report({"health.latency_p50", pick(e, &Load::p50), pick(b, &Load::p50), "ms", "(p50)"});
  bench::report({"health.latency_p99", pick(e, &Load::p99), pick(b, &Load::p99), "ms", "p99 < 5 ms"});
  long failures = 0;
  for (const auto& l : e) failures += l.failures;
  bench::note(std::to_string(n) + " runs of wrk -t2 -c32 -d" + std::to_string(wrkSeconds()) + "s each, " +
              std::to_string(snapshot.size()) + "-byte body, engine failures: " + std::to_string(failures));
  bench::quitEngine(*engine);
}
