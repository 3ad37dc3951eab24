#include "generation/prompt.h"

namespace ombrix::generation {
namespace {

bool isRack(std::string_view mode) { return mode == "fx"; }

}  // namespace

std::string requestText(std::string_view prompt) { return std::string(prompt.substr(0, requestTextLimit)); }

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
