#pragma once
#include "common/json.h"
#include "net/http_server.h"

namespace ombrix {

// Writes a JSON reply: the status, Content-Type "application/json; charset=utf-8", and
// the value in the engine's JSON form followed by one line feed.
void jsonOut(net::ServerResponse& res, int status, const json::Value& value);

// {"error": text} with the given status.
void errorOut(net::ServerResponse& res, int status, const std::string& text);

}  // namespace ombrix
