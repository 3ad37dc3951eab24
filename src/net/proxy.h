#pragma once
// The proxy of an outbound request, from the variables the user's system and other
// programs use for it: https_proxy or HTTPS_PROXY for https:// addresses, http_proxy or
// HTTP_PROXY for http:// ones, then all_proxy or ALL_PROXY; no_proxy or NO_PROXY lists the
// hosts reached directly (a name covers its subdomains, "*" covers every host). The
// lower-case spelling is asked first, as other programs do.
#include <string>
#include <string_view>

namespace ombrix::net {

// The proxy for `url` ("http://proxy:8080", credentials included when the variable has
// them), or "" for a direct connection. When none of the variables names a proxy, the
// system's settings decide (platform::systemProxySettings, on Windows).
std::string proxyFor(std::string_view url);

// The proxy that a system's proxy list and bypass list (Windows' spelling) name for `url`:
// the entry for the address's scheme ("https=host:port"), else the entry for every scheme
// ("host:port"); "" when the bypass list covers the host ("<local>" for names without a
// dot, "*" as a wildcard), and always for loopback hosts, which Windows never proxies.
std::string proxyFromSettings(std::string_view url, std::string_view proxyList, std::string_view bypassList);

// A proxy address as the log may show it: without the credentials it may carry.
std::string proxyForLog(std::string_view proxy);

}  // namespace ombrix::net
