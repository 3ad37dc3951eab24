// The JSON writer against an independent strict parser and against the engine's own
// reader: whatever value the engine builds, writeJson's text parses back to the same
// value, and it stays safe to embed in a page.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/json_reader.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/utf8_reference.h"

namespace {

using ombrix::fuzz::ByteReader;
using ombrix::fuzz::check;
using ombrix::fuzz::fail;
using ombrix::fuzz::replacedUtf8;
namespace json = ombrix::json;

// Bounds the recursion of Builder and of every comparison that walks the value. The root has depth
// 0, so a container can sit at depth 23 at the deepest; its children at depth 24 are leaves.
constexpr int kMaxDepth = 24;
// A soft limit on the whole tree. Containers already begun when it is reached still fill their
// remaining slots, but with leaves only, so the count can end somewhat above 4000.
constexpr int kMaxNodes = 4000;

// ---- Building a value from the fuzzer's bytes ----------------------------------------

struct Builder {
  ByteReader in;
  int nodes = 0;

  // One byte picks the kind, so 13 gives 13 % 8 = 5, an array. Dry input reads as zeros, which
  // means null here and a count of 0 in a container, so building ends soon after the bytes do.
  json::Value value(int depth) {
    ++nodes;
    int kind = in.byte() % 8;
    // Containers give way to leaves once the value is deep or large enough.
    if (kind >= 5 && (depth >= kMaxDepth || nodes >= kMaxNodes)) kind = 4;
    switch (kind) {
      case 0: return nullptr;
      case 1: return in.byte() % 2 == 1;
      // All 64 bits are used, negatives included: eight 0xff bytes become -1.
      case 2: return static_cast<std::int64_t>(in.bits64());
      case 3: return std::bit_cast<double>(in.bits64());  // NaN, infinities, -0, subnormals
      // The bytes are raw and need not be valid UTF-8, which is why the comparisons put the
      // expected text through replacedUtf8.
      case 4: return in.text(64);
      case 5: return array(depth);
      case 6: return map(depth);
      default: return record(depth);
    }
  }
  json::Array array(int depth) {
    // Parentheses make this a count of empty items, not a list with one item: byte 8 gives 8 % 6 =
    // 2 items to fill.
    json::Array a(in.byte() % 6);
    for (auto& item : a) item = value(depth + 1);
    return a;
  }
  json::Map map(int depth) {
    json::Map m;
    for (int n = in.byte() % 6; n > 0; --n) {
      std::string key = in.text(16);
      // A repeated key replaces the earlier value, so the map may end with fewer members than the
      // count read.
      m[key] = value(depth + 1);
    }
    return m;
  }
  json::Record record(int depth) {
    json::Record r;  // duplicate names are kept and written in order
    for (int n = in.byte() % 6; n > 0; --n) {
      // Read before the value in its own statement: as two arguments of one call, the order of the
      // reads would be up to the compiler, and the same input could build different values.
      std::string key = in.text(16);
      r.emplace_back(key, value(depth + 1));
    }
    return r;
  }
};

// ---- What the parser read back -------------------------------------------------------

struct Node {
  // Int and UInt are separate because the parser reports an integer without a minus sign as
  // unsigned: 5 arrives as UInt, -5 as Int.
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object } kind = Kind::Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string s;
  // In an object, items[k] belongs to names[k]; TreeSax::add appends to both together.
  std::vector<Node> items;         // an array's items, or an object's member values
  std::vector<std::string> names;  // an object's member names, in written order, duplicates kept
};

// Builds Nodes from parser events, so member order and duplicate names survive.
struct TreeSax {
  using Json = nlohmann::json;
  // Containers started but not yet ended, innermost last. When it is empty, the next finished
  // value is the root.
  std::vector<Node> open;
  // Grows and shrinks in step with `open`. Arrays push an entry too, which stays empty, so that
  // back() always belongs to the innermost container.
  std::vector<std::string> keys;  // the pending member name of each open object
  Node root;
  std::string error;

  // Every finished value, scalar or container, lands here. For {"a":[1]}, 1 goes into the open
  // array; when the array ends, it is itself added to the object under "a".
  bool add(Node n) {
    if (open.empty()) {
      root = std::move(n);
    } else {
      // Moving the name out is fine because key() assigns a new one before the object's next
      // value.
      if (open.back().kind == Node::Kind::Object) open.back().names.push_back(std::move(keys.back()));
      open.back().items.push_back(std::move(n));
    }
    return true;
  }
  static Node of(Node::Kind kind) {
    Node n;
    n.kind = kind;
    return n;
  }
  bool null() { return add(Node{}); }
  bool boolean(bool v) {
    Node n = of(Node::Kind::Bool);
    n.b = v;
    return add(std::move(n));
  }
  bool number_integer(Json::number_integer_t v) {
    Node n = of(Node::Kind::Int);
    n.i = v;
    return add(std::move(n));
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    Node n = of(Node::Kind::UInt);
    n.u = v;
    return add(std::move(n));
  }
  bool number_float(Json::number_float_t v, const std::string&) {
    Node n = of(Node::Kind::Float);
    n.d = v;
    return add(std::move(n));
  }
  bool string(std::string& v) {
    Node n = of(Node::Kind::String);
    n.s = v;
    return add(std::move(n));
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    open.push_back(of(Node::Kind::Object));
    keys.emplace_back();
    return true;
  }
  bool key(std::string& k) {
    keys.back() = k;
    return true;
  }
  bool end_object() {
    // Must come before close(), whose add() takes the parent's pending name from keys.back(). With
    // this object's own entry still on top, it would be filed under the wrong name.
    keys.pop_back();
    return close();
  }
  bool start_array(std::size_t) {
    open.push_back(of(Node::Kind::Array));
    keys.emplace_back();
    return true;
  }
  bool end_array() {
    keys.pop_back();
    return close();
  }
  bool close() {
    Node done = std::move(open.back());
    open.pop_back();
    return add(std::move(done));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }
};

// ---- The expected reading --------------------------------------------------------------

// The number's own text reads back to exactly the same double, sign of zero included.
void checkNumberText(double d) {
  std::string text;
  json::appendNumber(text, d);
  if (!std::isfinite(d)) {
    check(text == "null", "a number that is not finite is written as null", text);
    return;
  }
  double back = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
  // Checking `end` rejects text that only begins with a number.
  check(ec == std::errc() && end == text.data() + text.size(), "a number's text reads as a number", text);
  // Bits are compared because == would accept 0 for -0.
  check(std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(d),
        "a number's text reads back to the same double", text);
}

// Declared ahead because compare and compareMembers call each other.
void compare(const json::Value& want, const Node& got);

// Serves Map and Record alike, matching members by position. The size check comes first so that k
// stays in range; a Record's duplicate names are each checked in their own place.
template <class Members>
void compareMembers(const Members& want, const Node& got) {
  check(got.kind == Node::Kind::Object, "an object reads back as an object");
  check(got.items.size() == want.size(), "an object keeps every member");
  size_t k = 0;
  for (const auto& [name, member] : want) {
    check(got.names[k] == replacedUtf8(name), "a member name reads back as written", name);
    compare(member, got.items[k]);
    ++k;
  }
}

void compareNumber(double want, const Node& got) {
  checkNumberText(want);
  if (!std::isfinite(want)) {
    check(got.kind == Node::Kind::Null, "a number that is not finite reads back as null");
    return;
  }
  // A double written without fraction or exponent comes back as an integer kind, so all three
  // number kinds count. Any other kind becomes NaN, which equals nothing and fails the check.
  double back = got.kind == Node::Kind::Int     ? static_cast<double>(got.i)
                : got.kind == Node::Kind::UInt  ? static_cast<double>(got.u)
                : got.kind == Node::Kind::Float ? got.d
                                                : std::nan("");
  // Plain == is enough here: an integer kind cannot hold the sign of -0, and checkNumberText has
  // already compared the bits.
  check(back == want, "a double reads back to the same value");
}

void compare(const json::Value& want, const Node& got) {
  using K = Node::Kind;
  if (want.isNull()) {
    check(got.kind == K::Null, "null reads back as null");
  } else if (auto* b = std::get_if<bool>(&want.v)) {
    check(got.kind == K::Bool && got.b == *b, "a boolean reads back unchanged");
  } else if (auto* n = std::get_if<std::int64_t>(&want.v)) {
    // The *n >= 0 guard matters: without it, -1 would convert to 2^64 - 1 and match that unsigned
    // number.
    bool same = (got.kind == K::Int && got.i == *n) ||
                (got.kind == K::UInt && *n >= 0 && got.u == static_cast<std::uint64_t>(*n));
    check(same, "an integer reads back unchanged", std::to_string(*n));
  } else if (auto* d = std::get_if<double>(&want.v)) {
    compareNumber(*d, got);
  } else if (auto* s = std::get_if<std::string>(&want.v)) {
    check(got.kind == K::String && got.s == replacedUtf8(*s), "a string reads back as written", *s);
  } else if (auto* a = std::get_if<json::Array>(&want.v)) {
    check(got.kind == K::Array && got.items.size() == a->size(), "an array keeps every item");
    for (size_t k = 0; k < a->size(); ++k) compare((*a)[k], got.items[k]);
  } else if (auto* m = std::get_if<json::Map>(&want.v)) {
    compareMembers(*m, got);
  } else {
    compareMembers(std::get<json::Record>(want.v), got);
  }
}

// ---- The engine's own reader ------------------------------------------------------------

// It reads every number as a double from its text and every object as a Record in
// written order.
void compareEngine(const json::Value& want, const json::Value& got);

// Map and Record both come back as a Record. A failed check aborts, so the loop runs only with a
// Record of the same size.
template <class Members>
void compareEngineMembers(const Members& want, const json::Value& got) {
  auto* r = std::get_if<json::Record>(&got.v);
  check(r && r->size() == want.size(), "the engine's reader keeps every member");
  size_t k = 0;
  for (const auto& [name, member] : want) {
    check((*r)[k].first == replacedUtf8(name), "the engine's reader keeps member names", name);
    compareEngine(member, (*r)[k].second);
    ++k;
  }
}

void compareEngine(const json::Value& want, const json::Value& got) {
  if (auto* n = std::get_if<std::int64_t>(&want.v)) {
    auto* d = std::get_if<double>(&got.v);
    // The expected value is rounded as well: 2^53 + 1 has no double of its own and is expected as
    // 2^53.
    check(d && *d == static_cast<double>(*n), "the engine's reader reads an integer as its double");
  } else if (auto* d = std::get_if<double>(&want.v); d && std::isfinite(*d)) {
    auto* back = std::get_if<double>(&got.v);
    check(back && std::bit_cast<std::uint64_t>(*back) == std::bit_cast<std::uint64_t>(*d),
          "the engine's reader reads a double back exactly");
  } else if (d || want.isNull()) {
    // `d` is still in scope from the branch above; if set here, it points to a NaN or an infinity.
    check(got.isNull(), "the engine's reader reads null, and numbers that are not finite, as null");
  } else if (auto* b = std::get_if<bool>(&want.v)) {
    check(std::get_if<bool>(&got.v) && std::get<bool>(got.v) == *b, "the engine's reader reads booleans");
  } else if (auto* s = std::get_if<std::string>(&want.v)) {
    auto* back = std::get_if<std::string>(&got.v);
    check(back && *back == replacedUtf8(*s), "the engine's reader reads strings as written");
  } else if (auto* a = std::get_if<json::Array>(&want.v)) {
    auto* back = std::get_if<json::Array>(&got.v);
    check(back && back->size() == a->size(), "the engine's reader keeps every item");
    for (size_t k = 0; k < a->size(); ++k) compareEngine((*a)[k], (*back)[k]);
  } else if (auto* m = std::get_if<json::Map>(&want.v)) {
    compareEngineMembers(*m, got);
  } else {
    compareEngineMembers(std::get<json::Record>(want.v), got);
  }
}

// Safe inside a <script> element and in JavaScript source: no raw markup characters,
// no line separators that end a JavaScript string, no raw control bytes.
void checkEmbeddable(const std::string& text) {
  for (char c : text) {
    check(c != '<' && c != '>' && c != '&', "no raw < > & in the output", text);
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would fail
    // as control bytes. Tabs and newlines are refused too, so the text is a single line.
    check(static_cast<unsigned char>(c) >= 0x20, "no raw control byte in the output", text);
  }
  check(text.find("\xE2\x80\xA8") == std::string::npos && text.find("\xE2\x80\xA9") == std::string::npos,
        "no raw U+2028 or U+2029 in the output", text);
}

}  // namespace

// Builds one value, writes it once, and holds that same text to three tests: embedding, the strict
// parser, then the engine's reader. Each input builds some value, so none is turned away.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  Builder builder{ByteReader(data, size)};
  json::Value value = builder.value(0);
  std::string text = json::writeJson(value);
  checkEmbeddable(text);
  TreeSax sax;
  // `true` makes anything after the first value an error, and `false` refuses comments.
  bool parsed = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false);
  if (!parsed) fail("the output is valid JSON", sax.error + " in " + text);
  compare(value, sax.root);
  auto read = json::readJson(text, json::Trailing::reject);
  // Must precede read.value() below, which is meant for a successful read; on failure the reader's
  // own message becomes the detail.
  check(read.succeeded(), "the engine's reader reads the output", read.succeeded() ? "" : read.text());
  compareEngine(value, read.value());
  return 0;
}
