// Windows command lines: every argument must come back whole and unchanged when the child
// splits its command line with the rules of CommandLineToArgvW.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "supervisor/llama_server.h"

namespace ombrix::platform {
namespace {

// CommandLineToArgvW's rules for the arguments after the program: blanks and tabs
// separate outside quotes; 2n backslashes before a quote give n and the quote toggles
// quoting; 2n+1 give n and a literal quote; other backslashes are literal; "" inside
// quotes is a literal quote.
std::vector<std::string> splitLikeWindows(const std::string& s) {
  std::vector<std::string> args;
  size_t i = 0;
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == s.size()) return args;
    std::string cur;
    bool quoted = false;
    while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
      if (s[i] == '\\') {
        size_t k = 0;
        while (i < s.size() && s[i] == '\\') ++k, ++i;
        if (i < s.size() && s[i] == '"') {
          cur.append(k / 2, '\\');
          if (k % 2) cur.push_back('"'), ++i;
        } else {
          cur.append(k, '\\');
        }
      } else if (s[i] == '"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == '"')
          cur.push_back('"'), i += 2;
        else
          quoted = !quoted, ++i;
      } else {
        cur.push_back(s[i++]);
      }
    }
    args.push_back(cur);
  }
}

TEST(CommandLineTest, QuotesOnlyWhatNeedsItAndEveryArgumentComesBackUnchanged) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"2048", "2048"},
      {"C:\\Users\\ana\\llama-server.exe", "C:\\Users\\ana\\llama-server.exe"},
      {"", "\"\""},
      {"C:\\Users\\Ana María\\AppData\\Local\\OmbrixAI\\model.gguf",
       "\"C:\\Users\\Ana María\\AppData\\Local\\OmbrixAI\\model.gguf\""},
      {"C:\\Mis modelos\\", "\"C:\\Mis modelos\\\\\""},  // trailing backslash doubled before the quote
      {"tab\there", "\"tab\there\""},
      {"di \"hola\"", "\"di \\\"hola\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\b c", "\"a\\\\b c\""},  // backslashes not before a quote stay as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteWindowsArg(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(splitLikeWindows("prog " + quoteWindowsArg(c.arg)), (std::vector<std::string>{"prog", c.arg})) << c.arg;
  }
}

TEST(CommandLineTest, TheServerCommandLineSplitsBackIntoTheTwelveArguments) {
  std::vector<std::string> args = llamaArgs("C:\\Users\\Ana María\\AppData\\Local\\OmbrixAI\\model.gguf", 4, childPort);
  std::string line = windowsCommandLine("C:\\Program Files\\llama\\llama-server.exe", args);

  std::vector<std::string> expected = {"C:\\Program Files\\llama\\llama-server.exe"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(splitLikeWindows(line), expected);
  EXPECT_EQ(line,
            "\"C:\\Program Files\\llama\\llama-server.exe\" -m \"C:\\Users\\Ana María\\AppData\\Local\\OmbrixAI\\"
            "model.gguf\" -c 2048 -t 4 -np 1 --host 127.0.0.1 --port 8768");
}

TEST(CommandLineTest, TheBrowserIsOpenedThroughRundll32ByItsFullPath) {
  const std::string url = "http://127.0.0.1:8767/";
  struct Case {
    std::string rundll32;
    std::string line;
  } cases[] = {
      {"C:\\Windows\\system32\\rundll32.exe",
       "C:\\Windows\\system32\\rundll32.exe url.dll,FileProtocolHandler \"http://127.0.0.1:8767/\""},
      // A system folder with a blank in it still names one program.
      {"D:\\My Windows\\system32\\rundll32.exe",
       "\"D:\\My Windows\\system32\\rundll32.exe\" url.dll,FileProtocolHandler \"http://127.0.0.1:8767/\""},
  };
  for (const auto& c : cases) {
    std::string line = browserCommandLine(c.rundll32, url);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(splitLikeWindows(line), (std::vector<std::string>{c.rundll32, "url.dll,FileProtocolHandler", url}));
  }
}

}  // namespace
}  // namespace ombrix::platform
