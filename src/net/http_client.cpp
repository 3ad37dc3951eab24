// The only file that includes the HTTP client library.
#include "net/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>

namespace ombrix::net {
namespace {

struct Transfer {
  CURL* curl;
  const HttpRequest& req;
  HttpResponse& resp;
  bool announced = false;
  bool stoppedByCaller = false;  // onResponse declined the body
  bool cutAtLimit = false;
  bool bodyRefused = false;      // onBody failed
};

// Tells the caller the final status once, before the first body byte.
bool announce(Transfer& t) {
  if (t.announced) return !t.stoppedByCaller;
  t.announced = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.resp.status = status;
  t.resp.contentLength = length;
  if (t.req.onResponse && !t.req.onResponse(status, length)) t.stoppedByCaller = true;
  if (!t.stoppedByCaller && t.req.onHead && !t.req.onHead(t.resp)) t.stoppedByCaller = true;
  return !t.stoppedByCaller;
}

std::string trimmed(std::string s) {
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
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

void configure(CURL* curl, const HttpRequest& req, HeaderList& headers, Transfer& t, char* errbuf) {
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Certificates are always verified; a TLS failure is an error, never a retry without.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (req.direct) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (req.timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.stallLimit.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.stallLimit.count()));
  }
  if (req.receiveBuffer > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(req.receiveBuffer));
  if (req.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  // No "Expect: 100-continue" round trip for small bodies; no default Accept unless asked.
  headers.list = curl_slist_append(headers.list, "Expect:");
  for (const auto& [name, value] : req.headers) {
    if (name == "User-Agent") {
      curl_easy_setopt(curl, CURLOPT_USERAGENT, value.c_str());
    } else {
      headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
    }
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
}

Result<HttpResponse> perform(CURL* curl, const HttpRequest& req) {
  HttpResponse resp;
  Transfer t{curl, req, resp};
  HeaderList headers;
  char errbuf[CURL_ERROR_SIZE] = {};
  configure(curl, req, headers, t, errbuf);
  CURLcode rc = curl_easy_perform(curl);
  bool endedByUs = rc == CURLE_WRITE_ERROR && (t.stoppedByCaller || t.cutAtLimit);
  if (rc != CURLE_OK && !endedByUs) {
    if (t.bodyRefused && req.bodyError) return req.bodyError();
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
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

void initHttpClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

Result<HttpResponse> send(const HttpRequest& request) {
  CURL* curl = curl_easy_init();
  if (!curl) return Error{"no se pudo iniciar el cliente HTTP"};
  auto result = perform(curl, request);
  curl_easy_cleanup(curl);
  return result;
}

HttpClient::HttpClient() : handle_(curl_easy_init()) {}
HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  std::lock_guard lock(mu_);
  CURL* curl = static_cast<CURL*>(handle_);
  if (!curl) return Error{"no se pudo iniciar el cliente HTTP"};
  curl_easy_reset(curl);  // keeps the connection cache, drops the previous request's options
  return perform(curl, request);
}

}  // namespace ombrix::net
