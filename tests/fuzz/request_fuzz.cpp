// The server's request reader on whatever a client sends: the end of a head is found at
// the same place however the bytes arrive; a head that parses has a method and field
// names that are tokens and values without line breaks; a body is read to its framed end
// and not one byte past it, so the next request's bytes stay where they were.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/body_reader.h"
#include "net/request_head.h"

namespace {

using ombrix::fuzz::ByteReader;
using ombrix::fuzz::check;
namespace net = ombrix::net;

class PieceSource final : public net::ByteSource {
 public:
  PieceSource(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  long read(char* into, size_t size) override {
    size_t n = std::min({size, piece_, bytes_.size() - at_});
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  size_t taken() const { return at_; }

 private:
  std::string_view bytes_;
  size_t piece_;
  size_t at_ = 0;
};

std::optional<size_t> scanInPieces(std::string_view bytes, size_t piece) {
  net::HeadScanner scanner;
  for (size_t have = 0; have < bytes.size();) {
    have = std::min(bytes.size(), have + piece);
    if (std::optional<size_t> end = scanner.scan(bytes.substr(0, have))) return end;
  }
  return std::nullopt;
}

bool noLineBreak(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

void checkHead(const net::RequestHead& head) {
  check(!head.method.empty() && head.method.find_first_of(" \t\r\n:") == std::string::npos,
        "a method is a token", head.method);
  for (const auto& [name, value] : head.fields) {
    check(!name.empty() && name.find_first_of(" \t\r\n:") == std::string::npos, "a field name is a token", name);
    check(noLineBreak(value), "a field value holds no line break", value);
    check(value.empty() || (value.front() != ' ' && value.back() != ' '), "a value is trimmed", value);
  }
}

void checkBody(const net::BodyFraming& framing, std::string_view rest, size_t piece) {
  PieceSource source(rest, piece);
  net::BodyReader reader(source, framing);
  size_t body = 0;
  char buf[97];
  for (size_t n; (n = reader.read(buf, sizeof buf)) > 0;) body += n;
  check(reader.complete() != reader.failed(), "a body read to its end is whole or failed");
  check(body <= source.taken(), "the body is made of the bytes taken");
  if (framing.kind == net::BodyFraming::Kind::length && reader.complete()) {
    check(body == framing.length && source.taken() == framing.length, "a length is read exactly");
  }
  if (framing.kind == net::BodyFraming::Kind::none) check(source.taken() == 0, "no body takes no byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  ByteReader in(data, size);
  size_t piece = 1 + in.byte() % 16;
  std::string bytes = in.rest();

  std::optional<size_t> end = scanInPieces(bytes, bytes.size() + 1);
  check(end == scanInPieces(bytes, piece), "the head ends at one place however it arrives");
  if (!end) return 0;
  check(*end <= bytes.size() && bytes[*end - 1] == '\n', "a head ends after a line feed");

  net::ParsedHead parsed = net::parseRequestHead(std::string_view(bytes).substr(0, *end));
  if (parsed.refusal != 0) {
    check(parsed.refusal == 400 || parsed.refusal == 414 || parsed.refusal == 505, "a refusal is 400, 414 or 505");
    return 0;
  }
  checkHead(parsed.head);
  if (std::optional<net::BodyFraming> framing = net::bodyFraming(parsed.head)) {
    checkBody(*framing, std::string_view(bytes).substr(*end), piece);
  }
  return 0;
}
