// The /generate body decoder against a reference built on the JSON library's own parser:
// any body either fails cleanly or decodes to exactly what the reference reads, and the
// context it keeps writes and reads back unchanged.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/json_reader.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/utf8_reference.h"
#include "generation/request.h"

namespace {

using nlohmann::json;
using ombrix::fuzz::check;
using ombrix::fuzz::replacedLoneSurrogates;
using ombrix::fuzz::replacedUtf8;
namespace gen = ombrix::generation;
namespace ej = ombrix::json;

bool isJsonNumber(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// The library's parser refuses any number too large for a double, the decoder only one
// in "context". Such numbers are replaced by 0 so the library reads on; `overflowed`
// gets their places among the text's numbers, in order, and the reference puts
// infinity back there.
std::string withoutOverflow(std::string_view text, std::set<size_t>& overflowed) {
  std::string out;
  size_t index = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (inString || c == '"') {
      bool escape = inString && c == '\\' && i + 1 < text.size();
      out.append(text.substr(i, escape ? 2 : 1));
      if (c == '"') inString = !inString;
      i += escape ? 2 : 1;
      continue;
    }
    if (c != '-' && !(c >= '0' && c <= '9')) {
      out += c;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) ++end;
    std::string token(text.substr(i, end - i));
    bool overflow = isJsonNumber(token) && !std::isfinite(std::strtod(token.c_str(), nullptr));
    if (overflow) overflowed.insert(index);
    out += overflow ? "0" : token;
    ++index;
    i = end;
  }
  return out;
}

// Reads the first JSON value with the library's parser: the top object's members in
// written order with duplicates kept (the decoder lets the last matching one win), every
// value below them as the library's own tree (last duplicate wins, names in byte order).
struct ReferenceSax {
  bool topIsObject = false;
  std::vector<std::pair<std::string, json>> members;
  json root;
  std::vector<json> open;
  std::vector<std::string> keys;
  size_t deepest = 0;
  std::set<size_t> overflowed;  // places among the numbers that stand for infinity
  size_t numbers = 0;

  bool number(json v) {
    if (overflowed.count(numbers++)) v = std::numeric_limits<double>::infinity();
    return add(std::move(v));
  }

  bool add(json v) {
    if (open.empty()) {
      root = std::move(v);
    } else if (open.size() == 1 && topIsObject) {
      members.emplace_back(keys.back(), std::move(v));
    } else if (open.back().is_array()) {
      open.back().push_back(std::move(v));
    } else {
      open.back()[keys.back()] = std::move(v);
    }
    return true;
  }
  bool enter(json container) {
    if (open.empty()) topIsObject = container.is_object();
    open.push_back(std::move(container));
    keys.emplace_back();
    deepest = std::max(deepest, open.size());
    return true;
  }
  bool leave() {
    json done = std::move(open.back());
    open.pop_back();
    keys.pop_back();
    return add(std::move(done));
  }
  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(json::number_integer_t v) { return number(v); }
  bool number_unsigned(json::number_unsigned_t v) { return number(v); }
  bool number_float(json::number_float_t v, const std::string&) { return number(v); }
  bool string(std::string& v) { return add(v); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return enter(json::object()); }
  bool key(std::string& k) {
    keys.back() = k;
    return true;
  }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) { return enter(json::array()); }
  bool end_array() { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

bool finite(const json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (!v.is_structured()) return true;  // a scalar iterates over itself
  for (const auto& item : v)
    if (!finite(item)) return false;
  return true;
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Expected {
  bool ok = false;
  std::string mode, prompt;
  json context;  // null when absent
};

// A text member takes a string and leaves the field as it was on null; anything else fails.
bool takeText(std::string& field, const json& v) {
  if (v.is_string()) field = v.get<std::string>();
  return v.is_string() || v.is_null();
}

Expected reference(std::string_view body) {
  Expected want;
  ReferenceSax sax;
  std::string text = withoutOverflow(replacedLoneSurrogates(replacedUtf8(body)), sax.overflowed);
  if (!json::sax_parse(text, &sax, json::input_format_t::json, false)) return want;
  if (sax.deepest > ej::maxJsonDepth) return want;
  if (!sax.topIsObject) {
    want.ok = sax.root.is_null();
    return want;
  }
  for (const auto& [name, value] : sax.members) {
    std::string field = lowerAscii(name);
    if (field == "mode" && !takeText(want.mode, value)) return want;
    if (field == "prompt" && !takeText(want.prompt, value)) return want;
    if (field == "context") {
      if (!finite(value)) return want;
      want.context = value;
    }
  }
  want.ok = true;
  return want;
}

void compare(const ej::Value& got, const json& want) {
  if (want.is_null()) {
    check(got.isNull(), "null decodes as null");
  } else if (want.is_boolean()) {
    auto* b = std::get_if<bool>(&got.v);
    check(b && *b == want.get<bool>(), "a boolean decodes unchanged");
  } else if (want.is_number()) {
    auto* d = std::get_if<double>(&got.v);
    check(d != nullptr, "a number decodes as a double");
    bool same = want.is_number_float()
                    ? std::bit_cast<std::uint64_t>(*d) == std::bit_cast<std::uint64_t>(want.get<double>())
                    : *d == want.get<double>();
    check(same, "a number decodes to the double its text names", want.dump());
  } else if (want.is_string()) {
    auto* s = std::get_if<std::string>(&got.v);
    check(s && *s == want.get<std::string>(), "a string decodes unchanged");
  } else if (want.is_array()) {
    auto* a = std::get_if<ej::Array>(&got.v);
    check(a && a->size() == want.size(), "an array keeps every item");
    for (size_t k = 0; k < a->size(); ++k) compare((*a)[k], want[k]);
  } else {
    auto* m = std::get_if<ej::Map>(&got.v);
    check(m && m->size() == want.size(), "an object keeps one member per name, as a map");
    for (const auto& [name, member] : *m) {
      auto it = want.find(name);
      check(it != want.end(), "an object keeps its member names", name);
      compare(member, *it);
    }
  }
}

// What the engine writes of the context reads back through the engine's reader unchanged.
void checkRoundTrip(const ej::Value& context) {
  std::string text = ej::writeJson(context);
  auto back = ej::readJson(text, ej::Trailing::reject);
  check(back.succeeded(), "the written context reads back", text);
  check(ej::writeJson(ej::toMap(back.value())) == text, "the written context reads back unchanged", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  Expected want = reference(body);
  auto got = gen::decodeGenerateRequest(body);
  check(got.succeeded() == want.ok,
        want.ok ? "a body the reference reads decodes" : "a body the reference refuses fails",
        got.succeeded() ? "" : got.text());
  if (!want.ok) {
    check(!got.text().empty(), "a failure says what is wrong");
    return 0;
  }
  const gen::GenerateRequest& req = got.value();
  check(req.mode == want.mode, "mode decodes to the last matching text", req.mode);
  check(req.prompt == want.prompt, "prompt decodes to the last matching text", req.prompt);
  compare(req.context, want.context);
  checkRoundTrip(req.context);
  return 0;
}
