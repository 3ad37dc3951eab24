#pragma once
// The Windows command line of a child: Windows passes one string, and the child splits
// it again with the rules of CommandLineToArgvW. Plain text, so it is built and tested
// on every system.
#include <string>
#include <vector>

namespace ombrix::platform {

// One argument quoted so that CommandLineToArgvW reads it back unchanged: left alone
// unless it is empty or holds a blank, tab, line break or double quote; otherwise put in
// double quotes, with each double quote and the backslashes before it (or before the
// closing quote) escaped. UTF-8 in, UTF-8 out.
std::string quoteWindowsArg(const std::string& arg);

// The program and its arguments, each quoted, joined by blanks.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

// The command line that opens `url` in the default browser: `rundll32` (its full path)
// calling url.dll's FileProtocolHandler, which receives the rest of the line as it is,
// here the URL in double quotes.
std::string browserCommandLine(const std::string& rundll32, const std::string& url);

}  // namespace ombrix::platform
