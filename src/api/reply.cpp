/*
 * Fills a response with serialized JSON; the error form wraps its text in a map and goes through
 * the same path.
 */
#include "api/reply.h"

namespace ombrix {

void jsonOut(net::ServerResponse& res, int status, const json::Value& value) {
  res.status = status;
  res.contentType = "application/json; charset=utf-8";
  res.body = json::writeJson(value) + "\n";
}

void errorOut(net::ServerResponse& res, int status, const std::string& text) {
  jsonOut(res, status, json::Map{{"error", text}});
}

}  // namespace ombrix
