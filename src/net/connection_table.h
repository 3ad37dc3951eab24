#pragma once
// The HTTP server's open connections and what each is waiting for, so that a full server
// makes room for a newcomer instead of locking every new client out.
//
// A server at its cap closes the connection that costs least to lose: one idle between
// requests first, else one held up by its own client (slow to send its request, or not
// reading its reply), the longest waiting first. A connection whose reply the engine is
// working on is never chosen, and when every connection is such, the newcomer is the
// one refused.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "common/mutex.h"

namespace ombrix::net {

enum class ConnectionPhase {
  idle,     // waiting for the first byte of a request
  hearing,  // a request is arriving: its head, or a body the handler reads
  working,  // the engine is answering
  // A finished reply waits for its client to take it. Cut like a slow sender: replies
  // are small next to the socket buffers, so only a client that stopped reading gets
  // here, and it loses nothing it was taking.
  sending,
};

class ConnectionTable {
 public:
  using Socket = std::intptr_t;
  using Clock = std::chrono::steady_clock;
  // Cuts a chosen connection (a shutdown: its own thread then closes the socket). Called
  // with the table's lock held, so the socket cannot be closed and reused meanwhile.
  using Cut = std::function<void(Socket)>;

  ConnectionTable(size_t cap, Cut cut);
  static constexpr std::chrono::milliseconds closingWait{1000};

  // Enters a new connection in phase idle, cutting one to make room when `cap` live
  // connections are open already. When too many cut ones are still closing, waits up to
  // `closingWait` for one to be gone. false: nothing could be cut, or the cut ones did
  // not close in time, or the table was closed (cutAll): the newcomer is not entered and
  // must be closed at once.
  [[nodiscard]] bool admit(Socket s, Clock::time_point now) EXCLUDES(mu_);
  void setPhase(Socket s, ConnectionPhase phase, Clock::time_point now) EXCLUDES(mu_);
  void remove(Socket s) EXCLUDES(mu_);
  // Whether `s` has been cut. A cut is a shutdown, which not every system reports to a
  // thread already waiting on the socket, so waits also ask here now and then.
  bool isCut(Socket s) const EXCLUDES(mu_);
  // Cuts every connection and admits none from now on (the server is closing): a
  // connection accepted just before, whose thread has not yet been admitted, must not
  // outlive the close.
  void cutAll() EXCLUDES(mu_);
  // Open connections, the cut ones still closing included.
  size_t size() const EXCLUDES(mu_);

 private:
  struct Entry {
    ConnectionPhase phase = ConnectionPhase::idle;
    Clock::time_point since;
    bool cut = false;
  };
  bool cutOne(Socket spare) REQUIRES(mu_);

  const size_t cap_;
  const Cut cut_;
  mutable Mutex mu_;
  std::condition_variable_any removed_;  // an entry left the table
  std::map<Socket, Entry> entries_ GUARDED_BY(mu_);
  size_t live_ GUARDED_BY(mu_) = 0;  // entries not cut
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace ombrix::net
