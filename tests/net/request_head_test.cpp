#include "net/request_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix::net {
namespace {

// The end of a head is found at the same place however its bytes arrive, and only once
// it has come whole.
TEST(HeadScanner, FindsTheEndOfAHeadHoweverItsBytesArrive) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<size_t> end;
  } cases[] = {
      {"CRLF", "GET / HTTP/1.1\r\nHost: x\r\n\r\nBODY", 27},
      {"bare LF", "GET / HTTP/1.1\nHost: x\n\nBODY", 24},
      {"no header lines", "GET / HTTP/1.1\r\n\r\n", 18},
      {"blank lines before the request line", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 22},
      {"not yet whole", "GET / HTTP/1.1\r\nHost: x\r\n", std::nullopt},
      {"only blank lines", "\r\n\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    for (size_t piece : {c.bytes.size(), size_t{1}, size_t{3}}) {
      HeadScanner scanner;
      std::optional<size_t> end;
      for (size_t have = 0; have < c.bytes.size() && !end;) {
        have = std::min(c.bytes.size(), have + piece);
        end = scanner.scan(std::string_view(c.bytes).substr(0, have));
      }
      EXPECT_EQ(end, c.end) << c.what << ", in pieces of " << piece;
    }
  }
}

TEST(HeadScanner, TellsWhetherTheRequestLineHasCome) {
  HeadScanner scanner;
  EXPECT_FALSE(scanner.scan("\r\nGET / HTT"));
  EXPECT_FALSE(scanner.requestLineSeen());
  EXPECT_FALSE(scanner.scan("\r\nGET / HTTP/1.1\r\nHost"));
  EXPECT_TRUE(scanner.requestLineSeen());
}

TEST(ParseRequestHead, ReadsTheRequestLineAndFields) {
  ParsedHead p = parseRequestHead(
      "\r\nPOST /gen%65rate?x=1%20 HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin:  http://a \t\r\norigin: second\r\n"
      "X-Empty:\r\nX-Text: caf\xc3\xa9\r\n\r\n");
  ASSERT_EQ(p.refusal, 0);
  EXPECT_EQ(p.head.method, "POST");
  EXPECT_EQ(p.head.path, "/generate");
  EXPECT_FALSE(p.head.http10);
  ASSERT_NE(p.head.field("ORIGIN"), nullptr);
  EXPECT_EQ(*p.head.field("ORIGIN"), "http://a");
  EXPECT_EQ(p.head.fieldCount("Origin"), 2u);
  EXPECT_EQ(*p.head.field("X-Empty"), "");
  EXPECT_EQ(*p.head.field("X-Text"), "caf\xc3\xa9");
  EXPECT_EQ(p.head.field("Absent"), nullptr);
  EXPECT_TRUE(parseRequestHead("GET / HTTP/1.0\n\n").head.http10);
}

TEST(ParseRequestHead, RefusesWhatCouldBeReadTwoWays) {
  const std::string longTarget = "GET /" + std::string(maxTargetBytes, 'a') + " HTTP/1.1\r\n\r\n";
  struct Case {
    const char* what;
    std::string head;
    int refusal;
  } cases[] = {
      {"any token is a method", "M-SEARCH * HTTP/1.1\r\n\r\n", 0},
      {"one word", "GARBAGE\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"two blanks", "GET  / HTTP/1.1\r\n\r\n", 400},
      {"a blank at the end", "GET / HTTP/1.1 \r\n\r\n", 400},
      {"a method that is no token", "G(T / HTTP/1.1\r\n\r\n", 400},
      {"a control character in the target", "GET /\x01 HTTP/1.1\r\n\r\n", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
      {"a version of another form", "GET / HTTP/1.1.1\r\n\r\n", 400},
      {"a target too long", longTarget, 414},
      {"a blank in a field name", "GET / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n", 400},
      {"a tab in a field name", "GET / HTTP/1.1\r\nContent-Length\t: 3\r\n\r\n", 400},
      {"a line without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400},
      {"an empty field name", "GET / HTTP/1.1\r\n: x\r\n\r\n", 400},
      {"a folded line", "GET / HTTP/1.1\r\nX-A: b\r\n c\r\n\r\n", 400},
      {"a bare CR in a value", "GET / HTTP/1.1\r\nX-A: b\rc\r\n\r\n", 400},
      {"a NUL in a value", std::string("GET / HTTP/1.1\r\nX-A: b\0c\r\n\r\n", 29), 400},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRequestHead(c.head).refusal, c.refusal) << c.what;
}

RequestHead headWith(std::vector<std::pair<std::string, std::string>> fields, bool http10 = false) {
  RequestHead head;
  head.method = "POST";
  head.fields = std::move(fields);
  head.http10 = http10;
  return head;
}

TEST(BodyFraming, TheBodysEndMustBeKnownBeforeAnyOfItIsRead) {
  using Kind = BodyFraming::Kind;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<Kind> kind;  // nothing: refused
    std::uint64_t length;
  } cases[] = {
      {"neither", {}, Kind::none, 0},
      {"a length", {{"Content-Length", "12"}}, Kind::length, 12},
      {"a length of 0", {{"content-length", "0"}}, Kind::none, 0},
      {"the same length twice", {{"Content-Length", "5"}, {"Content-Length", "5"}}, Kind::length, 5},
      {"two lengths", {{"Content-Length", "5"}, {"Content-Length", "6"}}, std::nullopt, 0},
      {"a list of lengths", {{"Content-Length", "5, 5"}}, std::nullopt, 0},
      {"a negative length", {{"Content-Length", "-1"}}, std::nullopt, 0},
      {"a length with a sign", {{"Content-Length", "+5"}}, std::nullopt, 0},
      {"19 digits", {{"Content-Length", "1000000000000000000"}}, std::nullopt, 0},
      {"chunked", {{"Transfer-Encoding", "chunked"}}, Kind::chunked, 0},
      {"Chunked", {{"transfer-encoding", "CHUNKED"}}, Kind::chunked, 0},
      {"gzip, chunked", {{"Transfer-Encoding", "gzip, chunked"}}, std::nullopt, 0},
      {"chunked twice", {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, std::nullopt, 0},
      {"chunked and a length", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    std::optional<BodyFraming> framing = bodyFraming(headWith(c.fields));
    ASSERT_EQ(framing.has_value(), c.kind.has_value()) << c.what;
    if (!framing) continue;
    EXPECT_EQ(framing->kind, *c.kind) << c.what;
    EXPECT_EQ(framing->length, c.length) << c.what;
  }
}

TEST(RequestHeadRules, KeepAliveAndContinueFollowTheVersionAndTheClientsWords) {
  EXPECT_TRUE(keepsAlive(headWith({})));
  EXPECT_FALSE(keepsAlive(headWith({{"Connection", "Close"}})));
  EXPECT_FALSE(keepsAlive(headWith({{"Connection", "TE, close"}})));
  EXPECT_TRUE(keepsAlive(headWith({{"Connection", "closed"}})));
  EXPECT_FALSE(keepsAlive(headWith({}, true)));
  EXPECT_TRUE(keepsAlive(headWith({{"Connection", "Keep-Alive"}}, true)));

  EXPECT_TRUE(expectsContinue(headWith({{"Expect", "100-Continue"}})));
  EXPECT_FALSE(expectsContinue(headWith({{"Expect", "100-continue"}}, true)));
  EXPECT_FALSE(expectsContinue(headWith({})));
}

TEST(PercentDecoded, DecodesEscapesAndKeepsWhatIsNoEscape) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/health", "/health"}, {"/%68ealth", "/health"}, {"/a%2Fb", "/a/b"}, {"/a+b", "/a+b"},
      {"/100%", "/100%"},     {"/%4", "/%4"},           {"/%zz", "/%zz"},   {"/caf%C3%A9", "/caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecoded(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ombrix::net
