// Child processes as the POSIX platform layer launches them: what they inherit, how a
// failed launch reads, that every ended child is reaped, and that a child dies with the
// process that launched it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "platform/platform.h"
#include "supervisor/child_fixture.h"

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test starts a real program through platform::launchHidden and judges it from outside: by
// what it writes into a TempDir, by the state of its pid, or by the error a failed launch returns.
// Environment overrides must be in place before the launch, because the child takes its
// environment then. Most tests finish with waitForExit followed by reaped, in that order, since an
// ended child keeps its pid until it is waited for. The last test runs a separate launcher
// process, as the test program cannot kill itself and still look at the outcome.
std::string launcherProbeBin() { return (fs::path(OMBRIX_FAKE_LLAMA_BIN).parent_path() / "launcher_probe").string(); }

TEST(ProcessTest, FailedLaunchCarriesTheSystemTextAndLeavesNoChild) {
  TempDir dir;
  writeFile(dir.file("not-executable"), "#!/bin/sh\n");
  // With no execute bit at all, exec is refused even for root, so the case does not depend on who
  // runs the tests.
  chmod(dir.file("not-executable").c_str(), 0644);
  struct Case {
    std::string program;
    const char* text;
  };
  const Case cases[] = {
      {dir.file("absent/llama-server"), "No such file or directory"},
      {"ombrix-no-such-program", "No such file or directory"},  // looked up along PATH
      {dir.file("not-executable"), "Permission denied"},
      {dir.path(), "Permission denied"},
  };
  for (const auto& c : cases) {
    auto child = platform::launchHidden(c.program, {"-m", "x"});
    ASSERT_TRUE(child.failed()) << c.program;
    EXPECT_EQ(child.text(), c.text) << c.program;
  }
}

TEST(ProcessTest, ChildGetsNullStreamsNoInheritedDescriptorsLowerPriorityAndItsArguments) {
  TempDir dir;
  // Descriptors the engine holds without close-on-exec, like the HTTP server's accepted
  // sockets: none of them may reach the child.
  int leakyFile = ::open("/dev/null", O_RDONLY);
  int leakySockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, leakySockets), 0);
  EnvOverride info("FAKE_LLAMA_INFO", dir.file("info"));
  // A blank, an empty string and a tab would be split or lost if the arguments were ever joined
  // into one shell command line.
  std::vector<std::string> args = {"-m", dir.file("a folder/with blanks.gguf"), "--port", "0", "", "tab\there"};

  // The file and both sockets must still be open here; closing them before the launch would make
  // the descriptor check below pass without testing anything.
  auto child = platform::launchHidden(OMBRIX_FAKE_LLAMA_BIN, args);
  ::close(leakyFile);
  ::close(leakySockets[0]);
  ::close(leakySockets[1]);
  ASSERT_TRUE(child.succeeded()) << child.text();
  // A successful launch does not mean the child has already reported, so the file is awaited
  // before it is read.
  ASSERT_TRUE(eventually([&] { return fileExists(dir.file("info")); }));

  ChildInfo got = readChildInfo(dir.file("info"));
  EXPECT_EQ(got.args, args);
  EXPECT_EQ(got.facts["pid"], std::to_string(platform::childId(child.value())));
  EXPECT_EQ(got.facts["ppid"], std::to_string(getpid()));
  EXPECT_EQ(got.facts["fds"], "");
  EXPECT_EQ(got.facts["stdin"], "/dev/null");
  EXPECT_EQ(got.facts["stdout"], "/dev/null");
  EXPECT_EQ(got.facts["stderr"], "/dev/null");
  EXPECT_EQ(got.facts["cwd"], fs::current_path().string());
  // Niceness is relative to this process and stops at 19: from 0 the child gets 10, from 15 it
  // gets 19 rather than 25.
  EXPECT_EQ(got.facts["nice"], std::to_string(std::min(getpriority(PRIO_PROCESS, 0) + 10, 19)));

  platform::killChild(child.value());
  platform::waitForExit(child.value());
  EXPECT_TRUE(reaped(platform::childId(child.value())));
}

TEST(ProcessTest, ChildInheritsTheEnvironmentWithAddedVariablesAndDefaultSignals) {
  TempDir dir;
  signal(SIGPIPE, SIG_IGN);  // as the engine does for itself
  EnvOverride inherited("OMBRIX_PROBE_INHERITED", "heredado");
  EnvOverride replaced("OMBRIX_PROBE_REPLACED", "viejo");
  platform::LaunchOptions options;
  options.extraEnv = {{"OMBRIX_PROBE_REPLACED", "nuevo"}, {"OMBRIX_PROBE_ADDED", "añadido"}};
  // The shell expands the variables itself, so line one shows the environment it really received.
  // $$ is the shell's own pid, which makes grep read the shell's signal mask and not grep's.
  std::string script =
      "printf '%s|%s|%s\\n' \"$OMBRIX_PROBE_INHERITED\" \"$OMBRIX_PROBE_REPLACED\" "
      "\"$OMBRIX_PROBE_ADDED\" > '" +
      dir.file("out") +
      "'; "
      "grep SigIgn /proc/$$/status >> '" +
      dir.file("out") + "'";

  auto child = platform::launchHidden("sh", {"-c", script}, options);
  ASSERT_TRUE(child.succeeded()) << child.text();
  // Waiting for the exit, not for the file to appear, guarantees that both writes are complete.
  platform::waitForExit(child.value());

  std::string out = readFile(dir.file("out"));
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "heredado|nuevo|añadido\n");
  // SIGPIPE (bit 13) is back to its default; what a sanitizer runtime ignores does not matter.
  size_t tab = out.find("SigIgn:\t");
  ASSERT_NE(tab, std::string::npos) << out;
  // The label and its tab take 8 characters, then come 16 hexadecimal digits. Signal n is bit n-1,
  // so an ignored SIGPIPE (13) would show as 0x1000.
  unsigned long long ignored = std::stoull(out.substr(tab + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out;
  EXPECT_TRUE(reaped(platform::childId(child.value())));
}

TEST(ProcessTest, EveryEndedChildIsReapedAndALateKillIsHarmless) {
  auto ends = platform::launchHidden("sleep", {"0.1"});
  auto killed = platform::launchHidden("sleep", {"60"});
  ASSERT_TRUE(ends.succeeded() && killed.succeeded());

  platform::waitForExit(ends.value());
  platform::killChild(killed.value());
  platform::waitForExit(killed.value());

  EXPECT_TRUE(reaped(platform::childId(ends.value())));
  EXPECT_TRUE(reaped(platform::childId(killed.value())));
  // Once reaped, a pid may be given to an unrelated process, so a late kill must not reach it.
  platform::killChild(ends.value());  // already reaped: nothing is signalled
  platform::killChild(killed.value());
}

TEST(ProcessTest, AnEndedChildIsSeenAtOnceAndLeftForItsWaiterToReap) {
  auto child = platform::launchHidden("sleep", {"60"});
  ASSERT_TRUE(child.succeeded());
  long pid = platform::childId(child.value());
  EXPECT_FALSE(platform::childEnded(child.value()));

  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // The signal was sent directly, not through killChild, so the platform layer has to discover the
  // end by itself.
  EXPECT_TRUE(eventually([&] { return platform::childEnded(child.value()); }, 2s));
  EXPECT_FALSE(reaped(pid));  // looking did not reap it

  platform::waitForExit(child.value());
  EXPECT_TRUE(reaped(pid));
  // The answer must stay true after reaping, when the system no longer holds an exit status to ask
  // for.
  EXPECT_TRUE(platform::childEnded(child.value()));
}

TEST(ProcessTest, ChildOutlivesTheLaunchingThreadButNotTheLauncherKilledHard) {
  EngineProcess probe({"sleep", "600"}, {}, launcherProbeBin());
  std::smatch m;
  std::string out;
  // The pattern demands the newline after the digits, so a half-written pid is not taken for the
  // whole one.
  ASSERT_TRUE(eventually([&] {
    out = probe.output();
    return std::regex_search(out, m, std::regex(R"(child (\d+)\n)"));
  })) << out;
  long child = std::stol(m[1]);

  // The thread that launched it has ended: the child must still run.
  std::this_thread::sleep_for(300ms);
  // On Linux a parent-death signal fires when the thread that created the child ends, not only
  // when the whole process does, which is how a child could be lost here.
  ASSERT_TRUE(processAlive(child));

  probe.kill9();
  EXPECT_TRUE(eventually([&] { return !processAlive(child); }, 2s));
}

}  // namespace
}  // namespace ombrix::testing
