#include "shell/output_queue.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include "common/mutex.h"
#include "platform/platform.h"

namespace ombrix {

// Shared by the queue and its writer thread, so the thread never outlives what it uses.
struct OutputQueue::State {
  Mutex mu;
  std::condition_variable_any changed;  // a line queued, a line written, or the end
  std::deque<std::string> lines GUARDED_BY(mu);
  bool writing GUARDED_BY(mu) = false;  // a line is in the sink now
  bool ended GUARDED_BY(mu) = false;
  size_t dropped GUARDED_BY(mu) = 0;
  size_t capacity;
  Sink sink;
  bool inPush = false;  // fixed before the queue is shared

  void run() EXCLUDES(mu) {
    for (;;) {
      std::string line;
      {
        MutexLock lock(mu);
        while (lines.empty() && !ended) changed.wait(mu);
        if (lines.empty()) return;
        line = std::move(lines.front());
        lines.pop_front();
        writing = true;
      }
      sink(line);  // may block for as long as nobody reads; no lock is held
      MutexLock lock(mu);
      writing = false;
      changed.notify_all();
    }
  }
};

OutputQueue::OutputQueue(size_t capacity, Sink sink, Delivery delivery) : state_(std::make_shared<State>()) {
  state_->capacity = capacity;
  state_->sink = std::move(sink);
  state_->inPush = delivery == Delivery::inPush;
  if (state_->inPush) return;
  try {
    std::thread([state = state_] { state->run(); }).detach();
  } catch (const std::system_error&) {
    // No thread to write: every line is dropped, as for a reader that never reads.
    MutexLock lock(state_->mu);
    state_->capacity = 0;
  }
}

OutputQueue::~OutputQueue() {
  MutexLock lock(state_->mu);
  state_->ended = true;
  state_->changed.notify_all();
}

bool OutputQueue::push(std::string bytes) {
  if (state_->inPush) {
    state_->sink(bytes);
    return true;
  }
  MutexLock lock(state_->mu);
  if (state_->lines.size() >= state_->capacity) {
    ++state_->dropped;
    return false;
  }
  state_->lines.push_back(std::move(bytes));
  state_->changed.notify_all();
  return true;
}

bool OutputQueue::drain(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  MutexLock lock(state_->mu);
  while (!state_->lines.empty() || state_->writing) {
    if (state_->changed.wait_until(state_->mu, end) == std::cv_status::timeout) {
      return state_->lines.empty() && !state_->writing;
    }
  }
  return true;
}

size_t OutputQueue::dropped() const {
  MutexLock lock(state_->mu);
  return state_->dropped;
}

OutputQueue& standardOutput() {
  // Never destroyed: the writer may still be blocked in a write when the process ends.
  static OutputQueue* queue = new OutputQueue(
      128,
      [](std::string_view bytes) { (void)platform::writeStandardOutput(bytes); },  // a closed output costs the line
      platform::standardOutputIsFile() ? OutputQueue::Delivery::inPush : OutputQueue::Delivery::writerThread);
  return *queue;
}

}  // namespace ombrix
