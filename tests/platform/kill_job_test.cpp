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
  bool resumeFails = false;
  std::vector<unsigned char> limits;
  int jobs = 0;
  char processes[3] = {};  // children's process handles
  char thread = 0;

  void* job(int n) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000 + n)); }
  void* process(int n) { return &processes[n]; }

  std::string name(void* handle) {
    for (int n = 0; n < 3; ++n) {
      if (handle == process(n)) return "process" + std::to_string(n);
    }
    return handle == &thread ? "thread" : std::to_string(reinterpret_cast<std::uintptr_t>(handle));
  }

  JobCalls jobCalls() {
    return {
        [this]() -> void* {
          calls.push_back("create");
          return createFails ? nullptr : job(++jobs);
        },
        [this](void* job, std::uint32_t infoClass, const void* info, std::uint32_t size) {
          calls.push_back("set " + name(job) + " " + std::to_string(infoClass) + " " + std::to_string(size));
          auto* bytes = static_cast<const unsigned char*>(info);
          limits.assign(bytes, bytes + size);
        },
        [this](void* job, void* proc) { calls.push_back("assign " + name(job) + " " + name(proc)); },
    };
  }

  ResumeCalls resumeCalls() {
    return {
        [this](void* proc) { calls.push_back("priority " + name(proc)); },
        [this](void* t) {
          calls.push_back("resume " + name(t));
          return !resumeFails;
        },
    };
  }
};

const std::string firstJob = std::to_string(0x1001);

TEST(KillJobTest, OneJobWithOnlyTheKillOnCloseLimitHoldsEveryChild) {
  FakeKernel kernel;
  KillJob killJob;

  killJob.bind(kernel.jobCalls(), kernel.process(1));
  killJob.bind(kernel.jobCalls(), kernel.process(2));

  std::vector<std::string> expected = {
      "create", "set " + firstJob + " 9 144",
      "assign " + firstJob + " process1",  // the handle from creating the child, no lookup by id
      "assign " + firstJob + " process2",  // the same job: no second create, the job is never closed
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
  killJob.bind(kernel.jobCalls(), kernel.process(1));  // no job: this child stays unbound
  EXPECT_EQ(kernel.calls, std::vector<std::string>{"create"});
  EXPECT_EQ(killJob.handle(), nullptr);

  kernel.calls.clear();
  kernel.createFails = false;
  killJob.bind(kernel.jobCalls(), kernel.process(2));  // the next child makes the job and joins it
  std::vector<std::string> expected = {"create", "set " + firstJob + " 9 144", "assign " + firstJob + " process2"};
  EXPECT_EQ(kernel.calls, expected);
  EXPECT_EQ(killJob.handle(), kernel.job(1));
}

// The child runs its first instruction only after it has joined the job and had its
// priority lowered; without a job it still runs, unbound, as the binding is only a help.
TEST(KillJobTest, ASuspendedChildJoinsTheJobBeforeItRuns) {
  struct Case {
    const char* what;
    bool createFails;
    bool resumeFails;
    std::vector<std::string> calls;
    bool started;
  } cases[] = {
      {"bound",
       false,
       false,
       {"create", "set " + firstJob + " 9 144", "assign " + firstJob + " process1", "priority process1",
        "resume thread"},
       true},
      {"no job", true, false, {"create", "priority process1", "resume thread"}, true},
      {"not resumed",
       false,
       true,
       {"create", "set " + firstJob + " 9 144", "assign " + firstJob + " process1", "priority process1",
        "resume thread"},
       false},
  };
  for (const auto& c : cases) {
    FakeKernel kernel;
    KillJob killJob;
    kernel.createFails = c.createFails;
    kernel.resumeFails = c.resumeFails;
    bool started = startSuspended(killJob, kernel.jobCalls(), kernel.resumeCalls(), kernel.process(1), &kernel.thread);
    EXPECT_EQ(started, c.started) << c.what;
    EXPECT_EQ(kernel.calls, c.calls) << c.what;
  }
}

}  // namespace
}  // namespace ombrix::platform
