#pragma once
// The Content-Security-Policy of the panel page: nothing from other origins, no framing
// by any site (the page's buttons switch the engine off and free its memory), and only
// the page's own inline script, named by its SHA-256.
#include <string>
#include <string_view>

namespace ombrix {

// The policy for `page`; each of its inline <script> elements is allowed by its hash, so
// an injected script is not. Inline styles are allowed: the page sets style attributes.
std::string panelPolicy(std::string_view page);

}  // namespace ombrix
