#include "net/reply_bytes.h"

#include <algorithm>

#include "common/text.h"

namespace ombrix::net {
namespace {

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";  // the phrase is optional (RFC 9112 4)
  }
}

// The headers that frame the message are the server's alone; a handler's own would
// contradict them.
bool framingHeader(const std::string& name) {
  for (const char* owned : {"Content-Length", "Content-Type", "Transfer-Encoding", "Connection", "Keep-Alive"}) {
    if (text::equalFoldASCII(name, owned)) return true;
  }
  return false;
}

// A line break in a header would end the head early and start one of the client's
// choosing; no handler means to send one.
bool safeInHead(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

void addHeader(std::string& out, const std::string& name, const std::string& value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

void addStatusLine(std::string& out, int status) {
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reasonPhrase(status);
  out += "\r\n";
}

// 1xx, 204 and 304 replies never have a body, nor a length (RFC 9110 8.6).
bool bodyless(int status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

std::string replyBytes(const ServerResponse& response, const ReplyFraming& framing) {
  std::string out;
  bool hasBody = !bodyless(response.status);
  out.reserve(256 + (hasBody && !framing.headOnly ? response.body.size() : 0));
  addStatusLine(out, response.status);
  for (const auto& [name, value] : response.headers) {
    if (!framingHeader(name) && safeInHead(name) && safeInHead(value)) addHeader(out, name, value);
  }
  if (hasBody && !response.contentType.empty() && safeInHead(response.contentType)) {
    addHeader(out, "Content-Type", response.contentType);
  }
  if (hasBody) addHeader(out, "Content-Length", std::to_string(response.body.size()));
  if (framing.closes) {
    addHeader(out, "Connection", "close");
  } else {
    if (framing.http10) addHeader(out, "Connection", "keep-alive");
    auto seconds = std::max<long long>(1, (framing.idle.count() + 999) / 1000);
    addHeader(out, "Keep-Alive", "timeout=" + std::to_string(seconds));
  }
  out += "\r\n";
  if (hasBody && !framing.headOnly) out += response.body;
  return out;
}

std::string refusalBytes(int status) {
  std::string out;
  addStatusLine(out, status);
  addHeader(out, "Content-Length", "0");
  addHeader(out, "Connection", "close");
  out += "\r\n";
  return out;
}

}  // namespace ombrix::net
