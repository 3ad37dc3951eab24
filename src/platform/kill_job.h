#pragma once
// The steps of the Windows kill-on-close binding, apart from the kernel32 calls that carry
// them out, so their order and failure rules are tested on every system.
//
// Every child joins one job object whose limit kills all its processes when the job's
// last handle closes. The engine holds the only handle and never closes it: when the
// engine's process ends, however it ends, Windows closes the handle and the children end.
//
// A child is created suspended and joins the job through the process handle that
// creating it returned, before its first instruction runs: it never runs outside the job,
// and no process id is looked up again (an id can be reused by another process as soon
// as a child that died at once has been released).
#include <array>
#include <cstdint>
#include <functional>

namespace ombrix::platform {

// The kernel32 job functions, looked up by name by the Windows layer (tests pass fakes).
// Handles are opaque; null means failure.
struct JobCalls {
  std::function<void*()> createJob;  // CreateJobObjectW(no security attributes, no name)
  std::function<void(void* job, std::uint32_t infoClass, const void* info, std::uint32_t size)> setInformation;
  std::function<void(void* job, void* process)> assign;  // AssignProcessToJobObject
};

// What makes a suspended child run (tests pass fakes).
struct ResumeCalls {
  // SetPriorityClass(BELOW_NORMAL_PRIORITY_CLASS). The creation flag asks for the same,
  // but not every Windows layer honours it (Wine ignores it); the explicit call is what
  // can be read back.
  std::function<void(void* process)> lowerPriority;
  std::function<bool(void* thread)> resume;  // ResumeThread; false when it failed
};

inline constexpr std::uint32_t jobObjectExtendedLimitInformation = 9;
inline constexpr std::uint32_t jobObjectLimitKillOnJobClose = 0x2000;
inline constexpr std::size_t extendedLimitInfoSize = 144;  // on 64-bit Windows

// A JOBOBJECT_EXTENDED_LIMIT_INFORMATION, all zero but BasicLimitInformation.LimitFlags
// (32 bits, little-endian, at byte 16) = the kill-on-close flag.
std::array<unsigned char, extendedLimitInfoSize> killOnCloseLimits();

// The one job of the process. Not locked: the caller serialises binds.
class KillJob {
 public:
  // Creates the job on first use (retried on the next bind while creation fails), then
  // puts the process into it. Every failure is silent; the child then runs unbound.
  void bind(const JobCalls& calls, void* process);
  void* handle() const { return job_; }

 private:
  void* job_ = nullptr;  // never closed once created
};

// Lets a child that was created suspended run: binds it to `job`, lowers its priority and
// only then resumes its first thread. Binding failures are silent (the child runs
// unbound). False when the thread could not be resumed: the caller must end the child,
// which would otherwise stay suspended for ever.
bool startSuspended(KillJob& job, const JobCalls& jobCalls, const ResumeCalls& resumeCalls, void* process,
                    void* thread);

}  // namespace ombrix::platform
