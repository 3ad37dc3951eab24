#pragma once
// One accepted connection, served request by request on its own thread until it ends:
// the head read within its limits, the handler called, the reply written, and the
// connection kept for the next request only when its client keeps it and every byte of
// this request has been read.
#include <atomic>
#include <chrono>

#include "net/connection_table.h"
#include "net/http_server.h"

namespace ombrix::net {

struct ConnectionContext {
  const RequestHandler& handler;
  const ServerLimits& limits;
  ConnectionTable& table;
  const std::atomic<bool>& closing;  // the server is closing: no further request is read
};

// Serves `sock`, accepted at `accepted`, then closes it. A full table that cannot make
// room closes it at once. Never throws.
void serveConnection(ConnectionTable::Socket sock, ConnectionTable::Clock::time_point accepted,
                     const ConnectionContext& context);

}  // namespace ombrix::net
