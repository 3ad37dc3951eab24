/*
 * Runs one HTTP exchange with the model child and sorts the outcome into a text or an error with
 * its fault. complete() builds the request, sends it and chooses by status: a 200 body goes to
 * decodeCompletionReply, while any status but 200 and 401 goes to childErrorReply, which digs the
 * message out through childMessage. Both body readers turn the bytes into valid UTF-8 before
 * parsing and ignore what follows the first JSON value. No state is kept between calls.
 */
#include "generation/completion.h"

#include "common/json_reader.h"
#include "common/text.h"
#include "common/utf8.h"
#include "net/http_client.h"

namespace ombrix::generation {
namespace {

using Clock = std::chrono::steady_clock;

const char* const replyLabel = "respuesta de llama-server";
constexpr std::string_view childErrorLead = "el motor de IA devolvió un error";

// The member `name` of a record (any case, the last one counts); null when absent.
const json::Value* member(const json::Record& record, std::string_view name) {
  const json::Value* found = nullptr;
  for (const auto& [key, value] : record) {
    if (json::namesField(key, name)) found = &value;
  }
  return found;
}

// llama-server's error body is {"error":{"code":N,"message":"…","type":"…"}}; a bare
// {"error":"…"} is taken too. "" when the body carries neither.
std::string childMessage(std::string_view body) {
  auto decoded = json::readJson(utf8::sanitize(body), json::Trailing::ignore);
  if (decoded.failed()) return "";
  const auto* top = std::get_if<json::Record>(&decoded.value().v);
  const json::Value* error = top ? member(*top, "error") : nullptr;
  if (!error) return "";
  if (const auto* text = std::get_if<std::string>(&error->v)) return *text;
  const auto* inner = std::get_if<json::Record>(&error->v);
  const json::Value* message = inner ? member(*inner, "message") : nullptr;
  const auto* text = message ? std::get_if<std::string>(&message->v) : nullptr;
  return text ? *text : "";
}

}  // namespace

Result<std::string> decodeCompletionReply(std::string_view body) {
  auto decoded = json::readJson(utf8::sanitize(body), json::Trailing::ignore);
  if (decoded.failed()) return wrap(replyLabel, decoded.error());
  json::Value& top = decoded.value();
  std::string content;
  // A bare null counts as a reply without "content", like {}: success with an empty text.
  if (top.isNull()) return content;
  auto* members = std::get_if<json::Record>(&top.v);
  if (!members) return Error{std::string(replyLabel) + ": no es un objeto JSON"};
  for (auto& [name, value] : *members) {
    // Skipping null keeps what an earlier duplicate set: {"content":"a","content":null} gives "a".
    if (!json::namesField(name, "content") || value.isNull()) continue;
    auto* text = std::get_if<std::string>(&value.v);
    if (!text) return Error{std::string(replyLabel) + ": \"content\" no es un texto"};
    content = std::move(*text);
  }
  return content;
}

Error childErrorReply(long status, std::string_view body) {
  // Trimmed before the empty test, so a message of white space alone counts as none and the status
  // is shown instead.
  std::string message(text::trimSpace(childMessage(body)));
  if (message.empty()) return Error{std::string(childErrorLead) + " (HTTP " + std::to_string(status) + ")"};
  // The message is the child's, of any length: the sentence around it stays whole.
  std::string lead = std::string(childErrorLead) + ": ";
  // The subtraction is unsigned: errorTextLimit has to stay larger than the lead, or the cap would
  // wrap round to a huge number.
  return Error{lead + text::capText(message, text::errorTextLimit - lead.size())};
}

CompletionOutcome complete(const std::string& body, const CompletionTarget& target,
                           const std::function<bool()>& cancelled) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = target.url;
  req.headers = {{"Content-Type", "application/json"}};
  if (!target.apiKey.empty()) req.headers.emplace_back("Authorization", "Bearer " + target.apiKey);
  req.body = body;
  req.timeout = target.limit;
  req.direct = true;
  // A redirect is taken as the child's answer, so a 3xx ends as childError below.
  req.followRedirects = false;
  req.readLimit = completionReadLimit;
  req.cancelled = cancelled;
  // A steady clock, so a change of the system time cannot make a cut connection pass for a
  // timeout.
  auto began = Clock::now();
  auto reply = net::send(req);
  if (reply.failed()) {
    // The limit bounds the whole exchange, so an exchange that lasted it was cut by it.
    if (Clock::now() - began >= target.limit) return {Error{completionTimedOut}, CompletionFault::timedOut};
    // A cancelled exchange comes through here too; generate recognises it by its own abandoned
    // flag, not by this fault.
    return {reply.error(), CompletionFault::exchange};
  }
  const net::HttpResponse& got = reply.value();
  // Tested ahead of the general branch because generate restarts the child for keyRefused but not
  // for childError.
  if (got.status == 401) return {Error{completionKeyRefused}, CompletionFault::keyRefused};
  if (got.status != 200) return {childErrorReply(got.status, got.body), CompletionFault::childError};
  auto content = decodeCompletionReply(got.body);
  if (content.failed()) return {content, CompletionFault::unreadable};
  return {content, CompletionFault::none};
}

}  // namespace ombrix::generation
