#pragma once
// The steps of the Windows kill-on-close binding, apart from the kernel32 calls that carry
// them out, so their order and failure rules are tested on every system.
//
// Every child joins one job object whose limit kills all its processes when the job's
// last handle closes. The engine holds the only handle and never closes it: when the
// engine's process ends, however it ends, Windows closes the handle and the children end.
#include <array>
#include <cstdint>
#include <functional>

namespace ombrix::platform {

// The kernel32 functions, looked up by name by the Windows layer (tests pass fakes).
// Handles are opaque; null means failure.
struct JobCalls {
  std::function<void*()> createJob;  // CreateJobObjectW(no security attributes, no name)
  std::function<void(void* job, std::uint32_t infoClass, const void* info, std::uint32_t size)> setInformation;
  std::function<void*(std::uint32_t access, bool inherit, std::uint32_t pid)> openProcess;
  std::function<void(void* job, void* process)> assign;  // AssignProcessToJobObject
  std::function<void(void* handle)> closeHandle;
};

inline constexpr std::uint32_t jobObjectExtendedLimitInformation = 9;
// PROCESS_ALL_ACCESS in its older form: STANDARD_RIGHTS_REQUIRED, SYNCHRONIZE, 0xFFF.
inline constexpr std::uint32_t processAllAccess = 0x1F0FFF;
inline constexpr std::uint32_t jobObjectLimitKillOnJobClose = 0x2000;
inline constexpr std::size_t extendedLimitInfoSize = 144;  // on 64-bit Windows

// A JOBOBJECT_EXTENDED_LIMIT_INFORMATION, all zero but BasicLimitInformation.LimitFlags
// (32 bits, little-endian, at byte 16) = the kill-on-close flag.
std::array<unsigned char, extendedLimitInfoSize> killOnCloseLimits();

// The one job of the process. Not locked: binds happen only inside start, with the
// engine's mu held.
class KillJob {
 public:
  // Creates the job on first use (retried on the next bind while creation fails), then
  // puts process `pid` into it. Every failure is silent; the child then runs unbound.
  void bind(const JobCalls& calls, std::uint32_t pid);
  void* handle() const { return job_; }

 private:
  void* job_ = nullptr;  // never closed once created
};

}  // namespace ombrix::platform
