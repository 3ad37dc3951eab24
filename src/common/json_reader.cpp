#include "common/json_reader.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/json_numbers.h"
#include "common/text.h"

namespace ombrix::json {
namespace {

// Builds a Value from the library's parse events, without recursion: open arrays
// and objects wait on a stack until they close.
class ValueBuilder {
 public:
  explicit ValueBuilder(const std::vector<double>& numbers) : numbers_(numbers) {}

  bool null() { return add(nullptr); }
  bool boolean(bool b) { return add(b); }
  bool number_integer(std::int64_t) { return addNumber(); }
  bool number_unsigned(std::uint64_t) { return addNumber(); }
  bool number_float(double, const std::string&) { return addNumber(); }
  bool string(std::string& s) { return add(std::move(s)); }
  bool binary(std::vector<std::uint8_t>&) { return fail("JSON no válido: datos binarios"); }
  bool start_object(std::size_t) { return open(Record{}); }
  bool key(std::string& k) {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Array{}); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The library quotes the offending token whole, however long it is.
    return fail("JSON no válido: " + text::capText(withoutPrefix(ex.what())));
  }

  Value& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Open {
    Value container;  // an Array or a Record
    std::string key;  // the name of the member whose value comes next
  };

  // The library's messages begin with "[json.exception.parse_error.101] ".
  static std::string_view withoutPrefix(std::string_view what) {
    size_t end = what.find("] ");
    return end == std::string_view::npos ? what : what.substr(end + 2);
  }

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  bool addNumber() {
    if (next_ >= numbers_.size()) return fail("JSON no válido: número inesperado");
    return add(numbers_[next_++]);
  }

  bool add(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Open& top = open_.back();
    if (auto* array = std::get_if<Array>(&top.container.v)) {
      array->push_back(std::move(value));
    } else {
      std::get<Record>(top.container.v).emplace_back(std::move(top.key), std::move(value));
    }
    return true;
  }

  bool open(Value container) {
    if (open_.size() >= maxJsonDepth) return fail("JSON no válido: demasiados niveles anidados");
    open_.push_back(Open{std::move(container), {}});
    return true;
  }

  bool close() {
    Value done = std::move(open_.back().container);
    open_.pop_back();
    return add(std::move(done));
  }

  const std::vector<double>& numbers_;
  size_t next_ = 0;
  std::vector<Open> open_;
  Value root_;
  std::string error_;
};

// The code unit of the escape "\uXXXX" at text[i], or -1 when none is there.
long unicodeEscapeAt(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    char c = text[k];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A browser cuts a string between the two halves of an emoji and sends the half it kept
// as an escape; the library refuses such a text whole. A surrogate escape without its
// partner is therefore rewritten in place as "\ufffd" (same length, so the library's
// error positions stay true), the same U+FFFD that stands in for a broken UTF-8 byte.
void replaceLoneSurrogateEscapes(std::string& text) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      inString = !inString;
    } else if (inString && text[i] == '\\') {
      long unit = unicodeEscapeAt(text, i);
      if (isHighSurrogate(unit) && isLowSurrogate(unicodeEscapeAt(text, i + 6))) {
        i += 11;  // a whole pair
      } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        text.replace(i, 6, "\\ufffd");
        i += 5;
      } else {
        ++i;  // the escaped character can be no quote that ends the string
      }
    }
  }
}

}  // namespace

Result<Value> readJson(std::string_view text, Trailing trailing) {
  ScannedNumbers scanned = scanNumbers(text);
  replaceLoneSurrogateEscapes(scanned.text);
  ValueBuilder builder(scanned.values);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(scanned.text.begin(), scanned.text.end(), &builder,
                                   nlohmann::json::input_format_t::json, trailing == Trailing::reject);
  } catch (const std::exception& ex) {
    return Error{"JSON no válido: " + text::capText(ex.what())};
  }
  if (!ok) return Error{builder.error().empty() ? "JSON no válido" : builder.error()};
  return std::move(builder.root());
}

Value toMap(Value value) {
  if (auto* record = std::get_if<Record>(&value.v)) {
    Map map;
    for (auto& [name, member] : *record) map.insert_or_assign(std::move(name), toMap(std::move(member)));
    return map;
  }
  if (auto* array = std::get_if<Array>(&value.v)) {
    for (auto& item : *array) item = toMap(std::move(item));
  }
  return value;
}

bool namesField(std::string_view name, std::string_view field) {
  return name == field || text::equalFoldASCII(name, field);
}

bool allFinite(const Value& value) {
  if (const double* d = std::get_if<double>(&value.v)) return std::isfinite(*d);
  if (const auto* array = std::get_if<Array>(&value.v)) {
    for (const auto& item : *array) {
      if (!allFinite(item)) return false;
    }
  }
  if (const auto* record = std::get_if<Record>(&value.v)) {
    for (const auto& member : *record) {
      if (!allFinite(member.second)) return false;
    }
  }
  if (const auto* map = std::get_if<Map>(&value.v)) {
    for (const auto& member : *map) {
      if (!allFinite(member.second)) return false;
    }
  }
  return true;
}

}  // namespace ombrix::json
