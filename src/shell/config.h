#pragma once
// Every environment variable the engine reads is read here, one accessor each, with its
// default beside it. Accessors read the environment on every call, so a value set
// between two installs is honoured by the second.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix::config {

// OMBRIX_AI_DIR: the data folder, used unchanged; "" when unset.
std::string dataDir();

// ---- Numeric settings ------------------------------------------------------------------
// A numeric setting is a base-10 integer with an optional sign; blanks around it are
// ignored. Unset or blank means the default. A number past the setting's range is held
// to the nearer end (so no span can overflow a duration); text that is no such number
// means the default. Either of those is told in the log once per distinct value, with
// the value used instead (the accessors run often, the idle watcher's on every tick).
struct NumberSetting {
  const char* name;
  std::int64_t fallback;
  std::int64_t least, most;
};

// What a setting's text stands for, and the log line that tells a user why it is not
// the text as written ("" when it is, or when the setting is unset).
struct SettingValue {
  std::int64_t value;
  std::string complaint;
};
SettingValue parseNumber(const NumberSetting& setting, std::string_view text);

// OMBRIX_AI_IDLE_SECONDS: unload after this many seconds without use (300 s; at most
// about ten years, which is never in practice).
inline constexpr NumberSetting idleSeconds{"OMBRIX_AI_IDLE_SECONDS", 300, 1, 10LL * 365 * 24 * 3600};
// OMBRIX_AI_LOAD_SECONDS: how long a model may take to load (120 s, at most a day).
inline constexpr NumberSetting loadSeconds{"OMBRIX_AI_LOAD_SECONDS", 120, 1, 24 * 3600};
// OMBRIX_AI_RETRY_PAUSE_MS: the unit of the pauses between download attempts (1000 ms,
// so the pauses are 2, 4, 6 and 8 s; 0 pauses not at all; at most 10 min).
inline constexpr NumberSetting retryPauseMs{"OMBRIX_AI_RETRY_PAUSE_MS", 1000, 0, 10 * 60 * 1000};
// OMBRIX_AI_STALL_SECONDS: a download attempt that receives no byte for this long is
// abandoned so the next attempt resumes (60 s, at most a day).
inline constexpr NumberSetting stallSeconds{"OMBRIX_AI_STALL_SECONDS", 60, 1, 24 * 3600};
// OMBRIX_AI_TICK_MS: the idle watcher's period (5000 ms, at most an hour).
inline constexpr NumberSetting tickMs{"OMBRIX_AI_TICK_MS", 5000, 1, 3600 * 1000};
// OMBRIX_AI_COMPLETION_SECONDS: how long one completion may take before its child counts
// as wedged and is restarted (90 s, at most an hour).
inline constexpr NumberSetting completionSeconds{"OMBRIX_AI_COMPLETION_SECONDS", 90, 1, 3600};
// OMBRIX_AI_MAX_CONNECTIONS: open connections at most (0, the default: as many as the
// process's descriptors leave room for, up to 256).
inline constexpr NumberSetting openConnections{"OMBRIX_AI_MAX_CONNECTIONS", 0, 0, 256};

std::chrono::nanoseconds idleSpan();
// OMBRIX_AI_LLAMA_BIN: the server executable, used unchanged; "" when unset.
std::string llamaBin();
// OMBRIX_AI_LLAMA_URL: the llama.cpp archive address, used unchanged; "" when unset.
std::string llamaURL();
// OMBRIX_AI_MODEL_URL: the one model address to try; "" when unset.
std::string modelURL();

// The web application's site (OMBRIX_AI_APP_HOST, default "quorrel.app"): its bare and
// "www." HTTPS origins are allowed to call the engine.
std::string appHost();
// GitHub's REST API and web hosts, and the model hub, as scheme://host[:port]
// (OMBRIX_AI_GITHUB_API, OMBRIX_AI_GITHUB_WEB, OMBRIX_AI_HUB), so tests can stand in.
std::string githubApiBase();
std::string githubWebBase();
std::string hubBase();
// The hub account that publishes the second copy of the model (OMBRIX_AI_HUB_MIRROR).
std::string hubMirrorAccount();

// Time spans that are long in the product and short in tests (settings above).
std::chrono::milliseconds loadLimit();
std::chrono::milliseconds retryPauseUnit();
std::chrono::seconds stallLimit();
std::chrono::milliseconds idleTick();
std::chrono::milliseconds completionLimit();
size_t connectionCap();

}  // namespace ombrix::config
