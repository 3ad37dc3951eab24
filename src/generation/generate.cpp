#include "generation/generate.h"

#include <chrono>

#include "generation/prompt.h"
#include "generation/reply_bounds.h"
#include "generation/schemas.h"

namespace ombrix::generation {
namespace {

// Tells the idle watcher the model is in use.
void markUse(engine& e) { e.child.markUse(std::chrono::steady_clock::now()); }

}  // namespace

Result<std::string> generate(engine& e, const GenerateRequest& req, const ChildServer& child) {
  const json::Value* schema = schemaFor(req.mode);
  if (!schema) return Error{"modo no válido"};
  MutexLock generation(e.child.genLock);
  // Marked before the launch, so a model that loads slowly still counts as just used.
  markUse(e);
  if (Status started = child.start(e); started.failed()) return started.error();
  std::string body = completionBody(req.mode, *schema, req.prompt, req.context);
  CompletionTarget target = child.completion;
  target.apiKey = e.child.key();
  auto content = complete(body, target);
  if (content.failed()) {
    if (child.afterFailure) child.afterFailure(e);
    return content.error();
  }
  markUse(e);
  return keepWithinBounds(content.value(), *schema);
}

GenerateAnswer answerGenerate(engine& e, const std::string& body, const ChildServer& child) {
  auto req = decodeGenerateRequest(body);
  if (req.failed()) return GenerateAnswer{req.error(), GenerateFailure::unreadableRequest};
  return GenerateAnswer{generate(e, req.value(), child), GenerateFailure::notGenerated};
}

}  // namespace ombrix::generation
