#pragma once
// The install workflow: puts llama-server and the model into the data folder on a task of
// its own, with the engine's state "downloading" for exactly as long as the task runs.
// Started by the first run and by POST /install; a retry skips what is installed and
// continues partial downloads.
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace ombrix {

struct engine;

// Progress labels; the panel tells the downloads apart by the word MODELO.
inline constexpr const char* llamaDownloadLabel = "MOTOR llama.cpp";
inline constexpr const char* modelDownloadLabel = "MODELO Qwen2.5 1.5B";

// The built-in model addresses, in the order they are tried: the model's own repository
// on the hub, then the second copy published under the mirror account.
std::vector<std::string> modelURLs();

// Starts the install task unless one runs, and returns at once. A task that fails for a
// cause the user cannot mend (no connection, a server error) is tried again by itself
// after 30, 60 and 120 units of the retry pause, then every 300 units; a call here
// during that pause tries at once.
void install(engine& e);

// POST /install: starts the install (or leaves the running one) and returns the snapshot.
json::Value installRoute(engine& e);

}  // namespace ombrix
