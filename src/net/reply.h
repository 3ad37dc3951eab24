#pragma once
// The one way a JSON reply is written: the routes' replies and the server's own failures
// come out in the same form.
#include <string>

#include "common/json.h"
#include "net/http_server.h"

namespace ombrix::net {

// Writes a JSON reply: the status, Content-Type "application/json; charset=utf-8", and
// the value in the engine's JSON form followed by one line feed.
void jsonOut(ServerResponse& res, int status, const json::Value& value);

// {"error": text} with the given status, the text capped (text::capText): an error may
// quote what a client or the child sent, of any size.
void errorOut(ServerResponse& res, int status, const std::string& text);

}  // namespace ombrix::net
