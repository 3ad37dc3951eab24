#pragma once
// The engine's own JSON values and the one writer that turns them into bytes.
// Every byte of JSON the engine emits goes through writeJson, so the form is the same
// everywhere: compact; map members in byte order of their keys, record members in field
// order; HTML-safe string escapes; shortest round-trip numbers.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ombrix::json {

struct Value;
using Array = std::vector<Value>;
using Map = std::map<std::string, Value>;                   // written in byte order of keys
using Record = std::vector<std::pair<std::string, Value>>;  // written in the order given

struct Value {
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Map, Record> v;

  Value() : v(nullptr) {}
  Value(std::nullptr_t) : v(nullptr) {}
  Value(bool b) : v(b) {}
  Value(int n) : v(static_cast<std::int64_t>(n)) {}
  Value(std::int64_t n) : v(n) {}
  Value(double d) : v(d) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Map m) : v(std::move(m)) {}
  Value(Record r) : v(std::move(r)) {}

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(v); }
};

// Compact JSON text of a value, without a trailing line feed.
std::string writeJson(const Value& value);

// The pieces, for callers that assemble JSON around prepared text.
void appendString(std::string& out, std::string_view s);
void appendNumber(std::string& out, double d);
void appendValue(std::string& out, const Value& value);

}  // namespace ombrix::json
