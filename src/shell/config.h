#pragma once
// Every environment variable the engine reads is read here, one accessor each, with its
// default beside it. Accessors read the environment on every call, so a value set
// between two installs is honoured by the second.
#include <chrono>
#include <string>
#include <vector>

namespace ombrix::config {

// OMBRIX_AI_DIR: the data folder, used unchanged; "" when unset.
std::string dataDir();
// OMBRIX_AI_IDLE_SECONDS: a base-10 integer above 0; 300 s otherwise.
std::chrono::nanoseconds idleSpan();
// Parses an idle-seconds value; 300 s for anything that is not an integer above 0.
std::chrono::nanoseconds parseIdleSeconds(const std::string& value);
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

// Time spans that are long in the product and short in tests.
// OMBRIX_AI_LOAD_SECONDS: how long a model may take to load (120 s).
std::chrono::milliseconds loadLimit();
// OMBRIX_AI_RETRY_PAUSE_MS: the unit of the pauses between download attempts (1000 ms,
// so the pauses are 2, 4, 6 and 8 s).
std::chrono::milliseconds retryPauseUnit();
// OMBRIX_AI_STALL_SECONDS: a download attempt that receives no byte for this long is
// abandoned so the next attempt resumes (60 s).
std::chrono::seconds stallLimit();
// OMBRIX_AI_TICK_MS: the idle watcher's period (5000 ms).
std::chrono::milliseconds idleTick();
// OMBRIX_AI_COMPLETION_SECONDS: how long one completion may take before its child counts
// as wedged and is restarted (90 s).
std::chrono::milliseconds completionLimit();

}  // namespace ombrix::config
