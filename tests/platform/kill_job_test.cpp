// The kill-on-close binding's steps, with the kernel32 calls replaced by a recorder.
#include "platform/kill_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix::platform {
namespace {

struct FakeKernel {
  std::vector<std::string> calls;
  bool createFails = false;
  bool openFails = false;
  std::vector<unsigned char> limits;
  int jobs = 0;
  char process = 0;

  void* job(int n) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000 + n)); }

  JobCalls api() {
    return {
        [this]() -> void* {
          calls.push_back("create");
          return createFails ? nullptr : job(++jobs);
        },
        [this](void* job, std::uint32_t infoClass, const void* info, std::uint32_t size) {
          calls.push_back("set " + std::to_string(reinterpret_cast<std::uintptr_t>(job)) + " " +
                          std::to_string(infoClass) + " " + std::to_string(size));
          auto* bytes = static_cast<const unsigned char*>(info);
          limits.assign(bytes, bytes + size);
        },
        [this](std::uint32_t access, bool inherit, std::uint32_t pid) -> void* {
          calls.push_back("open " + std::to_string(access) + " " + std::to_string(inherit) + " " + std::to_string(pid));
          return openFails ? nullptr : &process;
        },
        [this](void* job, void* proc) {
          calls.push_back("assign " + std::to_string(reinterpret_cast<std::uintptr_t>(job)) +
                          (proc == &process ? " process" : " ?"));
        },
        [this](void* handle) { calls.push_back(handle == &process ? "close process" : "close other"); },
    };
  }
};

const std::string firstJob = std::to_string(0x1001);

TEST(KillJobTest, OneJobWithOnlyTheKillOnCloseLimitHoldsEveryChild) {
  FakeKernel kernel;
  KillJob killJob;

  killJob.bind(kernel.api(), 41);
  killJob.bind(kernel.api(), 42);

  std::vector<std::string> expected = {
      "create",
      "set " + firstJob + " 9 144",
      "open 2035711 0 41",  // 0x1F0FFF, not inheritable
      "assign " + firstJob + " process",
      "close process",
      "open 2035711 0 42",  // the same job: no second create, the job is never closed
      "assign " + firstJob + " process",
      "close process",
  };
  EXPECT_EQ(kernel.calls, expected);
  std::vector<unsigned char> limits(144, 0);
  limits[17] = 0x20;  // LimitFlags at byte 16, little-endian 0x00002000
  EXPECT_EQ(kernel.limits, limits);
  EXPECT_EQ(killJob.handle(), kernel.job(1));
}

TEST(KillJobTest, FailuresAreSilentAndJobCreationIsRetriedWithTheNextChild) {
  FakeKernel kernel;
  KillJob killJob;

  kernel.createFails = true;
  killJob.bind(kernel.api(), 41);  // no job: this child stays unbound, no process opened
  EXPECT_EQ(kernel.calls, std::vector<std::string>{"create"});
  EXPECT_EQ(killJob.handle(), nullptr);

  kernel.calls.clear();
  kernel.createFails = false;
  kernel.openFails = true;
  killJob.bind(kernel.api(), 42);  // job made, but the child cannot be opened
  std::vector<std::string> expected = {"create", "set " + firstJob + " 9 144", "open 2035711 0 42"};
  EXPECT_EQ(kernel.calls, expected);
  EXPECT_EQ(killJob.handle(), kernel.job(1));
}

}  // namespace
}  // namespace ombrix::platform
