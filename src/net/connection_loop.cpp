#include "net/connection_loop.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "net/body_reader.h"
#include "net/connection_stream.h"
#include "net/reply.h"
#include "net/reply_bytes.h"
#include "net/request_head.h"
#include "platform/platform.h"

namespace ombrix::net {
namespace {

using Clock = ConnectionTable::Clock;

// The most of a body beyond what its handler reads that is read and dropped to keep the
// connection usable: a moment's transfer on loopback. Anything larger costs more than a
// new connection, so its connection is closed instead (the reply says so).
constexpr size_t droppableRest = 64 * 1024;

class Request final : public ServerRequest {
 public:
  Request(const RequestHead& head, BodyFraming framing, ConnectionStream& stream)
      : head_(head), framing_(framing), stream_(stream), body_(stream, framing) {}

  const std::string& method() const override { return head_.method; }
  const std::string& path() const override { return head_.path; }
  std::string header(const std::string& name) const override {
    const std::string* value = head_.field(name);
    return value ? *value : std::string();
  }
  bool fromLoopback() const override { return platform::socketPeerIsLoopback(stream_.socket()); }
  bool clientGone() const override { return stream_.clientGone(); }

  std::optional<std::string> readBody(size_t limit) const override {
    if (bodyRead_ || framing_.kind == BodyFraming::Kind::none) return std::string();
    bodyRead_ = true;
    if (expectsContinue(head_) && !stream_.writeAll(continueBytes)) return std::nullopt;
    // Past the limit the body is read on and dropped while its rest is small, so the
    // connection stays usable; a larger rest is left, and the connection closes.
    size_t stopAfter = restToDrop(limit);
    std::string body;
    char chunk[16 * 1024];
    for (size_t taken = 0; taken < stopAfter;) {
      size_t got = body_.read(chunk, std::min(sizeof chunk, stopAfter - taken));
      if (got == 0) break;
      if (body.size() < limit) body.append(chunk, std::min(got, limit - body.size()));
      taken += got;
    }
    // A body cut short must not be acted on: its end was never seen.
    if (body_.failed()) return std::nullopt;
    return body;
  }

  // The body of a request whose handler did not read it, read and dropped when it is
  // small. A client that waits for "100 Continue" has not sent it: it is left, and the
  // connection closes.
  void dropBody() const {
    if (!bodyRead_ && expectsContinue(head_)) return;
    (void)readBody(0);
  }

  // A body left in the socket would be read as the next request.
  bool bodyLeftUnread() const { return framing_.kind != BodyFraming::Kind::none && !body_.complete(); }
  // What of its body the client will still send; a client that waits for "100 Continue"
  // and was never asked sends nothing more.
  std::optional<std::uint64_t> restToCome() const {
    if (!bodyRead_ && expectsContinue(head_)) return 0;
    return body_.restAnnounced();
  }

 private:
  // How much of a body is read before giving up on reading it whole (SIZE_MAX: all of
  // it): `limit` and at most droppableRest more. A length known to be larger stops at the
  // limit; a chunked body's length is only known once it is read.
  size_t restToDrop(size_t limit) const {
    size_t room = std::min(limit, SIZE_MAX / 2) + droppableRest;
    if (framing_.kind == BodyFraming::Kind::length) return framing_.length <= room ? SIZE_MAX : limit;
    return room + 1;
  }

  const RequestHead& head_;
  const BodyFraming framing_;
  ConnectionStream& stream_;
  mutable BodyReader body_;
  mutable bool bodyRead_ = false;
};

// The handler's reply, or the server's own JSON error when the handler failed: what it
// wrote before failing is not sent.
ServerResponse answer(const RequestHandler& handler, const Request& request) {
  ServerResponse response;
  try {
    handler(request, response);
  } catch (...) {
    response = ServerResponse{};
    errorOut(response, 500, "error interno");
  }
  return response;
}

// How long a closing connection reads on what its client still sends (see linger): on
// loopback, megabytes arrive without a pause this long, and a client that sends nothing
// more is let go at once.
constexpr std::chrono::milliseconds lingerQuiet{100};
constexpr std::chrono::milliseconds lingerLimit{2000};

// What follows a request on its connection.
enum class Then {
  next,   // the next request
  close,  // the end
};

// The end of a connection whose client may still be sending: unless the server is
// closing, once the client has stopped sending what was not read.
Then lingerThenClose(ConnectionStream& stream, const ConnectionContext& context,
                     std::optional<std::uint64_t> rest = std::nullopt) {
  if (!context.closing) stream.linger(rest, lingerQuiet, lingerLimit);
  return Then::close;
}

// A refusal, after which the connection ends once the client has stopped sending.
Then refuse(ConnectionStream& stream, const ConnectionContext& context, int status) {
  return stream.writeAll(refusalBytes(status)) ? lingerThenClose(stream, context) : Then::close;
}

// A head still arriving at its deadline comes from a client too slow to lose a reply to a
// reset; it is not waited for any longer.
Then refuseLate(ConnectionStream& stream) {
  (void)stream.writeAll(refusalBytes(408));
  return Then::close;
}

// Serves one request. A head that was late, too large, malformed or unclear about its
// body's end ends the connection: where its bytes end is unknown, so nothing after them
// can be read as a request.
Then serveRequest(ConnectionStream& stream, Clock::time_point deadline, const ConnectionContext& context) {
  using Head = ConnectionStream::Head;
  std::string bytes;
  switch (stream.readHead(bytes, deadline)) {
    case Head::read: break;
    case Head::tooLarge: return refuse(stream, context, 431);
    case Head::targetTooLong: return refuse(stream, context, 414);
    case Head::late: return refuseLate(stream);
    case Head::ended:
    case Head::lateSilent: return Then::close;
  }
  stream.enter(ConnectionPhase::working);
  ParsedHead parsed = parseRequestHead(bytes);
  std::optional<BodyFraming> framing = parsed.refusal ? std::nullopt : bodyFraming(parsed.head);
  if (!framing) return refuse(stream, context, parsed.refusal ? parsed.refusal : 400);
  Request request(parsed.head, *framing, stream);
  ServerResponse response = answer(context.handler, request);
  request.dropBody();
  bool unread = request.bodyLeftUnread();
  bool keep = keepsAlive(parsed.head) && !unread && !context.closing;
  ReplyFraming reply{parsed.head.method == "HEAD", !keep, parsed.head.http10, context.limits.idle};
  if (!stream.writeAll(replyBytes(response, reply))) return Then::close;
  if (keep) return Then::next;
  return unread ? lingerThenClose(stream, context, request.restToCome()) : Then::close;
}

void serveAdmitted(ConnectionTable::Socket sock, Clock::time_point accepted, const ConnectionContext& context) {
  ConnectionStream stream(sock, context.table, context.limits);
  // The first head's time counts from the accept; a kept-alive connection's next head's
  // from its first byte, after up to the idle limit of waiting.
  Clock::time_point deadline = accepted + context.limits.header;
  for (bool first = true;; first = false) {
    if (!first) {
      stream.enter(ConnectionPhase::idle);
      if (!stream.awaitNextRequest()) return;
      deadline = Clock::now() + context.limits.header;
    }
    if (serveRequest(stream, deadline, context) == Then::close || context.closing) return;
  }
}

}  // namespace

void serveConnection(ConnectionTable::Socket sock, Clock::time_point accepted, const ConnectionContext& context) {
  platform::prepareConnection(sock);
  if (!context.table.admit(sock, accepted)) {
    platform::socketClose(sock);
    return;
  }
  try {
    serveAdmitted(sock, accepted, context);
  } catch (...) {
    // Out of memory for one request's bytes: this connection ends, the server goes on.
  }
  context.table.remove(sock);
  platform::socketShutdown(sock);
  platform::socketClose(sock);
}

}  // namespace ombrix::net
