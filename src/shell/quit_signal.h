#pragma once
#include <condition_variable>

#include "common/mutex.h"

namespace ombrix {

// A one-slot signal without payload: put() waits while the slot is full, take() waits
// until a token is there. The first quit request's token ends serving; later ones wait
// harmlessly and end with the process.
class QuitSignal {
 public:
  void put() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (full_) changed_.wait(mu_);
    full_ = true;
    changed_.notify_all();
  }
  void take() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (!full_) changed_.wait(mu_);
    full_ = false;
    changed_.notify_all();
  }

 private:
  Mutex mu_;
  std::condition_variable_any changed_;
  bool full_ GUARDED_BY(mu_) = false;
};

}  // namespace ombrix
