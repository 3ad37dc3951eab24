#include "shell/panel_policy.h"

#include "common/text.h"
#include "platform/platform.h"

namespace ombrix {
namespace {

int hexDigit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// 'sha256-…' of the bytes, as Content-Security-Policy names a script; "" when the
// system's hasher fails (the script is then refused rather than the policy widened).
std::string hashSource(std::string_view bytes) {
  platform::Sha256 hasher;
  hasher.update(bytes.data(), bytes.size());
  auto hex = hasher.finalHex();
  if (hex.failed()) return "";
  std::string digest;
  for (size_t i = 0; i + 1 < hex.value().size(); i += 2) {
    digest += static_cast<char>(hexDigit(hex.value()[i]) * 16 + hexDigit(hex.value()[i + 1]));
  }
  return " 'sha256-" + text::base64(digest) + "'";
}

}  // namespace

std::string panelPolicy(std::string_view page) {
  std::string scripts;
  static constexpr std::string_view open = "<script>", close = "</script>";
  for (size_t at = page.find(open); at != std::string_view::npos; at = page.find(open, at)) {
    at += open.size();
    size_t end = page.find(close, at);
    if (end == std::string_view::npos) break;
    scripts += hashSource(page.substr(at, end - at));
    at = end + close.size();
  }
  return "default-src 'none'; script-src" + (scripts.empty() ? std::string(" 'none'") : scripts) +
         "; style-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

}  // namespace ombrix
