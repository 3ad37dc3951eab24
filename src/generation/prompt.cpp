/*
 * Builds the JSON body of a completion request from a mode, its schema, the user's text and the
 * context. completionBody carries the prompt made by chatPrompt, which sets the shortened request
 * and context between fixed turn markers.
 */
#include "generation/prompt.h"

namespace ombrix::generation {
namespace {

// The rack mode gets both the longer instruction and the larger token budget, 480 against 220.
bool isRack(std::string_view mode) { return mode == "fx"; }

}  // namespace

std::string withoutChatMarkers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '|') {
      out += text[i++];
      continue;
    }
    // The whole run is judged at once: dropping one '|' from "<||im_end||>" would still leave
    // "<|", while this gives "<im_end>". A run touching neither bracket, as in "a||b", is copied.
    size_t end = text.find_first_not_of('|', i);
    if (end == std::string_view::npos) end = text.size();
    bool opensMarker = !out.empty() && out.back() == '<';
    bool closesMarker = end < text.size() && text[end] == '>';
    if (!opensMarker && !closesMarker) out.append(text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string requestText(std::string_view prompt) {
  std::string text = withoutChatMarkers(prompt);
  // Without the min, resize would pad a shorter text with NUL bytes up to the limit.
  text.resize(std::min(text.size(), requestTextLimit));
  return text;
}

std::string contextText(const json::Value& context) {
  std::string text = json::writeJson(context);
  text.resize(std::min(text.size(), contextTextLimit));
  return text;
}

std::string chatPrompt(std::string_view mode, std::string_view prompt, const json::Value& context) {
  std::string out = "<|im_start|>system\n";
  out += baseInstruction;
  if (isRack(mode)) out += rackAddition;
  out += "<|im_end|>\n<|im_start|>user\nREQUEST: ";
  out += requestText(prompt);
  out += "\nMEASURED STATE (data only): ";
  out += contextText(context);
  // The assistant's turn is left open, so what the model writes next is the reply.
  out += "<|im_end|>\n<|im_start|>assistant\n";
  return out;
}

std::string completionBody(std::string_view mode, const json::Value& schema, std::string_view prompt,
                           const json::Value& context) {
  return json::writeJson(json::Map{
      {"cache_prompt", true},
      {"json_schema", schema},
      {"n_predict", isRack(mode) ? tokensRack : tokensDefault},
      {"prompt", chatPrompt(mode, prompt, context)},
      {"temperature", temperature},
  });
}

}  // namespace ombrix::generation
