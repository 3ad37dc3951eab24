// /generate overhead: with the child ready and the test double answering /completion at
// once, the median time of POST /generate minus the median time of the same completion
// body posted straight to the child. Both go over kept-alive loopback connections, in
// alternating blocks so noise falls on both sides alike.
#include <cmath>
#include <string>
#include <vector>

#include "generation/prompt.h"
#include "generation/request.h"
#include "generation/schemas.h"
#include "support/bench.h"
#include "support/launch.h"

namespace {

using namespace std::chrono_literals;

// The largest request the web application sends: the rack mode with a full context.
std::string generateBody() {
  std::string context = "{\"bpm\":132,\"key\":\"F minor\",\"rack\":[";
  for (int i = 0; i < 14; ++i) {
    context += std::string(i ? "," : "") + "{\"unit\":\"u" + std::to_string(i) +
               "\",\"on\":true,\"mix\":0.35,\"time\":0.25,\"feedback\":0.4}";
  }
  context += "],\"lufs\":-9.5,\"peak\":-0.8}";
  return "{\"mode\":\"fx\",\"prompt\":\"más oscuro y con un delay corto en el hi-hat, sin perder pegada\","
         "\"context\":" +
         context + "}";
}

// What the engine posts to the child for that request.
std::string completionBodyFor(const std::string& generateJson) {
  auto req = ombrix::generation::decodeGenerateRequest(generateJson);
  const auto* schema = ombrix::generation::schemaFor(req.value().mode);
  return ombrix::generation::completionBody(req.value().mode, *schema, req.value().prompt, req.value().context);
}

// The child's API key, when the engine gave it one, read from the child's environment.
std::vector<std::pair<std::string, std::string>> childAuth(long enginePid) {
  for (long child : bench::childrenOf(enginePid)) {
    std::string key = bench::environValue(child, "LLAMA_API_KEY");
    if (!key.empty()) return {{"Authorization", "Bearer " + key}};
  }
  return {};
}

template <class F>
void timeBlock(int count, std::vector<double>& into, F request) {
  for (int i = 0; i < count; ++i) {
    auto t0 = bench::Clock::now();
    if (request() != 200) {
      into.push_back(NAN);
      continue;
    }
    into.push_back(bench::millisSince(t0));
  }
}

std::vector<double> answered(const std::vector<double>& xs) {
  std::vector<double> out;
  for (double x : xs) {
    if (!std::isnan(x)) out.push_back(x);
  }
  return out;
}

}  // namespace

int main() {
  bench::InstalledFolder tmp;
  auto engine = bench::startEngine(tmp.data());

  const std::string body = generateBody();
  const std::string completion = completionBodyFor(body);
  bench::Client api(bench::enginePort);
  // The first generation launches the child and waits for it; that is the next figure's.
  if (api.post("/generate", body).status != 200) {
    bench::note("the first generation failed; is the fake llama-server built?");
    return 1;
  }
  auto auth = childAuth(engine->pid());
  bench::Client child(bench::childPort);

  std::vector<double> viaEngine, direct;
  int blocks = bench::runs(10);
  for (int b = 0; b < blocks; ++b) {
    timeBlock(50, viaEngine, [&] { return api.post("/generate", body).status; });
    timeBlock(50, direct, [&] { return child.post("/completion", completion, auth).status; });
  }
  auto e = answered(viaEngine), d = answered(direct);
  double overhead = bench::median(e) - bench::median(d);
  bench::report({"generate.latency_median", bench::median(e), bench::median(d), "ms", "(child answers at once)"});
  bench::report({"generate.latency_p90", bench::percentile(e, 90), bench::percentile(d, 90), "ms", "(spread)"});
  bench::reportDerived("generate.overhead", overhead, "ms", "< 1 ms per generation", "(engine median - direct median)");
  bench::note(std::to_string(e.size()) + "/" + std::to_string(viaEngine.size()) + " generations answered, " +
              std::to_string(d.size()) + "/" + std::to_string(direct.size()) + " direct completions; body " +
              std::to_string(body.size()) + " B in, " + std::to_string(completion.size()) + " B to the child");
  bench::quitEngine(*engine);
}
