#include "platform/kill_job.h"

namespace ombrix::platform {

std::array<unsigned char, extendedLimitInfoSize> killOnCloseLimits() {
  std::array<unsigned char, extendedLimitInfoSize> info{};
  for (int i = 0; i < 4; ++i) info[16 + i] = static_cast<unsigned char>(jobObjectLimitKillOnJobClose >> (8 * i));
  return info;
}

void KillJob::bind(const JobCalls& calls, void* process) {
  if (!job_) {
    void* job = calls.createJob();
    if (!job) return;
    auto limits = killOnCloseLimits();
    // Kept even if the limit cannot be set: the next child then joins without a new job.
    calls.setInformation(job, jobObjectExtendedLimitInformation, limits.data(),
                         static_cast<std::uint32_t>(limits.size()));
    job_ = job;
  }
  calls.assign(job_, process);
}

bool startSuspended(KillJob& job, const JobCalls& jobCalls, const ResumeCalls& resumeCalls, void* process,
                    void* thread) {
  job.bind(jobCalls, process);
  resumeCalls.lowerPriority(process);
  return resumeCalls.resume(thread);
}

}  // namespace ombrix::platform
