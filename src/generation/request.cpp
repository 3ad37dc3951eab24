#include "generation/request.h"

#include "common/json_reader.h"
#include "common/utf8.h"

namespace ombrix::generation {
namespace {

enum class Field { none, mode, prompt, context };

// The field a member fills. The three names differ regardless of case, so trying exact
// matches first would change nothing.
Field fieldNamed(std::string_view name) {
  if (json::namesField(name, "mode")) return Field::mode;
  if (json::namesField(name, "prompt")) return Field::prompt;
  if (json::namesField(name, "context")) return Field::context;
  return Field::none;
}

// A text field takes a string; null leaves it unchanged; anything else is refused.
Status setText(std::string& field, json::Value& value) {
  if (value.isNull()) return {};
  auto* s = std::get_if<std::string>(&value.v);
  if (!s) return Error{"petición no válida"};
  field = std::move(*s);
  return {};
}

Status setField(GenerateRequest& req, Field field, json::Value& value) {
  switch (field) {
    case Field::mode: return setText(req.mode, value);
    case Field::prompt: return setText(req.prompt, value);
    case Field::context:
      if (!json::allFinite(value)) return Error{"petición no válida"};
      req.context = json::toMap(std::move(value));
      return {};
    case Field::none: return {};
  }
  return {};
}

}  // namespace

Result<GenerateRequest> decodeGenerateRequest(std::string_view body) {
  auto decoded = json::readJson(utf8::sanitize(body), json::Trailing::ignore);
  if (decoded.failed()) return decoded.error();
  GenerateRequest req;
  json::Value& top = decoded.value();
  if (top.isNull()) return req;
  auto* members = std::get_if<json::Record>(&top.v);
  if (!members) return Error{"petición no válida"};
  for (auto& [name, value] : *members) {
    Status set = setField(req, fieldNamed(name), value);
    if (set.failed()) return set.error();
  }
  return req;
}

}  // namespace ombrix::generation
