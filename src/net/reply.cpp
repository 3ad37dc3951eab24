/*
 * Turns a JSON value into a reply by replacing the response's status, content type and body,
 * leaving headers already set; errors take the same path.
 */
#include "net/reply.h"

#include "common/text.h"

namespace ombrix::net {

void jsonOut(ServerResponse& res, int status, const json::Value& value) {
  res.status = status;
  res.contentType = "application/json; charset=utf-8";
  res.body = json::writeJson(value) + "\n";
}

void errorOut(ServerResponse& res, int status, const std::string& text) {
  jsonOut(res, status, json::Map{{"error", text::capText(text)}});
}

}  // namespace ombrix::net
