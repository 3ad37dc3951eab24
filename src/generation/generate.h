#pragma once
// POST /generate: one completion of the llama-server child, shaped by the mode's schema.
// Generations run one at a time, from loading the model to the end of the reply.
#include <functional>
#include <string>

#include "common/error.h"
#include "generation/generate_answer.h"
#include "generation/completion.h"
#include "generation/request.h"
#include "generation/waiting_line.h"
#include "shell/engine.h"

namespace ombrix::generation {

// The child server as generate sees it: a way to have it running, and its address.
struct ChildServer {
  std::function<Status(engine&)> start;  // launches and waits for the child unless one runs;
                                         // called holding e.child.genLock
  CompletionTarget completion;
  // Called after a failed exchange that leaves the child in place, before genLock is let
  // go; may be empty.
  std::function<void(engine&)> afterFailure;
  // Ends the child a generation used (the slot's child when the exchange began; null when
  // none was held) after a failure only a new child mends, giving why; may be empty.
  std::function<void(engine&, const platform::Child&, const std::string& why)> restart;
};

// The engine's own child: supervisor's start() and the record's child port. A model that
// a failed load found damaged (and removed) is installed again at once.
ChildServer engineChild(const engine& record);

// Whether the client that asked for a generation has gone; may be empty (never).
using ClientGone = std::function<bool()>;

// The error, and the log line, of a generation dropped because its client went.
inline constexpr const char* cancelledText = "generación cancelada: el cliente se fue";

// Selects the mode's schema (failing with "modo no válido" before anything is taken),
// then, holding genLock throughout: marks the engine used, has the child started, sends
// the prompt and returns the generated text with its numbers kept inside the schema's
// bounds. Marks the engine used again after a readable reply. Errors carry the user's
// text: the start failure, or the exchange's (complete()), except that a child unloaded
// under the exchange is told as such, and a child that timed out or refused its key is
// restarted and the text says so.
//
// A generation whose client has gone is dropped once it holds genLock (a wait for the
// lock cannot be cut short) and again once the child is up, before anything is sent;
// while the child works, the exchange is abandoned as soon as the client goes. Either way
// it fails with cancelledText, which is also logged.
Result<std::string> generate(engine& e, const GenerateRequest& req, const ChildServer& child,
                             const ClientGone& gone = {});

// The route's work: decodes the body (failing as unreadableRequest when it cannot be),
// takes a place in `line` when one is given (failing as notGenerated with lineFullText
// at once when it is full), then generates (failing as notGenerated with generate's
// error).
GenerateAnswer answerGenerate(engine& e, const std::string& body, const ChildServer& child,
                              WaitingLine* line = nullptr, const ClientGone& gone = {});

}  // namespace ombrix::generation
