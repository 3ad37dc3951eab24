#include "generation/generate.h"

#include <chrono>
#include <optional>

#include "generation/prompt.h"
#include "generation/reply_bounds.h"
#include "generation/schemas.h"
#include "shell/activity_log.h"

namespace ombrix::generation {
namespace {

// Tells the idle watcher the model is in use.
void markUse(engine& e) { e.child.markUse(std::chrono::steady_clock::now()); }

// What a failed exchange tells the user, leaving the child as the next generation needs
// it: an unload kills the child under the exchange, which then reads as a cut connection
// but is no network fault; a child that never finished or refuses its own key stays
// useless, so a new one takes its place.
Error failedExchange(engine& e, const ChildServer& child, const platform::Child& used, const CompletionOutcome& reply) {
  if (e.child.unloaded(used)) return Error{"el modelo se liberó de la memoria durante la generación"};
  if (reply.fault == CompletionFault::timedOut || reply.fault == CompletionFault::keyRefused) {
    if (child.restart) child.restart(e, used, reply.content.text());
    return Error{reply.content.text() + "; se reinicia, vuelve a intentarlo"};
  }
  if (child.afterFailure) child.afterFailure(e);
  return reply.content.error();
}

Error cancelled() {
  logf("  · %s", cancelledText);
  return Error{cancelledText};
}

}  // namespace

Result<std::string> generate(engine& e, const GenerateRequest& req, const ChildServer& child,
                             const ClientGone& gone) {
  const json::Value* schema = schemaFor(req.mode);
  if (!schema) return Error{"modo no válido"};
  // Remembers a departure once seen, so the failure it causes is told apart from others.
  bool abandoned = false;
  auto clientLeft = [&] { return abandoned = abandoned || (gone && gone()); };
  MutexLock generation(e.child.genLock);
  if (clientLeft()) return cancelled();
  // Marked before the launch, so a model that loads slowly still counts as just used.
  markUse(e);
  if (Status started = child.start(e); started.failed()) return started.error();
  if (clientLeft()) return cancelled();
  std::string body = completionBody(req.mode, *schema, req.prompt, req.context);
  CompletionTarget target = child.completion;
  target.apiKey = e.child.key();
  platform::Child used = e.child.current();
  e.generations.begin(std::chrono::steady_clock::now());
  CompletionOutcome reply = complete(body, target, clientLeft);
  e.generations.end(std::chrono::steady_clock::now(), !reply.content.failed());
  // An exchange we abandoned says nothing about the child, which stays as it was.
  if (reply.content.failed() && abandoned) return cancelled();
  if (reply.content.failed()) return failedExchange(e, child, used, reply);
  markUse(e);
  return keepWithinBounds(reply.content.value(), *schema);
}

GenerateAnswer answerGenerate(engine& e, const std::string& body, const ChildServer& child, WaitingLine* line,
                              const ClientGone& gone) {
  auto req = decodeGenerateRequest(body);
  if (req.failed()) return GenerateAnswer{req.error(), GenerateFailure::unreadableRequest};
  std::optional<WaitingLine::Place> place;
  if (line) {
    place.emplace(line->enter());
    if (!*place) return GenerateAnswer{Error{lineFullText}, GenerateFailure::notGenerated};
  }
  return GenerateAnswer{generate(e, req.value(), child, gone), GenerateFailure::notGenerated};
}

}  // namespace ombrix::generation
