/*
 * Serves scripted HTTP replies to tests from background threads. The acceptor thread gives each
 * connection its own worker, which reads the request head, records it, asks the handler for a
 * reply and sends that reply with whatever delays, stalls or early close it describes. Tests read
 * the recorded requests and byte counts from their own thread, so that state is shared under mu_.
 * The free functions at the end build common replies and repeatable content.
 */
#include "support/fake_http.h"

#include <algorithm>
#include <cctype>

#include "platform/platform.h"
#include "support/test_support.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace {

// Reads until the blank line that ends the headers, which may arrive split over several reads.
// Gives up when the client closes or sends nothing for 5 seconds. Any request body is not waited
// for.
bool readHead(std::intptr_t fd, std::string& head) {
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (platform::waitReadable(fd, std::chrono::milliseconds(5000)) <= 0) return false;
    long n = platform::socketRead(fd, buf, sizeof buf);
    if (n <= 0) return false;
    head.append(buf, static_cast<size_t>(n));
  }
  return true;
}

FakeRequest parseHead(const std::string& head) {
  FakeRequest req;
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  // The target lies between the first and the last space. For "GET /a?b=1 HTTP/1.1" these are at 3
  // and 10, so it is the 6 characters from position 4.
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  req.headers = headerFields(head, lineEnd + 2);
  return req;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Status";
  }
}

// Holds the connection silent until the client closes it or the server stops.
void stall(std::intptr_t fd, const std::atomic<bool>& stopping) {
  char buf[256];
  while (!stopping) {
    // Readable with nothing to read means the client has closed; bytes that do arrive are
    // discarded. The 50 ms wait bounds how long a stop goes unnoticed.
    if (platform::waitReadable(fd, std::chrono::milliseconds(50)) > 0 && platform::socketRead(fd, buf, sizeof buf) <= 0)
      return;
  }
}

}  // namespace

std::string FakeRequest::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? "" : it->second;
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  // Listening starts before the thread does, so port() is valid and clients can connect once the
  // constructor returns.
  listenFd_ = listenLoopback(port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeHttpServer::~FakeHttpServer() {
  stopping_ = true;
  platform::socketShutdown(listenFd_);
  // The acceptor is joined before the socket is closed and before the workers are collected, so no
  // connection or worker can be added after that.
  acceptor_.join();
  platform::socketClose(listenFd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // Shutting the connections down wakes workers blocked on them. The threads are moved out and
    // joined without the lock, because each worker takes mu_ to remove its connection before it
    // ends; joining under the lock would deadlock.
    for (std::intptr_t fd : connections_) platform::socketShutdown(fd);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

void FakeHttpServer::setHandler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<FakeRequest> FakeHttpServer::requestsTo(const std::string& prefix) const {
  std::vector<FakeRequest> out;
  for (auto& r : requests()) {
    if (r.target.rfind(prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

void FakeHttpServer::acceptLoop() {
  while (!stopping_) {
    if (platform::waitReadable(listenFd_, std::chrono::milliseconds(50)) <= 0) continue;
    std::intptr_t fd = acceptConnection(listenFd_);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // Registered before its worker starts, so the worker finds the entry when it removes it.
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHttpServer::serve(std::intptr_t fd) {
  std::string head;
  if (readHead(fd, head)) {
    FakeRequest req = parseHead(head);
    Handler handler;
    size_t index;
    {
      std::lock_guard lock(mu_);
      // Both lists grow under one lock, so index refers to the same request in requests_ and
      // sent_. The handler is copied and called after the lock is released, so it may block or
      // call requests() without deadlock.
      index = requests_.size();
      requests_.push_back(req);
      sent_.push_back(0);
      handler = handler_;
    }
    FakeReply reply = handler ? handler(req) : FakeReply{404, {}, "not found"};
    sendReply(fd, req, reply, index);
  }
  {
    std::lock_guard lock(mu_);
    // Removed before the close: the system may reuse the number at once, and the destructor must
    // not shut down a descriptor that now belongs to something else.
    connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
  }
  platform::socketClose(fd);
}

std::vector<size_t> FakeHttpServer::bodyBytesSent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

// Sends in pieces and counts each one the network took, so a client that dies midway
// leaves an exact count of what it was sent.
bool FakeHttpServer::sendBody(std::intptr_t fd, const char* data, size_t size, size_t index) {
  constexpr size_t piece = 16 * 1024;
  for (size_t at = 0; at < size; at += piece) {
    size_t n = std::min(piece, size - at);
    // A piece that fails is not counted. A body of 40,000 bytes goes out as 16,384, 16,384 and
    // 7,232.
    if (!sendAll(fd, std::string_view(data + at, n))) return false;
    std::lock_guard lock(mu_);
    sent_[index] += n;
  }
  return true;
}

void FakeHttpServer::sendReply(std::intptr_t fd, const FakeRequest& req, const FakeReply& reply, size_t index) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
  if (reply.sendLength) {
    long long length = reply.claimedLength >= 0 ? reply.claimedLength : static_cast<long long>(reply.body.size());
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  // A HEAD reply ends after the headers, including any declared length.
  if (!sendAll(fd, head) || req.method == "HEAD") return;
  // The smallest of the three ends the body: 100,000 bytes with dropAfter 40,000 stop at 40,000,
  // and serve then closes the connection. Without a hold, held equals limit and the second range
  // is empty.
  size_t limit = std::min({reply.body.size(), reply.dropAfter, reply.stallAfter});
  size_t held = reply.hold ? std::min(reply.holdAfter, limit) : limit;
  if (!sendBodyRange(fd, reply, 0, held, index)) return;
  if (held < limit) reply.hold();
  if (!sendBodyRange(fd, reply, held, limit, index)) return;
  // Stalls only if body bytes remain and stallAfter set the limit; a smaller dropAfter closes the
  // connection instead.
  if (reply.stallAfter < reply.body.size() && limit == reply.stallAfter) stall(fd, stopping_);
}

// Body bytes [from, to) at the reply's speed: a byte at a time, in paced pieces, or at once.
bool FakeHttpServer::sendBodyRange(std::intptr_t fd, const FakeReply& reply, size_t from, size_t to, size_t index) {
  // trickle wins when pace is set too. Both loops also end early when the server is stopping, so a
  // slow reply does not hold up the destructor.
  if (reply.trickle.count() > 0) {
    for (size_t i = from; i < to && !stopping_; ++i) {
      std::this_thread::sleep_for(reply.trickle);
      if (!sendBody(fd, reply.body.data() + i, 1, index)) return false;
    }
    return true;
  }
  if (reply.pace.count() > 0) {
    constexpr size_t piece = 16 * 1024;
    for (size_t at = from; at < to && !stopping_; at += piece) {
      std::this_thread::sleep_for(reply.pace);
      if (!sendBody(fd, reply.body.data() + at, std::min(piece, to - at), index)) return false;
    }
    return true;
  }
  return sendBody(fd, reply.body.data() + from, to - from, index);
}

FakeReply serveFile(const FakeRequest& req, const std::string& content, const std::string& etag) {
  FakeReply reply;
  if (!etag.empty()) reply.headers.emplace_back("ETag", etag);
  std::string range = req.header("range");
  std::string ifRange = req.header("if-range");
  // If-Range with another etag means the client's partial copy is of different content, so it gets
  // the whole file with status 200.
  bool rangeApplies = range.rfind("bytes=", 0) == 0 && (ifRange.empty() || ifRange == etag);
  if (!rangeApplies) {
    reply.body = content;
    return reply;
  }
  // stoull stops at the dash, so "bytes=4-" gives 4. For 10 bytes of content the reply is then
  // "bytes 4-9/10" with 6 bytes, while a start of 10 is already past the end.
  size_t start = std::stoull(range.substr(6));
  std::string total = std::to_string(content.size());
  if (start >= content.size()) {
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", "bytes */" + total);
    return reply;
  }
  reply.status = 206;
  reply.headers.emplace_back("Content-Range",
                             "bytes " + std::to_string(start) + "-" + std::to_string(content.size() - 1) + "/" + total);
  reply.body = content.substr(start);
  return reply;
}

FakeReply redirectTo(const std::string& location) {
  FakeReply reply;
  reply.status = 302;
  reply.headers.emplace_back("Location", location);
  return reply;
}

std::string patternBytes(size_t size, unsigned seed) {
  std::string s(size, '\0');
  // Unsigned arithmetic wraps, so a size and seed give the same bytes on each run. The bytes come
  // from bits 16 to 23 because the low bits of such a generator repeat after short cycles.
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

std::string ggufBytes(size_t size, unsigned seed) { return "GGUF" + patternBytes(size - 4, seed); }

}  // namespace ombrix::testing
