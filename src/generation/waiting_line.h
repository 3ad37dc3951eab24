#pragma once
// The generations admitted at once: the one running and a bounded number waiting for
// genLock. Each waiting generation holds a connection of the HTTP server that is never
// cut while it waits, so without a bound a burst of them would take every connection
// place and lock the panel, /health and /quit out.
#include <cstddef>

#include "common/mutex.h"

namespace ombrix::generation {

// What a generation refused by a full line answers.
inline constexpr const char* lineFullText = "hay demasiadas peticiones en espera";
// Far more than one page ever queues, and few enough to leave most connection places
// to the other routes.
inline constexpr size_t waitingLimit = 32;

class WaitingLine {
 public:
  // At most `waiting` generations wait while one runs.
  explicit WaitingLine(size_t waiting = waitingLimit) : admitted_max_(waiting + 1) {}
  WaitingLine(const WaitingLine&) = delete;
  WaitingLine& operator=(const WaitingLine&) = delete;

  // A place in the line, given back when it goes.
  class Place {
   public:
    explicit Place(WaitingLine* line) : line_(line) {}
    Place(Place&& other) noexcept : line_(other.line_) { other.line_ = nullptr; }
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (line_) line_->leave();
    }
    // false: the line was full and nothing was taken.
    explicit operator bool() const { return line_ != nullptr; }

   private:
    WaitingLine* line_;
  };

  // A place, or an empty one at once when the line is full.
  Place enter() EXCLUDES(mu_);
  size_t admitted() const EXCLUDES(mu_);

 private:
  void leave() EXCLUDES(mu_);

  const size_t admitted_max_;
  mutable Mutex mu_;
  size_t admitted_ GUARDED_BY(mu_) = 0;
};

}  // namespace ombrix::generation
