// The server's own listening loop: a thread per accepted connection (connection_loop.h),
// no pool to exhaust and nothing to wait for when the engine ends.
#include "net/http_server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "common/mutex.h"
#include "net/connection_loop.h"
#include "net/connection_table.h"
#include "platform/platform.h"

namespace ombrix::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Descriptors the engine keeps for its own use (log, child, downloads) whatever the
// connections take.
constexpr size_t descriptorsKeptForTheEngine = 64;
// After a wait that found nothing to accept (the process out of descriptors for a moment),
// the pause before the next, so the loop does not spin on a connection it cannot take yet.
constexpr milliseconds acceptRetryPause{50};

// The cap on open connections. The table lets cut connections that are still closing
// reach twice the cap, so the cap is at most half the descriptors left to connections.
size_t connectionCap(const ServerLimits& limits) {
  if (limits.connections > 0) return limits.connections;
  size_t room = platform::descriptorLimit();
  room = room > 2 * descriptorsKeptForTheEngine ? room - descriptorsKeptForTheEngine : descriptorsKeptForTheEngine;
  return std::clamp<size_t>(room / 2, 8, maxConnections);
}

}  // namespace

// Counts the connection threads that are still running, so a server object that is
// destroyed (in tests; the engine keeps its server for the life of the process) can
// wait until none of them touches it any more. Outside the unnamed namespace: g++ refuses
// a type of it inside the server's own state once files are built together (unity build).
class ConnectionCount {
 public:
  void add() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++running_;
  }
  void done() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (--running_ == 0) none_.notify_all();
  }
  void waitNone() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (running_ != 0) none_.wait(mu_);
  }

 private:
  Mutex mu_;
  std::condition_variable_any none_;
  int running_ GUARDED_BY(mu_) = 0;
};

void ServerResponse::setHeader(const std::string& name, const std::string& value) {
  for (auto& h : headers) {
    if (h.first == name) {
      h.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

struct HttpServer::Impl {
  Impl(RequestHandler h, ServerLimits l)
      : handler(std::move(h)), limits(l), table(connectionCap(l), platform::socketShutdown) {}

  const RequestHandler handler;
  const ServerLimits limits;
  ConnectionTable table;
  ConnectionCount connectionCount;
  std::atomic<std::intptr_t> listener{-1};
  std::atomic<bool> closing{false};
  const ConnectionContext context{handler, limits, table, closing};

  void startConnection(std::intptr_t sock) {
    connectionCount.add();
    try {
      std::thread([this, sock, accepted = Clock::now()] {
        serveConnection(sock, accepted, context);
        connectionCount.done();
      }).detach();
    } catch (...) {
      // No thread to be had: this client is turned away, the next may find one.
      platform::socketClose(sock);
      connectionCount.done();
    }
  }

  // One wait for a burst of connections: every one waiting is taken before the next.
  void acceptUntilClosed(std::intptr_t sock) {
    while (!closing) {
      int ready = platform::waitReadable(sock, platform::listenerWaitSlice());
      if (ready == 0) continue;
      int taken = 0;
      for (std::intptr_t connection; !closing && (connection = platform::acceptConnection(sock)) >= 0; ++taken) {
        startConnection(connection);
      }
      if (taken == 0 && !closing) std::this_thread::sleep_for(acceptRetryPause);
    }
  }

  bool listen(const std::string& host, int port) {
    if (listener >= 0) return false;
    listener = platform::listenOn(host, port);
    return listener >= 0;
  }
};

HttpServer::HttpServer(RequestHandler handler, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {}

HttpServer::~HttpServer() {
  close();
  impl_->connectionCount.waitNone();
  if (impl_->listener >= 0) platform::socketClose(impl_->listener);
}

bool HttpServer::claim(const std::string& host, int port) { return impl_->listen(host, port); }

int HttpServer::claimAnyPort(const std::string& host) {
  if (!impl_->listen(host, 0)) return -1;
  std::string ip;
  int port = -1;
  return platform::socketLocal(impl_->listener, ip, port) ? port : -1;
}

void HttpServer::serve() {
  if (impl_->listener >= 0) impl_->acceptUntilClosed(impl_->listener);
}

// The listening socket is shut down, not closed, while serve() may still wait on it: its
// descriptor cannot be reused under that wait. The destructor closes it.
void HttpServer::close() {
  impl_->closing = true;
  if (impl_->listener >= 0) platform::socketShutdown(impl_->listener);
  impl_->table.cutAll();
}

}  // namespace ombrix::net
