/*
 * Keeps a small phase machine under one lock: begin claims the task, succeed or fail ends it and
 * raises the ending count. That count names a failure, so awaitRetry and forgetFailure act only on
 * the outcome their caller saw.
 */
#include "shell/install_task.h"

#include <utility>

#include "common/text.h"

namespace ombrix {

bool InstallTask::begin() {
  MutexLock lock(mu_);
  if (phase_ == InstallPhase::running) return false;
  phase_ = InstallPhase::running;
  err_.clear();
  began_.notify_all();
  return true;
}

bool InstallTask::awaitRetry(std::uint64_t ending, std::chrono::milliseconds span) {
  MutexLock lock(mu_);
  auto until = std::chrono::steady_clock::now() + span;
  // Checked again after each wake, which may be spurious; the deadline is fixed once, so repeated
  // wakes cannot stretch the span.
  while (failureStands(ending)) {
    if (began_.wait_until(mu_, until) == std::cv_status::timeout) return failureStands(ending);
  }
  return false;
}

bool InstallTask::failureStands(std::uint64_t ending) const {
  return phase_ == InstallPhase::failed && endings_ == ending;
}

void InstallTask::succeed() {
  MutexLock lock(mu_);
  phase_ = InstallPhase::none;
  ++endings_;
}

std::uint64_t InstallTask::fail(const std::string& message) {
  MutexLock lock(mu_);
  phase_ = InstallPhase::failed;
  err_ = text::capText(message);
  return ++endings_;
}

void InstallTask::forgetFailure(std::uint64_t ending) {
  MutexLock lock(mu_);
  // A caller holding 3 changes nothing once a later failure has made endings_ 4.
  if (phase_ != InstallPhase::failed || endings_ != ending) return;
  phase_ = InstallPhase::none;
  err_.clear();
}

void InstallTask::setProgress(progress prog) {
  MutexLock lock(mu_);
  prog_ = std::move(prog);
}

InstallTask::Facts InstallTask::facts() const {
  MutexLock lock(mu_);
  return Facts{phase_, err_, prog_, endings_};
}

}  // namespace ombrix
