/*
 * Drives complete() over real HTTP against a LocalChild, a server inside the test process that
 * answers as each test scripts it. Both halves of the outcome are checked: the result, which holds
 * either the content or an error text, and the CompletionFault that tells which kind of failure it
 * was. The cases run from replies with status 200 through the child's own errors to the request
 * sent, the time limit and a port where nobody listens. No child is shared between tests.
 */
#include "generation/completion.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/text.h"

#include "generation/local_child.h"

namespace ombrix::generation {
namespace {

using testing::LocalChild;
using namespace std::chrono_literals;

struct ReplyCase {
  std::string body;
  int status;
  std::string content;  // expected "content"; unused when failing
  bool fails;
};

TEST(CompletionExchange, RepliesAndWhatTheyGive) {
  // Twice 1 MiB, so the limit falls inside it in both rows that use it: after the JSON value has
  // closed in one, before its closing quote in the other.
  const std::string big(2 * 1048576, 'x');
  // A missing or null content is an empty success, but a content of another type, or a reply that
  // is an array, is a failure. Of two equal keys the last wins.
  const ReplyCase cases[] = {
      {R"({"content":"{\"trim\":-3}","stop":true})", 200, R"({"trim":-3})", false},
      {R"({"tokens_predicted":3})", 200, "", false},  // no "content"
      {R"({"content":null})", 200, "", false},
      {"null", 200, "", false},
      {R"({"Content":"any case"})", 200, "any case", false},
      {R"({"content":"a","content":"b"})", 200, "b", false},
      {"{\"content\":\"bad \xff byte\"}", 200, "bad \xEF\xBF\xBD byte", false},
      {R"({"content":"first"} then anything)", 200, "first", false},
      {R"({"content":"ok"})" + big, 200, "ok", false},     // complete within 1 MiB
      {R"({"content":")" + big + R"("})", 200, "", true},  // not complete within 1 MiB
      {"<html>busy</html>", 200, "", true},
      {"", 200, "", true},
      {R"({"content":5})", 200, "", true},
      {R"(["content"])", 200, "", true},
  };
  for (const auto& c : cases) {
    LocalChild child(LocalChild::replying(c.body, c.status));
    auto [r, fault] = complete(R"({"prompt":"p"})", CompletionTarget{child.url(), 10s, ""});
    // Keeps the 2 MiB bodies out of the failure messages.
    std::string shown = c.body.substr(0, 50);
    // Has to stop the test on a mismatch, since the branches below read text() or value()
    // according to what was expected, not what came.
    ASSERT_EQ(r.failed(), c.fails) << shown << ": " << (r.failed() ? r.text() : r.value());
    if (c.fails) {
      // rfind from position 0 can match only at the start, so this checks the prefix and leaves
      // the wording after it open.
      EXPECT_EQ(r.text().rfind("respuesta de llama-server: ", 0), 0u) << r.text();
      EXPECT_EQ(fault, CompletionFault::unreadable) << shown;
    } else {
      EXPECT_EQ(r.value(), c.content) << shown;
      EXPECT_EQ(fault, CompletionFault::none) << shown;
    }
  }
}

// A child's error is no empty success: the status fails the exchange whatever the body
// holds, and the child's own message, when it gives one, is what the user reads.
TEST(CompletionExchange, AnyStatusButOkFailsWithTheChildsMessage) {
  const std::string lead = "el motor de IA devolvió un error";
  struct Case {
    int status;
    std::string body;
    std::string error;
    CompletionFault fault;
  };
  // The message may be the error itself or its "message" member. Spaces at its end are dropped and
  // those inside stay: "bad  request " gives "bad  request". Where no text is found, as with the
  // number 5, the status stands in for it.
  const Case cases[] = {
      {500, R"({"error":{"code":500,"message":"failed to parse grammar","type":"server_error"}})",
       lead + ": failed to parse grammar", CompletionFault::childError},
      {400, R"({"error":"bad  request "})", lead + ": bad  request", CompletionFault::childError},
      {500, R"({"Error":{"Message":"any case"}})", lead + ": any case", CompletionFault::childError},
      {503, R"({"content":"looks like a reply"})", lead + " (HTTP 503)", CompletionFault::childError},
      {502, "<html>bad gateway</html>", lead + " (HTTP 502)", CompletionFault::childError},
      {500, R"({"error":{"code":500,"message":5}})", lead + " (HTTP 500)", CompletionFault::childError},
      {404, "", lead + " (HTTP 404)", CompletionFault::childError},
      // Our own child refusing the key it was launched with is told plainly.
      {401, R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})", completionKeyRefused,
       CompletionFault::keyRefused},
  };
  for (const auto& c : cases) {
    LocalChild child(LocalChild::replying(c.body, c.status));
    auto [r, fault] = complete(R"({"prompt":"p"})", CompletionTarget{child.url(), 10s, ""});
    ASSERT_TRUE(r.failed()) << c.status << " " << c.body;
    EXPECT_EQ(r.text(), c.error);
    EXPECT_EQ(fault, c.fault) << c.body;
  }
}

TEST(CompletionExchange, AChildsLongMessageIsCappedInsideTheSentence) {
  const std::string message(5000, 'x');
  LocalChild child(LocalChild::replying(R"({"error":{"message":")" + message + R"("}})", 500));
  auto [r, fault] = complete("{}", CompletionTarget{child.url(), 10s, ""});
  ASSERT_TRUE(r.failed());
  // The limit holds for the whole sentence, lead included, not for the child's message alone.
  EXPECT_LE(r.text().size(), text::errorTextLimit);
  EXPECT_EQ(r.text().rfind("el motor de IA devolvió un error: xxx", 0), 0u) << r.text();
  // The ellipsis is three bytes in UTF-8, so this also shows that the cut did not split it.
  EXPECT_EQ(r.text().substr(r.text().size() - 3), "…");
}

TEST(CompletionExchange, SendsTheBodyAsJson) {
  std::mutex mu;  // the script runs on the server's connection thread
  std::string contentType;
  // The script holds references to mu and contentType, which are declared before the child and so
  // outlive its server.
  LocalChild child([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    contentType = req.get_header_value("Content-Type");
    res.set_content(R"({"content":"x"})", "application/json");
  });
  ASSERT_TRUE(complete("{\"prompt\":\"é\"}", CompletionTarget{child.url(), 10s, ""}).content.succeeded());
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(contentType, "application/json");
  }
  // Exactly one request arrived, and its é came through as raw UTF-8, not as an escape.
  ASSERT_EQ(child.bodies().size(), 1u);
  EXPECT_EQ(child.bodies()[0], "{\"prompt\":\"é\"}");
}

TEST(CompletionExchange, TheTimeLimitCoversTheWholeExchange) {
  // The reply header comes at once but the body trickles in past the limit.
  LocalChild child([](const httplib::Request&, httplib::Response& res) {
    // The first call sends the 12 bytes that open the content, and later ones a single x after 100
    // ms each. No gap comes near the 500 ms limit, so a limit on each read alone would not fire.
    res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) std::this_thread::sleep_for(100ms);
      // Ends the trickle: offsets 12 to 41 make 30 calls of 100 ms, about 3 s in all.
      if (offset > 40) return false;
      sink.write(offset == 0 ? "{\"content\":\"" : "x", offset == 0 ? 12 : 1);
      return true;
    });
  });
  auto started = std::chrono::steady_clock::now();
  auto [r, fault] = complete("{}", CompletionTarget{child.url(), 500ms, ""});
  ASSERT_TRUE(r.failed());
  // Waiting for the trickle to end would take about 3 s, so a shorter time shows that the limit
  // cut it off.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(r.text(), completionTimedOut);
  EXPECT_EQ(fault, CompletionFault::timedOut);
}

TEST(CompletionExchange, NothingListeningIsTheClientsError) {
  std::string url;
  {
    // Takes a real port and gives it up at the end of this block, which leaves a well-formed URL
    // with no server behind it.
    LocalChild gone(LocalChild::replying("{}"));
    url = gone.url();
  }
  auto [r, fault] = complete("{}", CompletionTarget{url, 5s, ""});
  ASSERT_TRUE(r.failed());
  // The error must name the address that was tried. Its fault is exchange, apart from a time-out
  // or an error the child itself reports.
  EXPECT_NE(r.text().find(url), std::string::npos) << r.text();
  EXPECT_EQ(fault, CompletionFault::exchange);
}

}  // namespace
}  // namespace ombrix::generation
