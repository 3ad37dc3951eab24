#include "generation/completion.h"

#include <gtest/gtest.h>

#include <mutex>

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
  const std::string big(2 * 1048576, 'x');
  const ReplyCase cases[] = {
      {R"({"content":"{\"trim\":-3}","stop":true})", 200, R"({"trim":-3})", false},
      {R"({"tokens_predicted":3})", 200, "", false},  // no "content"
      {R"({"content":null})", 200, "", false},
      {"null", 200, "", false},
      {R"({"Content":"any case"})", 200, "any case", false},
      {R"({"content":"a","content":"b"})", 200, "b", false},
      {R"({"content":"from an error"})", 500, "from an error", false},  // the status is not looked at
      {"{\"content\":\"bad \xff byte\"}", 200, "bad \xEF\xBF\xBD byte", false},
      {R"({"content":"first"} then anything)", 200, "first", false},
      {R"({"content":"ok"})" + big, 200, "ok", false},     // complete within 1 MiB
      {R"({"content":")" + big + R"("})", 200, "", true},  // not complete within 1 MiB
      {"<html>busy</html>", 503, "", true},
      {"", 200, "", true},
      {R"({"content":5})", 200, "", true},
      {R"(["content"])", 200, "", true},
  };
  for (const auto& c : cases) {
    LocalChild child(LocalChild::replying(c.body, c.status));
    auto r = complete(R"({"prompt":"p"})", CompletionTarget{child.url(), 10s, ""});
    std::string shown = c.body.substr(0, 50);
    ASSERT_EQ(r.failed(), c.fails) << shown << ": " << (r.failed() ? r.text() : r.value());
    if (c.fails) {
      EXPECT_EQ(r.text().rfind("respuesta de llama-server: ", 0), 0u) << r.text();
    } else {
      EXPECT_EQ(r.value(), c.content) << shown;
    }
  }
}

TEST(CompletionExchange, SendsTheBodyAsJson) {
  std::mutex mu;  // the script runs on the server's connection thread
  std::string contentType;
  LocalChild child([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    contentType = req.get_header_value("Content-Type");
    res.set_content(R"({"content":"x"})", "application/json");
  });
  ASSERT_TRUE(complete("{\"prompt\":\"é\"}", CompletionTarget{child.url(), 10s, ""}).succeeded());
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(contentType, "application/json");
  }
  ASSERT_EQ(child.bodies().size(), 1u);
  EXPECT_EQ(child.bodies()[0], "{\"prompt\":\"é\"}");
}

TEST(CompletionExchange, TheTimeLimitCoversTheWholeExchange) {
  // The reply header comes at once but the body trickles in past the limit.
  LocalChild child([](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) std::this_thread::sleep_for(100ms);
      if (offset > 40) return false;
      sink.write(offset == 0 ? "{\"content\":\"" : "x", offset == 0 ? 12 : 1);
      return true;
    });
  });
  auto started = std::chrono::steady_clock::now();
  auto r = complete("{}", CompletionTarget{child.url(), 500ms, ""});
  EXPECT_TRUE(r.failed());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(CompletionExchange, NothingListeningIsTheClientsError) {
  std::string url;
  {
    LocalChild gone(LocalChild::replying("{}"));
    url = gone.url();
  }
  auto r = complete("{}", CompletionTarget{url, 5s, ""});
  ASSERT_TRUE(r.failed());
  EXPECT_NE(r.text().find(url), std::string::npos) << r.text();
}

}  // namespace
}  // namespace ombrix::generation
