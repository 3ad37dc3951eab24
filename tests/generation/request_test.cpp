/*
 * Runs request bodies through decodeGenerateRequest in two tables, one of bodies that must fail
 * and one of bodies that must decode to given fields. The decoded context is compared through
 * contextText, so those rows also depend on its sorted keys and number format.
 */
#include "generation/request.h"

#include <gtest/gtest.h>

#include "generation/prompt.h"

namespace ombrix::generation {
namespace {

TEST(GenerateRequestDecoding, BodiesThatAreRefused) {
  // Member names match whatever their case, so "MODE":1 is a second, wrongly typed mode and fails
  // the body. 1e999 fails inside context, yet is skipped under an unknown name in the other table.
  const std::string refused[] = {
      "",
      "   ",
      "not json",
      "[]",
      R"(["mode","fx"])",
      R"("fx")",
      "5",
      "true",
      R"({"mode":5})",
      R"({"mode":["fx"]})",
      R"({"mode":{"name":"fx"}})",
      R"({"mode":"fx","prompt":7})",
      R"({"mode":"fx","prompt":false})",
      R"({"mode":"fx","MODE":1})",
      R"({"mode":"fx")",
      R"({"mode":"fx","context":{"a":1e999}})",
      std::string(R"({"mode":"fx","prompt":")") + std::string(70000, 'a'),  // not complete in the body
  };
  for (const auto& body : refused) {
    EXPECT_TRUE(decodeGenerateRequest(body).failed()) << body.substr(0, 60);
  }
}

struct Decoded {
  std::string body;
  std::string mode;
  std::string prompt;
  std::string context;  // as the prompt carries it
};

TEST(GenerateRequestDecoding, FieldsAsDecoded) {
  // Null keeps an earlier mode but replaces an earlier context: 1 then null gives "null". Numbers
  // pass through a double, so 9007199254740993 (2^53 + 1) comes back as 9007199254740992.
  const Decoded cases[] = {
      {"null", "", "", "null"},
      {"{}", "", "", "null"},
      {R"({"mode":"fx","prompt":"hola","context":{"b":1,"a":"x<y"}})", "fx", "hola", R"({"a":"x\u003cy","b":1})"},
      {R"({"mode":null,"prompt":null,"context":null})", "", "", "null"},
      {R"({"Mode":"sound","PROMPT":"p","Context":[1200.0, 1e21, 0.000001]})", "sound", "p", "[1200,1e+21,0.000001]"},
      {R"({"mode":"fx","Mode":"master"})", "master", "", "null"},  // the last matching member wins
      {R"({"MODE":"master","mode":"fx"})", "fx", "", "null"},
      {R"({"mode":"fx","mode":null})", "fx", "", "null"},  // null leaves the field as it was
      {R"({"context":1,"context":null})", "", "", "null"},
      {R"({"mode":"fx","other":1e999,"extra":[1,2]})", "fx", "", "null"},  // unknown members are skipped
      {R"({"mode":"sound"} trailing garbage {)", "sound", "", "null"},
      {R"({"mode":" sound"})", " sound", "", "null"},
      {R"({"context":{"n":9007199254740993,"z":-0,"t":true,"s":"\u00e9\n"}})", "", "",
       R"({"n":9007199254740992,"s":"é\n","t":true,"z":-0})"},
      {"{\"prompt\":\"a\xff\"}", "", "a\xEF\xBF\xBD", "null"},   // invalid UTF-8 becomes U+FFFD
      {R"({"prompt":"a\ud83d"})", "", "a\xEF\xBF\xBD", "null"},  // so does half an emoji, cut by the browser
      {R"({"prompt":"\ud83d\ude00"})", "", "\xF0\x9F\x98\x80", "null"},
  };
  for (const auto& c : cases) {
    auto r = decodeGenerateRequest(c.body);
    // Stops at the first body that fails, since the lines below read r.value().
    ASSERT_TRUE(r.succeeded()) << c.body << ": " << r.text();
    EXPECT_EQ(r.value().mode, c.mode) << c.body;
    EXPECT_EQ(r.value().prompt, c.prompt) << c.body;
    // contextText cuts at 1200 bytes, so a longer context would not be compared whole.
    EXPECT_EQ(contextText(r.value().context), c.context) << c.body;
  }
}

}  // namespace
}  // namespace ombrix::generation
