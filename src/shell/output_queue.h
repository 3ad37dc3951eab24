#pragma once
// Standard output is best effort, like the browser opener: a terminal paused with Ctrl+S
// or a launcher that never reads its pipe must not stall a generation that logs a line.
// Lines go into a small queue that a thread of its own writes out; when the queue is
// full a new line is dropped, never waited for. engine.log and the panel's log do not
// pass through here.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ombrix {

class OutputQueue {
 public:
  // Writes one line somewhere that may block for ever (the process's standard output).
  using Sink = std::function<void(std::string_view)>;

  // Through the writer thread, or straight from push() where the sink cannot block for
  // long (standard output on a disk file), which keeps such a file in step with the log.
  enum class Delivery { writerThread, inPush };

  // Starts the writer thread. It is never joined: it may be stuck in the sink when the
  // queue goes away, and ends once the sink returns.
  OutputQueue(size_t capacity, Sink sink, Delivery delivery = Delivery::writerThread);
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Queues the bytes for the sink; false (and dropped) when the queue is full. Never waits
  // for the sink.
  bool push(std::string bytes);
  // Waits until everything queued has gone through the sink, at most `limit`; true when it has.
  bool drain(std::chrono::milliseconds limit);
  // How many pushes were dropped so far.
  size_t dropped() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The engine's own queue to standard output (128 lines), started on first use and kept
// for the life of the process; written in push() when standard output is a disk file.
OutputQueue& standardOutput();

}  // namespace ombrix
