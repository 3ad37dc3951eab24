// Download throughput: the engine installs a 1 GiB "model" from a local server (the only
// thing missing from its data folder) against `curl -o` of the same file from the same
// server, alternately in the same run. Each is timed from the moment the server receives
// the request to the moment the file is complete under its final name (the engine) or
// curl has ended. The engine's peak resident memory is read from /proc while it is still
// running (VmHWM), curl's from its accounting when it ends.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/bench.h"
#include "support/file_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* modelName = "qwen2.5-1.5b-instruct-q4_k_m.gguf";

std::int64_t downloadBytes() {
  const char* v = std::getenv("BENCH_DOWNLOAD_MB");
  long mb = v ? std::atol(v) : 0;
  return static_cast<std::int64_t>(mb > 0 ? mb : 1024) << 20;
}

double mbPerSecond(std::int64_t bytes, double ms) { return static_cast<double>(bytes) / 1048576.0 / (ms / 1000.0); }

struct Run {
  double mbps = NAN;
  double peakMb = NAN;
};

Run engineRun(const bench::FileServer& server, const std::string& dir, std::int64_t size) {
  fs::create_directories(dir);
  auto engine = bench::startEngine(
      dir, {{"OMBRIX_AI_LLAMA_BIN", bench::fakeLlamaBinary()}, {"OMBRIX_AI_MODEL_URL", server.url()}});
  std::string model = dir + "/" + modelName;
  auto limit = bench::Clock::now() + 120s;
  std::error_code ec;
  while (!fs::exists(model, ec) && bench::Clock::now() < limit) std::this_thread::sleep_for(1ms);
  Run r;
  if (fs::exists(model, ec) && fs::file_size(model, ec) == static_cast<std::uintmax_t>(size)) {
    double ms = std::chrono::duration<double, std::milli>(bench::Clock::now() - server.lastRequestAt()).count();
    r.mbps = mbPerSecond(size, ms);
  }
  r.peakMb = static_cast<double>(bench::peakResidentKb(engine->pid())) / 1024.0;
  bench::quitEngine(*engine);
  bench::removeAll(dir);
  return r;
}

Run curlRun(const bench::FileServer& server, const std::string& dir, std::int64_t size, const std::string& out) {
  fs::create_directories(dir);
  bench::Process curl({"/usr/bin/curl", "-s", "-o", out, server.url()});
  curl.waitExit(120s);
  Run r;
  std::error_code ec;
  if (fs::file_size(out, ec) == static_cast<std::uintmax_t>(size)) {
    double ms = std::chrono::duration<double, std::milli>(bench::Clock::now() - server.lastRequestAt()).count();
    r.mbps = mbPerSecond(size, ms);
  }
  r.peakMb = static_cast<double>(curl.maxResidentKb()) / 1024.0;
  bench::removeAll(dir);
  return r;
}

// The server's own ceiling: curl discarding the bytes, so no disk is involved.
double ceilingRun(const bench::FileServer& server, std::int64_t size) {
  bench::Process curl({"/usr/bin/curl", "-s", "-o", "/dev/null", server.url()});
  curl.waitExit(120s);
  double ms = std::chrono::duration<double, std::milli>(bench::Clock::now() - server.lastRequestAt()).count();
  return mbPerSecond(size, ms);
}

std::vector<double> field(const std::vector<Run>& runs, double Run::*f) {
  std::vector<double> xs;
  for (const auto& r : runs) xs.push_back(r.*f);
  return xs;
}

}  // namespace

int main() {
  bench::requirePortsFree();
  std::int64_t size = downloadBytes();
  bench::FileServer server(size);
  bench::TempDir tmp;
  std::vector<Run> engine, curl;
  std::vector<double> ceiling;
  int n = bench::runs(3);
  for (int i = 0; i < n; ++i) {
    engine.push_back(engineRun(server, tmp.file("engine"), size));
    curl.push_back(curlRun(server, tmp.file("curl"), size, tmp.file("curl/model.gguf")));
    ceiling.push_back(ceilingRun(server, size));
  }
  bench::report({"download.throughput", bench::median(field(engine, &Run::mbps)),
                 bench::median(field(curl, &Run::mbps)), "MB/s", ">= 0.9x curl -o"});
  bench::report({"download.peak_memory", bench::median(field(engine, &Run::peakMb)),
                 bench::median(field(curl, &Run::peakMb)), "MB", "engine < 32 MB"});
  bench::note(std::to_string(n) + " runs of " + std::to_string(size >> 20) + " MiB each; server ceiling (curl to " +
              "/dev/null) " + std::to_string(static_cast<long>(bench::median(ceiling))) + " MB/s");
}
