#include "platform/command_line.h"

namespace ombrix::platform {

std::string quoteWindowsArg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only right before a double quote.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    out.push_back(c);
    backslashes = 0;
  }
  out.append(backslashes * 2, '\\');  // so the closing quote stays a quote
  out.push_back('"');
  return out;
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quoteWindowsArg(program);
  for (const auto& a : args) line += " " + quoteWindowsArg(a);
  return line;
}

std::string browserCommandLine(const std::string& rundll32, const std::string& url) {
  return quoteWindowsArg(rundll32) + " url.dll,FileProtocolHandler \"" + url + "\"";
}

}  // namespace ombrix::platform
