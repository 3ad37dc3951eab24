#pragma once
// Reads one request body as its head frames it, never past its end: the bytes after it
// (a pipelined next request) stay in the source for the next turn of the connection.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/request_head.h"

namespace ombrix::net {

// Where a body's bytes come from: the connection, past its head.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes, waiting for at least one; 0 when the peer ended the stream, -1
  // on failure.
  virtual long read(char* into, size_t size) = 0;
};

// The most bytes of a chunk-size line (with its extensions) and of a chunked body's
// trailer section: far more than any client sends, and a bound on what a hostile one
// makes the server read before it gives up.
inline constexpr size_t maxChunkLineBytes = 1024;
inline constexpr size_t maxTrailerBytes = 16 * 1024;

class BodyReader {
 public:
  BodyReader(ByteSource& source, BodyFraming framing);

  // Up to `size` bytes of the body; 0 once it is whole, or when it ended before its end
  // (the stream ended, or a chunk was malformed): failed() tells which.
  size_t read(char* into, size_t size);
  bool complete() const { return state_ == State::done; }
  // The bytes of the body still to come when its head announced its length; nothing when
  // only the chunks will tell.
  std::optional<std::uint64_t> restAnnounced() const {
    if (chunked_) return std::nullopt;
    return state_ == State::data ? remaining_ : 0;
  }
  bool failed() const { return state_ == State::failed; }

 private:
  enum class State { sizeLine, data, dataEnd, trailers, done, failed };

  size_t readData(char* into, size_t size);
  // The chunked framing between data: the size line, the CRLF after data, the trailers.
  void readFraming();
  // One line without its CRLF or LF, at most `limit` bytes; false when the stream ended
  // or the line is longer.
  bool readLine(std::string& line, size_t limit);
  void takeChunkSize(const std::string& line);

  ByteSource& source_;
  const bool chunked_;
  State state_;
  std::uint64_t remaining_;  // of the body (a length) or of the current chunk
  size_t trailerBytes_ = 0;
};

}  // namespace ombrix::net
