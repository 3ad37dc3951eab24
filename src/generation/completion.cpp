#include "generation/completion.h"

#include "common/json_reader.h"
#include "common/utf8.h"
#include "net/http_client.h"

namespace ombrix::generation {
namespace {

const char* const replyLabel = "respuesta de llama-server";

}  // namespace

Result<std::string> decodeCompletionReply(std::string_view body) {
  auto decoded = json::readJson(utf8::sanitize(body), json::Trailing::ignore);
  if (decoded.failed()) return wrap(replyLabel, decoded.error());
  json::Value& top = decoded.value();
  std::string content;
  if (top.isNull()) return content;
  auto* members = std::get_if<json::Record>(&top.v);
  if (!members) return Error{std::string(replyLabel) + ": no es un objeto JSON"};
  for (auto& [name, value] : *members) {
    if (!json::namesField(name, "content") || value.isNull()) continue;
    auto* text = std::get_if<std::string>(&value.v);
    if (!text) return Error{std::string(replyLabel) + ": \"content\" no es un texto"};
    content = std::move(*text);
  }
  return content;
}

Result<std::string> complete(const std::string& body, const CompletionTarget& target,
                             const std::function<bool()>& cancelled) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = target.url;
  req.headers = {{"Content-Type", "application/json"}};
  if (!target.apiKey.empty()) req.headers.emplace_back("Authorization", "Bearer " + target.apiKey);
  req.body = body;
  req.timeout = target.limit;
  req.direct = true;
  req.followRedirects = false;
  req.readLimit = completionReadLimit;
  req.cancelled = cancelled;
  auto reply = net::send(req);
  if (reply.failed()) return reply.error();
  return decodeCompletionReply(reply.value().body);
}

}  // namespace ombrix::generation
