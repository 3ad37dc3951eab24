#include "net/connection_stream.h"

#include <algorithm>
#include <cstring>

#include "net/request_head.h"
#include "platform/platform.h"

namespace ombrix::net {
namespace {

using std::chrono::milliseconds;

// What one receive asks for: a whole head of a browser's request, or a good piece of a body.
constexpr size_t receiveBytes = 16 * 1024;

milliseconds until(ConnectionStream::Clock::time_point deadline) {
  return std::chrono::duration_cast<milliseconds>(deadline - ConnectionStream::Clock::now());
}

}  // namespace

ConnectionStream::ConnectionStream(ConnectionTable::Socket sock, ConnectionTable& table, const ServerLimits& limits)
    : sock_(sock), table_(table), limits_(limits) {}

ConnectionStream::Head ConnectionStream::readHead(std::string& head, Clock::time_point deadline) {
  buffer_.erase(0, begin_);
  begin_ = 0;
  HeadScanner scanner;
  for (;;) {
    if (std::optional<size_t> end = scanner.scan(buffer_)) {
      if (*end > maxHeaderBytes) return Head::tooLarge;
      head.assign(buffer_, 0, *end);
      begin_ = *end;
      return Head::read;
    }
    // Without this bound one client could fill the engine's memory with header lines.
    if (buffer_.size() >= maxHeaderBytes) return scanner.requestLineSeen() ? Head::tooLarge : Head::targetTooLong;
    milliseconds wait = until(deadline);
    int ready = wait.count() > 0 ? waitUnlessCut(platform::waitReadable, wait) : 0;
    if (ready == 0) return scanner.requestLineSeen() ? Head::late : Head::lateSilent;
    if (ready < 0 || receive() <= 0) return Head::ended;
    enter(ConnectionPhase::hearing);
  }
}

bool ConnectionStream::awaitNextRequest() {
  if (buffered() > 0) return true;
  if (waitUnlessCut(platform::waitReadable, limits_.idle) <= 0) return false;
  buffer_.clear();
  begin_ = 0;
  if (receive() <= 0) return false;
  enter(ConnectionPhase::hearing);
  return true;
}

long ConnectionStream::read(char* into, size_t size) {
  if (size == 0) return 0;
  if (buffered() == 0) {
    // While the handler waits for body bytes, the connection waits on its client, and a
    // full server may cut it.
    enter(ConnectionPhase::hearing);
    if (waitUnlessCut(platform::waitReadable, milliseconds(-1)) <= 0) return -1;
    buffer_.clear();
    begin_ = 0;
    long got = receive();
    enter(ConnectionPhase::working);
    if (got <= 0) return got;
  }
  size_t n = std::min(size, buffered());
  std::memcpy(into, buffer_.data() + begin_, n);
  begin_ += n;
  return static_cast<long>(n);
}

// Each send takes what the socket takes now; between them the wait is bounded by the
// reply's deadline, so a client that does not read cannot hold its thread and its place
// for ever.
bool ConnectionStream::writeAll(std::string_view bytes) {
  Clock::time_point deadline = Clock::now() + limits_.reply;
  while (!bytes.empty()) {
    long sent = platform::socketWriteNow(sock_, bytes.data(), bytes.size());
    if (sent < 0) return false;
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      if (phase_ == ConnectionPhase::sending) enter(ConnectionPhase::working);
      continue;
    }
    enter(ConnectionPhase::sending);
    milliseconds wait = until(deadline);
    if (wait.count() <= 0 || waitUnlessCut(platform::waitWritable, wait) <= 0) return false;
  }
  return true;
}

void ConnectionStream::linger(std::optional<std::uint64_t> rest, milliseconds quiet, milliseconds limit) {
  platform::socketShutdownSend(sock_);
  enter(ConnectionPhase::hearing);
  auto take = [&](size_t n) {
    if (rest) *rest -= std::min<std::uint64_t>(*rest, n);
  };
  take(buffered());
  Clock::time_point end = Clock::now() + limit;
  char dropped[16 * 1024];
  while (!rest || *rest > 0) {
    milliseconds wait = rest ? until(end) : std::min(quiet, until(end));
    if (wait.count() <= 0 || waitUnlessCut(platform::waitReadable, wait) <= 0) return;
    long got = platform::socketRead(sock_, dropped, sizeof dropped);
    if (got <= 0) return;
    take(static_cast<size_t>(got));
  }
}

bool ConnectionStream::clientGone() const { return platform::peerGone(sock_); }

void ConnectionStream::enter(ConnectionPhase phase) {
  if (phase_ == phase) return;
  phase_ = phase;
  table_.setPhase(sock_, phase, Clock::now());
}

long ConnectionStream::receive() {
  size_t kept = buffer_.size();
  buffer_.resize(kept + receiveBytes);
  long got = platform::socketRead(sock_, buffer_.data() + kept, receiveBytes);
  buffer_.resize(kept + static_cast<size_t>(std::max(got, 0L)));
  return got;
}

// Wine, for one, does not wake a wait on a socket that another thread shuts down, and a
// cut connection must free its place promptly: the table is asked between slices.
int ConnectionStream::waitUnlessCut(int (*waitFor)(std::intptr_t, milliseconds), milliseconds span) {
  constexpr milliseconds slice{200};
  Clock::time_point end = Clock::now() + span;
  for (;;) {
    milliseconds wait = slice;
    if (span.count() >= 0) {
      wait = std::min(slice, until(end));
      if (wait.count() <= 0) return 0;
    }
    int ready = waitFor(sock_, wait);
    if (ready != 0) return ready;
    if (table_.isCut(sock_)) return -1;
  }
}

}  // namespace ombrix::net
