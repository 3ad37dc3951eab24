/*
 * Keeps the held child, its key and its phase in step by changing them together under one mutex.
 * hold() fills the slot, markReady() advances it, and the removing calls empty it through
 * removeLocked(). Of those, take() and takeIfIdle() first record the child for unloaded() to
 * compare with later.
 */
#include "shell/child_slot.h"

#include <utility>

namespace ombrix {

void ChildSlot::hold(platform::Child child, std::string key) {
  MutexLock lock(mu_);
  child_ = std::move(child);
  key_ = std::move(key);
  phase_ = ChildPhase::starting;
}

bool ChildSlot::markReady(const platform::Child& child) {
  MutexLock lock(mu_);
  if (child_ != child || phase_ != ChildPhase::starting) return false;
  phase_ = ChildPhase::ready;
  return true;
}

void ChildSlot::markUse(Clock::time_point when) {
  MutexLock lock(mu_);
  lastUse_ = when;
}

platform::Child ChildSlot::removeLocked() {
  key_.clear();
  phase_ = ChildPhase::none;
  return std::exchange(child_, nullptr);
}

platform::Child ChildSlot::take() {
  MutexLock lock(mu_);
  // An empty slot leaves the earlier record, so a second take() does not erase which child was
  // unloaded.
  if (child_) unloaded_ = child_;
  return removeLocked();
}

// Leaves unloaded_ untouched, so this removal does not count as an unload.
bool ChildSlot::takeIfHeld(const platform::Child& child) {
  MutexLock lock(mu_);
  if (!child_ || child_ != child) return false;
  (void)removeLocked();
  return true;
}

void ChildSlot::forgetIfEnded() {
  MutexLock lock(mu_);
  if (child_ && platform::childEnded(child_)) (void)removeLocked();
}

platform::Child ChildSlot::takeIfIdle(Clock::time_point now, std::chrono::nanoseconds span) {
  MutexLock lock(mu_);
  // With a span of 300 s, a child last used exactly 300 s ago stays. One still starting stays
  // however old lastUse_ is.
  if (!child_ || phase_ != ChildPhase::ready || now - lastUse_ <= span) return nullptr;
  unloaded_ = child_;
  return removeLocked();
}

bool ChildSlot::unloaded(const platform::Child& child) const {
  MutexLock lock(mu_);
  // Same owner, same child: a weak pointer is compared without locking it.
  return child && !unloaded_.owner_before(child) && !child.owner_before(unloaded_);
}

platform::Child ChildSlot::current() const {
  MutexLock lock(mu_);
  return child_;
}

bool ChildSlot::holds(const platform::Child& child) const {
  MutexLock lock(mu_);
  return child_ && child_ == child;
}

ChildPhase ChildSlot::phase() const {
  MutexLock lock(mu_);
  return phase_;
}

std::string ChildSlot::key() const {
  MutexLock lock(mu_);
  return key_;
}

ChildSlot::Clock::time_point ChildSlot::lastUse() const {
  MutexLock lock(mu_);
  return lastUse_;
}

}  // namespace ombrix
