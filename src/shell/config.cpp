#include "shell/config.h"

#include <set>

#include "common/mutex.h"
#include "common/text.h"
#include "platform/platform.h"
#include "shell/activity_log.h"

namespace ombrix::config {
namespace {

// The settings already told in the log, as "NAME=value", so a bad value read on every
// tick is told once. Read by tasks that may still run while the process ends (the idle
// watcher), so never destroyed.
struct Told {
  Mutex mu;  // taken alone: nothing else is locked while it is held
  std::set<std::string> values GUARDED_BY(mu);
};
Told& told() {
  static auto* t = new Told;
  return *t;
}

enum class Reading { invalid, exact, belowRange, aboveRange };

// Digits after an optional sign, into `out` held to [least, most]. A number of any
// length is read without overflow: past 18 digits it is simply beyond every range.
Reading readNumber(std::string_view s, std::int64_t least, std::int64_t most, std::int64_t& out) {
  bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  if (s.empty()) return Reading::invalid;
  constexpr std::int64_t huge = 100'000'000'000'000'000;  // 10^17, above every range
  std::int64_t magnitude = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return Reading::invalid;
    if (magnitude <= huge) magnitude = magnitude * 10 + (c - '0');
  }
  std::int64_t n = negative ? -magnitude : magnitude;
  out = n < least ? least : n > most ? most : n;
  return n < least ? Reading::belowRange : n > most ? Reading::aboveRange : Reading::exact;
}

std::string complaint(const NumberSetting& setting, std::string_view text, const char* why, std::int64_t used) {
  return format("  ! %s=%s %s; se usa %d", setting.name, text::capText(text, 40), why, used);
}

// The setting's value from the environment; a complaint goes to the log the first time
// this value is seen.
std::int64_t numberSetting(const NumberSetting& setting) {
  std::string raw = platform::getEnv(setting.name);
  SettingValue got = parseNumber(setting, raw);
  if (got.complaint.empty()) return got.value;
  bool first = false;
  {
    Told& t = told();
    MutexLock lock(t.mu);
    first = t.values.insert(std::string(setting.name) + "=" + raw).second;
  }
  if (first) logf("%s", got.complaint);
  return got.value;
}

std::string settingOr(const char* name, const char* fallback) {
  std::string v = platform::getEnv(name);
  return v.empty() ? std::string(fallback) : v;
}

}  // namespace

SettingValue parseNumber(const NumberSetting& setting, std::string_view text) {
  std::string_view trimmed = text::trimSpace(text);
  if (trimmed.empty()) return {setting.fallback, ""};
  std::int64_t n = setting.fallback;
  switch (readNumber(trimmed, setting.least, setting.most, n)) {
    case Reading::exact: return {n, ""};
    case Reading::belowRange: return {n, complaint(setting, trimmed, "está por debajo del mínimo", n)};
    case Reading::aboveRange: return {n, complaint(setting, trimmed, "supera el máximo", n)};
    case Reading::invalid: break;
  }
  return {setting.fallback, complaint(setting, trimmed, "no es un número válido", setting.fallback)};
}

std::string dataDir() { return platform::getEnv("OMBRIX_AI_DIR"); }

std::chrono::nanoseconds idleSpan() { return std::chrono::seconds(numberSetting(idleSeconds)); }
std::string llamaBin() { return platform::getEnv("OMBRIX_AI_LLAMA_BIN"); }
std::string llamaURL() { return platform::getEnv("OMBRIX_AI_LLAMA_URL"); }
std::string modelURL() { return platform::getEnv("OMBRIX_AI_MODEL_URL"); }

std::string appHost() { return settingOr("OMBRIX_AI_APP_HOST", "quorrel.app"); }
std::string githubApiBase() { return settingOr("OMBRIX_AI_GITHUB_API", "https://api.github.com"); }
std::string githubWebBase() { return settingOr("OMBRIX_AI_GITHUB_WEB", "https://github.com"); }
std::string hubBase() { return settingOr("OMBRIX_AI_HUB", "https://huggingface.co"); }
std::string hubMirrorAccount() { return settingOr("OMBRIX_AI_HUB_MIRROR", "bartowski"); }

std::chrono::milliseconds loadLimit() { return std::chrono::seconds(numberSetting(loadSeconds)); }
std::chrono::milliseconds retryPauseUnit() { return std::chrono::milliseconds(numberSetting(retryPauseMs)); }
std::chrono::seconds stallLimit() { return std::chrono::seconds(numberSetting(stallSeconds)); }
std::chrono::milliseconds idleTick() { return std::chrono::milliseconds(numberSetting(tickMs)); }
std::chrono::milliseconds completionLimit() { return std::chrono::seconds(numberSetting(completionSeconds)); }
size_t connectionCap() { return static_cast<size_t>(numberSetting(openConnections)); }

}  // namespace ombrix::config
