// The only file that calls the HTTP client library, through the table of curl_library.h.
#include "net/http_client.h"

#include "net/curl_library.h"

#include <cctype>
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
};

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

// Keeps the header lines of the latest reply only: a status line (a redirect, an interim
// 100) starts the list afresh, so what remains belongs to the final reply.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t.resp.headers.clear();
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = line.substr(0, colon);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  t.resp.headers.emplace_back(trimmed(name), trimmed(line.substr(colon + 1)));
  return n;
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
    return n;
  }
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
  if (req.direct) lib.easy_setopt(curl, CURLOPT_PROXY, "");
  if (req.timeout.count() > 0) lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.stallLimit.count() > 0) {
    lib.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.stallLimit.count()));
  }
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

Result<HttpResponse> perform(const CurlLibrary& lib, CURL* curl, const HttpRequest& req) {
  HttpResponse resp;
  Transfer t{lib, curl, req, resp};
  HeaderList headers{lib};
  char errbuf[CURL_ERROR_SIZE] = {};
  configure(curl, req, headers, t, errbuf);
  CURLcode rc = lib.easy_perform(curl);
  bool endedByUs = rc == CURLE_WRITE_ERROR && (t.stoppedByCaller || t.cutAtLimit);
  if (rc != CURLE_OK && !endedByUs) {
    if (t.bodyRefused && req.bodyError) return req.bodyError();
    std::string detail = errbuf[0] ? errbuf : lib.easy_strerror(rc);
    return Error{req.method + " " + req.url + ": " + detail};
  }
  if (!t.announced) announce(t);
  resp.truncated = t.cutAtLimit;
  return resp;
}

}  // namespace

std::string HttpResponse::header(const std::string& lowerName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerName) return value;
  }
  return "";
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
