/*
 * Counts admitted generations under one mutex: enter() takes a place or refuses at once, and
 * Place's destructor returns it through leave().
 */
#include "generation/waiting_line.h"

namespace ombrix::generation {

WaitingLine::Place WaitingLine::enter() {
  MutexLock lock(mu_);
  if (admitted_ >= admitted_max_) return Place(nullptr);
  ++admitted_;
  return Place(this);
}

size_t WaitingLine::admitted() const {
  MutexLock lock(mu_);
  return admitted_;
}

void WaitingLine::leave() {
  MutexLock lock(mu_);
  --admitted_;
}

}  // namespace ombrix::generation
