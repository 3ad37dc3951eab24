#pragma once
// One connection's socket as the server reads and writes it, with the server's limits
// on both: a request head must arrive whole within its deadline and within
// maxHeaderBytes, a kept-alive connection waits for its next request up to the idle
// limit, and a reply must be taken by its client within the reply limit. Bodies have no
// time limit. Every wait gives up once the connection is cut (ConnectionTable), and each
// step tells the table what the connection is waiting for.
//
// Reads are buffered: one wait and one receive fetch what the client has sent. Bytes
// past the current request (a pipelined next request) stay buffered for the next one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/body_reader.h"
#include "net/connection_table.h"
#include "net/http_server.h"

namespace ombrix::net {

class ConnectionStream final : public ByteSource {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionStream(ConnectionTable::Socket sock, ConnectionTable& table, const ServerLimits& limits);

  enum class Head {
    read,
    ended,        // the client closed, or the connection was cut: nothing to answer
    lateSilent,   // the deadline passed before the request line came whole: no reply
    late,         // the deadline passed within the header lines: 408
    tooLarge,     // beyond maxHeaderBytes: 431
    targetTooLong,  // a request line beyond maxHeaderBytes: 414
  };
  // Reads the next request head, whole, by `deadline`. Its bytes go to `head`; what
  // followed it stays buffered.
  Head readHead(std::string& head, Clock::time_point deadline);

  // Between requests of a kept-alive connection: waits up to the idle limit for the next
  // request's first bytes; false when the connection ended instead.
  bool awaitNextRequest();

  // A body's bytes (ByteSource): the buffered ones first, then the socket's, waiting as
  // long as the client takes, unless the connection is cut.
  long read(char* into, size_t size) override;

  // Sends all of `bytes` within the reply limit, counted from this call; false when the
  // client did not take them in time, or the connection failed or was cut.
  bool writeAll(std::string_view bytes);

  // Ends the connection's sending side, then reads and drops what the client still sends,
  // for at most `limit`: the `rest` of a body when its length is known, else until the
  // client ends its side or sends nothing for `quiet`. A client still sending a request the
  // server has answered (a refused head, a body left unread) would otherwise meet a reset,
  // which may destroy the reply before the client reads it.
  void linger(std::optional<std::uint64_t> rest, std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

  // Whether the client has closed or reset its connection, asked of the socket itself:
  // bytes of a pipelined next request do not count.
  bool clientGone() const;

  void enter(ConnectionPhase phase);
  ConnectionTable::Socket socket() const { return sock_; }

 private:
  size_t buffered() const { return buffer_.size() - begin_; }
  // Receives what the client has sent into the buffer; the bytes received, 0 when the
  // stream ended, -1 on failure.
  long receive();
  // waitReadable or waitWritable (a negative span waits for ever) in short slices, giving
  // up with -1 once the connection is cut.
  int waitUnlessCut(int (*waitFor)(std::intptr_t, std::chrono::milliseconds), std::chrono::milliseconds span);

  const ConnectionTable::Socket sock_;
  ConnectionTable& table_;
  const ServerLimits& limits_;
  ConnectionPhase phase_ = ConnectionPhase::idle;
  std::string buffer_;  // buffer_[begin_, end) is received and not yet taken
  size_t begin_ = 0;
};

}  // namespace ombrix::net
