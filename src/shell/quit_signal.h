#pragma once
#include <condition_variable>
#include <mutex>

namespace ombrix {

// A one-slot signal without payload: put() waits while the slot is full, take() waits
// until a token is there. The first quit request's token ends serving; later ones wait
// harmlessly and end with the process.
class QuitSignal {
 public:
  void put() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !full_; });
    full_ = true;
    changed_.notify_all();
  }
  void take() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return full_; });
    full_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool full_ = false;  // guarded by mu_
};

}  // namespace ombrix
