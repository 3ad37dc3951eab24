#include "shell/config.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "platform/platform.h"

namespace ombrix::config {
namespace {

using namespace std::chrono_literals;

// A strict base-10 integer: an optional sign, then digits only, nothing else.
bool parseInt(const std::string& s, std::int64_t& out) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+') {
    ++b;
    if (b == e || *b < '0' || *b > '9') return false;
  }
  auto res = std::from_chars(b, e, out);
  return res.ec == std::errc() && res.ptr == e;
}

// A positive integer from the environment, or the fallback.
std::int64_t positiveSetting(const char* name, std::int64_t fallback) {
  std::int64_t n = 0;
  if (parseInt(platform::getEnv(name), n) && n > 0) return n;
  return fallback;
}

std::string settingOr(const char* name, const char* fallback) {
  std::string v = platform::getEnv(name);
  return v.empty() ? std::string(fallback) : v;
}

}  // namespace

std::string dataDir() { return platform::getEnv("OMBRIX_AI_DIR"); }

std::chrono::nanoseconds parseIdleSeconds(const std::string& value) {
  std::int64_t n = 0;
  if (!parseInt(value, n) || n <= 0) return 300s;
  // Beyond about 292 years the nanoseconds would not fit; such a span means "never".
  constexpr std::int64_t maxSeconds = std::numeric_limits<std::int64_t>::max() / 1000000000;
  if (n > maxSeconds) n = maxSeconds;
  return std::chrono::seconds(n);
}

std::chrono::nanoseconds idleSpan() { return parseIdleSeconds(platform::getEnv("OMBRIX_AI_IDLE_SECONDS")); }
std::string llamaBin() { return platform::getEnv("OMBRIX_AI_LLAMA_BIN"); }
std::string llamaURL() { return platform::getEnv("OMBRIX_AI_LLAMA_URL"); }
std::string modelURL() { return platform::getEnv("OMBRIX_AI_MODEL_URL"); }

std::string appHost() { return settingOr("OMBRIX_AI_APP_HOST", "quorrel.app"); }
std::string githubApiBase() { return settingOr("OMBRIX_AI_GITHUB_API", "https://api.github.com"); }
std::string githubWebBase() { return settingOr("OMBRIX_AI_GITHUB_WEB", "https://github.com"); }
std::string hubBase() { return settingOr("OMBRIX_AI_HUB", "https://huggingface.co"); }
std::string hubMirrorAccount() { return settingOr("OMBRIX_AI_HUB_MIRROR", "bartowski"); }

std::chrono::milliseconds loadLimit() { return std::chrono::seconds(positiveSetting("OMBRIX_AI_LOAD_SECONDS", 120)); }
std::chrono::milliseconds retryPauseUnit() {
  std::int64_t n = 0;
  if (parseInt(platform::getEnv("OMBRIX_AI_RETRY_PAUSE_MS"), n) && n >= 0) return std::chrono::milliseconds(n);
  return 1000ms;
}
std::chrono::seconds stallLimit() { return std::chrono::seconds(positiveSetting("OMBRIX_AI_STALL_SECONDS", 60)); }
std::chrono::milliseconds idleTick() { return std::chrono::milliseconds(positiveSetting("OMBRIX_AI_TICK_MS", 5000)); }
std::chrono::milliseconds completionLimit() {
  return std::chrono::seconds(positiveSetting("OMBRIX_AI_COMPLETION_SECONDS", 90));
}

}  // namespace ombrix::config
