// The only file that calls the HTTP client library, through the table of curl_library.h.
#include "net/http_client.h"

#include "net/curl_library.h"
#include "net/proxy.h"
#include "net/transport_failure.h"
#include "platform/platform.h"

#include <cctype>
#include <chrono>
#include <cstring>

namespace ombrix::net {
namespace {

struct Transfer {
  const CurlLibrary& lib;
  CURL* curl;
  const HttpRequest& req;
  HttpResponse& resp;
  bool announced = false;
  bool stoppedByCaller = false;  // onResponse declined the body
  bool cutAtLimit = false;
  bool bodyRefused = false;  // onBody failed
  int replies = 0;           // final or redirect replies begun so far
  bool interim = false;      // the reply being read is a 1xx
  // When the latest byte arrived (the request's start before any): a transfer silent for
  // the stall limit since then is abandoned.
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
  bool stalled = false;
  bool cancelled = false;  // the caller's cancel predicate said so
};

// The three digits after "HTTP/x ", or 0.
int statusOf(const std::string& statusLine) {
  size_t space = statusLine.find(' ');
  if (space == std::string::npos || statusLine.size() < space + 4) return 0;
  int code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(statusLine[i]))) return 0;
    code = code * 10 + (statusLine[i] - '0');
  }
  return code;
}

// Tells the caller the final status once, before the first body byte.
bool announce(Transfer& t) {
  if (t.announced) return !t.stoppedByCaller;
  t.announced = true;
  long status = 0;
  t.lib.easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  t.lib.easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.resp.status = status;
  t.resp.contentLength = length;
  if (t.req.onResponse && !t.req.onResponse(status, length)) t.stoppedByCaller = true;
  if (!t.stoppedByCaller && t.req.onHead && !t.req.onHead(t.resp)) t.stoppedByCaller = true;
  return !t.stoppedByCaller;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Keeps the header lines of the latest reply: a status line (a redirect, an interim 100)
// starts the list afresh, so what remains belongs to the final reply. The first
// non-interim reply's lines are kept apart as well.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  t.lastByte = std::chrono::steady_clock::now();
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    int status = statusOf(line);
    t.interim = status >= 100 && status < 200;
    if (!t.interim) ++t.replies;
    t.resp.headers.clear();
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos || t.interim) return n;
  std::string name = line.substr(0, colon);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::pair<std::string, std::string> header{trimmed(name), trimmed(line.substr(colon + 1))};
  if (t.replies == 1) t.resp.firstHeaders.push_back(header);
  t.resp.headers.push_back(std::move(header));
  return n;
}

// libcurl calls this about once a second while nothing arrives, and more often while
// bytes flow. Its own low-speed limit judges an average over several seconds, so after a
// burst it noticed a stall only seconds after the limit; the time since the latest byte
// is exact.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.req.cancelled && t.req.cancelled()) {
    t.cancelled = true;
    return 1;
  }
  if (t.req.stallLimit.count() <= 0) return 0;
  if (std::chrono::steady_clock::now() - t.lastByte < t.req.stallLimit) return 0;
  t.stalled = true;
  return 1;  // abandons the transfer
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!announce(t)) return 0;
  if (t.req.onBody) {
    if (!t.req.onBody(data, n)) {
      t.bodyRefused = true;
      return 0;
    }
    // Counted once the bytes are taken, so a slow disk never passes for a silent network.
    t.lastByte = std::chrono::steady_clock::now();
    return n;
  }
  t.lastByte = std::chrono::steady_clock::now();
  size_t room = t.req.readLimit - t.resp.body.size();
  if (n > room) {
    t.resp.body.append(data, room);
    t.cutAtLimit = true;
    return 0;
  }
  t.resp.body.append(data, n);
  return n;
}

struct HeaderList {
  const CurlLibrary& lib;
  curl_slist* list = nullptr;
  ~HeaderList() { lib.slist_free_all(list); }
};

void configure(CURL* curl, const HttpRequest& req, HeaderList& headers, Transfer& t, char* errbuf) {
  const CurlLibrary& lib = t.lib;
  lib.easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
  lib.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  lib.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
  lib.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Certificates are always verified; a TLS failure is an error, never a retry without.
  lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Windows' TLS (Schannel) also asks the certificate's revocation server; when that
  // server cannot be reached (a firewall, a captive portal) every download would fail.
  // Best effort still refuses a certificate known to be revoked, and the chain and name
  // checks above stay. TLS libraries without revocation checks ignore the option.
  lib.easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The proxy is chosen here, the same way on every system, so that libcurl's own look at
  // the environment (which skips HTTP_PROXY) never picks another.
  std::string proxy = req.direct ? std::string() : proxyFor(req.url);
  lib.easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty() && proxyForLog(proxy) == proxy && platform::proxiesGetTheSystemsLogin()) {
    // An office proxy that asks who is there gets the logged-on user, as browsers answer
    // it: Negotiate or NTLM with the system's own login (SSPI), which libcurl takes from
    // an empty user and password. A proxy address with credentials in it uses those.
    lib.easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
    lib.easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":");
  }
  if (req.timeout.count() > 0) lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.stallLimit.count() > 0 || req.cancelled) {
    lib.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    lib.easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    lib.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  // A proxy's answer to CONNECT is no reply of the address asked for.
  lib.easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (req.receiveBuffer > 0) lib.easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(req.receiveBuffer));
  if (req.method == "HEAD") {
    lib.easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    lib.easy_setopt(curl, CURLOPT_POST, 1L);
    lib.easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
    lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  // No "Expect: 100-continue" round trip for small bodies; no default Accept unless asked.
  headers.list = lib.slist_append(headers.list, "Expect:");
  for (const auto& [name, value] : req.headers) {
    if (name == "User-Agent") {
      lib.easy_setopt(curl, CURLOPT_USERAGENT, value.c_str());
    } else {
      headers.list = lib.slist_append(headers.list, (name + ": " + value).c_str());
    }
  }
  lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
}

// The sentence for what went wrong when it is one a person can act on, then libcurl's
// own text and the request, for whoever helps them.
Error transportError(const CurlLibrary& lib, CURL* curl, const HttpRequest& req, CURLcode rc, bool stalled,
                     const char* errbuf) {
  std::string detail = stalled ? "no llegó ningún dato en " + std::to_string(req.stallLimit.count()) + " s"
                               : std::string(errbuf[0] ? errbuf : lib.easy_strerror(rc));
  std::string request = req.method + " " + req.url;
  long osError = 0;
  lib.easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
  auto kind = stalled ? Failure::cut : transportFailure(rc, platform::isConnectionRefused(osError));
  if (!kind) return Error{request + ": " + detail};
  return explained(*kind, detail + " (" + request + ")");
}

Result<HttpResponse> perform(const CurlLibrary& lib, CURL* curl, const HttpRequest& req) {
  HttpResponse resp;
  Transfer t{lib, curl, req, resp};
  HeaderList headers{lib};
  char errbuf[CURL_ERROR_SIZE] = {};
  configure(curl, req, headers, t, errbuf);
  CURLcode rc = lib.easy_perform(curl);
  bool endedByUs = rc == CURLE_WRITE_ERROR && (t.stoppedByCaller || t.cutAtLimit);
  if (rc != CURLE_OK && !endedByUs) {
    if (t.cancelled) return Error{cancelledText};
    if (t.bodyRefused && req.bodyError) return req.bodyError();
    return transportError(lib, curl, req, rc, t.stalled, errbuf);
  }
  if (!t.announced) announce(t);
  resp.truncated = t.cutAtLimit;
  return resp;
}

}  // namespace

namespace {

std::string firstValue(const std::vector<std::pair<std::string, std::string>>& lines, const std::string& lowerName) {
  for (const auto& [name, value] : lines) {
    if (name == lowerName) return value;
  }
  return "";
}

}  // namespace

std::string HttpResponse::header(const std::string& lowerName) const { return firstValue(headers, lowerName); }

std::string HttpResponse::firstHeader(const std::string& lowerName) const {
  return firstValue(firstHeaders, lowerName);
}

Result<HttpResponse> send(const HttpRequest& request) {
  auto lib = curlLibrary();
  if (lib.failed()) return lib.error();
  const CurlLibrary& curl = *lib.value();
  CURL* handle = curl.easy_init();
  if (!handle) return Error{"no se pudo iniciar el cliente HTTP"};
  auto result = perform(curl, handle, request);
  curl.easy_cleanup(handle);
  return result;
}

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() {
  MutexLock lock(mu_);
  // A handle exists only once the library has loaded.
  if (handle_) curlLibrary().value()->easy_cleanup(static_cast<CURL*>(handle_));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  MutexLock lock(mu_);
  auto lib = curlLibrary();
  if (lib.failed()) return lib.error();
  const CurlLibrary& curl = *lib.value();
  // The handle is made by the first request, so creating a client never loads libcurl.
  if (!handle_) handle_ = curl.easy_init();
  if (!handle_) return Error{"no se pudo iniciar el cliente HTTP"};
  CURL* handle = static_cast<CURL*>(handle_);
  curl.easy_reset(handle);  // keeps the connection cache, drops the previous request's options
  return perform(curl, handle, request);
}

}  // namespace ombrix::net
