/*
 * Turns clock readings passed in by callers into durations, under one lock.
 */
#include "shell/generation_times.h"

namespace ombrix {

void GenerationTimes::begin(Clock::time_point now) {
  MutexLock lock(mu_);
  started_ = now;
}

void GenerationTimes::end(Clock::time_point now, bool answered) {
  MutexLock lock(mu_);
  // Begun at 10 s and answered at 14 s stores 4 s; without a begin, last_ stays.
  if (answered && started_) last_ = now - *started_;
  started_.reset();
}

GenerationTimes::Facts GenerationTimes::facts(Clock::time_point now) const {
  MutexLock lock(mu_);
  Facts facts;
  if (started_) facts.running = now - *started_;
  facts.last = last_;
  return facts;
}

}  // namespace ombrix
