/*
 * Parses a reply, walks it beside its schema to pull numbers into range, and writes it out again
 * as JSON. keepWithinBounds hands the decoded value to bound, which recurses through objects and
 * lists and ends in clamp at each number. The lookups on the schema's side give null for what it
 * lacks, which stops the walk there. The reply is changed in place; the schema is only read.
 */
#include "generation/reply_bounds.h"

#include <algorithm>

#include "common/json_reader.h"

namespace ombrix::generation {
namespace {

const json::Value* member(const json::Value& schema, const std::string& name) {
  const auto* map = std::get_if<json::Map>(&schema.v);
  if (!map) return nullptr;
  auto it = map->find(name);
  return it == map->end() ? nullptr : &it->second;
}

// A bound counts only when it is held as a double; any other kind reads as no bound.
const double* numberAt(const json::Value& schema, const std::string& name) {
  const json::Value* v = member(schema, name);
  return v ? std::get_if<double>(&v->v) : nullptr;
}

// With bounds -12 and -2, a value of 2 becomes -2 and -40 becomes -12. A missing bound leaves that
// side open.
void clamp(double& value, const json::Value& schema) {
  const double* minimum = numberAt(schema, "minimum");
  const double* maximum = numberAt(schema, "maximum");
  if (minimum && value < *minimum) value = *minimum;  // -inf included
  if (maximum && value > *maximum) value = *maximum;  // +inf included
}

// Walks the value beside its schema: object members through "properties", list items
// through "items", numbers against "minimum" and "maximum". What the schema does not
// describe is left as it is.
void bound(json::Value& value, const json::Value& schema) {
  if (auto* d = std::get_if<double>(&value.v)) return clamp(*d, schema);
  if (auto* members = std::get_if<json::Record>(&value.v)) {
    const json::Value* properties = member(schema, "properties");
    if (!properties) return;
    for (auto& [name, field] : *members) {
      // A field the schema does not list is kept, not removed.
      if (const json::Value* fieldSchema = member(*properties, name)) bound(field, *fieldSchema);
    }
    return;
  }
  if (auto* items = std::get_if<json::Array>(&value.v)) {
    const json::Value* itemSchema = member(schema, "items");
    if (!itemSchema) return;
    for (auto& item : *items) bound(item, *itemSchema);
  }
}

}  // namespace

std::string keepWithinBounds(std::string_view text, const json::Value& schema) {
  auto decoded = json::readJson(text, json::Trailing::reject);
  if (decoded.failed()) return std::string(text);
  json::Value& value = decoded.value();
  bound(value, schema);
  // Checked after bounding, because an infinity with a bound on its side is finite by now;
  // checking earlier would return such a reply with none of its numbers corrected.
  if (!json::allFinite(value)) return std::string(text);
  return json::writeJson(json::toMap(std::move(value)));
}

}  // namespace ombrix::generation
