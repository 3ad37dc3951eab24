// Child processes as the Windows platform layer launches them: how a failed launch reads,
// what the child is given (its arguments, the null device as standard streams, a hidden
// window, a lower priority, the kill-on-close job, added variables) and what it is not
// (any other handle of the engine), and that a child that ends at once is seen to end.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>

#include "platform/platform.h"
#include "platform/windows_text.h"
#include "supervisor/child_fixture.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string antivirusSentence =
    "puede que el antivirus haya bloqueado o borrado el motor de IA; ábrelo, restaura o permite «llama-server.exe» y "
    "vuelve a intentarlo";

// Ends the child and waits until the system has let it go.
void endChild(const platform::Child& child) {
  platform::killChild(child);
  platform::waitForExit(child);
  EXPECT_TRUE(processGone(platform::childId(child)));
}

// The child writes its facts and then renames them into place; under Wine a read right
// after the rename can still come back empty, so wait for the facts themselves.
ChildInfo infoOf(const std::string& path) {
  ChildInfo info;
  EXPECT_TRUE(eventually([&] { return fileExists(path) && !(info = readChildInfo(path)).facts["pid"].empty(); }))
      << path;
  return info;
}

// What the engine asks at start; its children inherit it on Windows (Wine 8 does not
// pass the mode on, so the child's side is checked only off Wine).
TEST(WindowsProcessTest, TheProcessTurnsOffSystemErrorBoxesAtStart) {
  UINT before = GetErrorMode();
  platform::prepareProcess();
  UINT mode = GetErrorMode();
  SetErrorMode(before);
  EXPECT_EQ(mode & (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX),
            UINT{SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX});
}

TEST(WindowsProcessTest, FailedLaunchCarriesTheSystemText) {
  TempDir dir;
  writeFile(dir.file("not-a-program.exe"), "texto, no un programa\r\n");
  struct Case {
    std::string program;
    unsigned long code;
    bool antivirus;  // a program gone from where it was installed: an antivirus took it
  };
  const Case cases[] = {
      {dir.path() + "\\llama-server.exe", ERROR_FILE_NOT_FOUND, true},
      {"ombrix-no-such-program", ERROR_FILE_NOT_FOUND, false},  // looked up along PATH
      {dir.path() + "\\absent\\llama-server.exe", ERROR_PATH_NOT_FOUND, true},
      {dir.file("not-a-program.exe"), ERROR_BAD_EXE_FORMAT, false},
  };
  for (const auto& c : cases) {
    auto child = platform::launchHidden(c.program, {"-m", "x"});
    ASSERT_TRUE(child.failed()) << c.program;
    std::string system = systemErrorText(0, c.code);
    EXPECT_EQ(child.text(), c.antivirus ? antivirusSentence + " (" + system + ")" : system) << c.program;
  }
}

// Wine never reports a virus alarm, so the codes are checked as the launch maps them.
TEST(WindowsProcessTest, AVirusAlarmOrQuarantineSaysThatAnAntivirusMayHaveBlockedTheEngine) {
  const unsigned long virusInfected = 225, virusDeleted = 226;  // not in mingw-w64's headers
  for (unsigned long code : {virusInfected, virusDeleted}) {
    EXPECT_EQ(platform::launchError(code).text, antivirusSentence + " (" + systemErrorText(0, code) + ")") << code;
  }
  EXPECT_EQ(platform::launchError(ERROR_ACCESS_DENIED).text, systemErrorText(0, ERROR_ACCESS_DENIED));
}

// The child is suspended until it is in the job; one that ends the moment it runs must
// still be seen to end, and killing it afterwards must be harmless.
TEST(WindowsProcessTest, AChildThatEndsAtOnceIsSeenToEndAndALateKillIsHarmless) {
  for (int round = 0; round < 5; ++round) {
    auto child = platform::launchHidden(sleepProgram(), {"0"});
    ASSERT_TRUE(child.succeeded()) << child.text();
    EXPECT_TRUE(eventually([&] { return platform::childEnded(child.value()); })) << round;
    platform::waitForExit(child.value());
    EXPECT_TRUE(processGone(platform::childId(child.value())));
    platform::killChild(child.value());
    EXPECT_TRUE(platform::childEnded(child.value()));
  }
  auto killed = platform::launchHidden(sleepProgram(), {"60"});
  ASSERT_TRUE(killed.succeeded()) << killed.text();
  EXPECT_FALSE(platform::childEnded(killed.value()));
  platform::killChild(killed.value());
  EXPECT_TRUE(eventually([&] { return platform::childEnded(killed.value()); }, 5s));
  endChild(killed.value());
}

TEST(WindowsProcessTest, ChildGetsItsArgumentsNullStreamsHiddenWindowLowerPriorityAndTheJob) {
  TempDir dir;
  // Blanks, quotes and backslashes before quotes are what the command line's quoting rules
  // must get right; the accents check that nothing passes through a code page.
  std::vector<std::string> args = {"-m",
                                   "C:\\Datos de Ñandú ü\\modelo.gguf",
                                   "--port",
                                   "0",
                                   "",
                                   "dice \"hola\"",
                                   "fin\\",
                                   "C:\\con blancos\\",
                                   "dos\\\\\"",
                                   "tab\there",
                                   "\\\\servidor\\carpeta"};
  platform::LaunchOptions options;
  options.extraEnv = {{"FAKE_LLAMA_INFO", dir.file("info")}};

  auto child = platform::launchHidden(OMBRIX_FAKE_LLAMA_BIN, args, options);
  ASSERT_TRUE(child.succeeded()) << child.text();
  ChildInfo got = infoOf(dir.file("info"));

  EXPECT_EQ(got.args, args);
  EXPECT_EQ(got.facts["pid"], std::to_string(platform::childId(child.value())));
  EXPECT_EQ(got.facts["ppid"], std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(got.facts["cwd"], platform::fromPath(fs::current_path()));
  for (const char* stream : {"stdin", "stdout", "stderr"}) EXPECT_EQ(got.facts[stream], "null") << stream;
  EXPECT_EQ(got.facts["show"], "hidden");
  // Wine 8 ignores BELOW_NORMAL_PRIORITY_CLASS among the creation flags but honours the
  // SetPriorityClass that the launch makes before resuming the child, so this reads back
  // the explicit call under Wine and both on Windows.
  EXPECT_EQ(got.facts["priority"], std::to_string(BELOW_NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(got.facts["job"], "1");
  // CREATE_NO_WINDOW: on Windows the child's console has no window. Wine without a display
  // never gives a console a window, but serves a windowless console by a conhost.exe that
  // the child starts itself; without the flag there is none.
  EXPECT_EQ(got.facts["console_window"], "0");
  EXPECT_EQ(got.facts["console_host"], "1");
  endChild(child.value());
}

// Windows compares variable names without case: an added variable replaces an inherited
// one however that one is spelled, or the child would find the inherited value first.
TEST(WindowsProcessTest, AddedVariablesReplaceInheritedOnesWhateverTheirCase) {
  TempDir dir;
  EnvOverride stale("fake_llama_info", dir.file("stale"));
  platform::LaunchOptions options;
  options.extraEnv = {{"FAKE_LLAMA_INFO", dir.file("info")}};

  auto child = platform::launchHidden(OMBRIX_FAKE_LLAMA_BIN, {"--port", "0"}, options);
  ASSERT_TRUE(child.succeeded()) << child.text();
  ChildInfo got = infoOf(dir.file("info"));
  EXPECT_EQ(got.facts["pid"], std::to_string(platform::childId(child.value())));
  EXPECT_FALSE(fileExists(dir.file("stale")));
  endChild(child.value());
}

// A handle the engine holds open and inheritable (an accepted socket, a file being
// written) must not reach llama-server, which would keep it open for its whole life.
TEST(WindowsProcessTest, ChildInheritsNoHandleButItsStandardStreams) {
  TempDir dir;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE held = CreateFileW(platform::toPath(dir.file("held")).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EnvOverride probe("FAKE_LLAMA_HANDLE_PROBE", std::to_string(reinterpret_cast<std::uintptr_t>(held)));

  // The probe can see a leak: a plain CreateProcessW that inherits handles passes it on.
  {
    EnvOverride info("FAKE_LLAMA_INFO", dir.file("plain-info"));
    std::wstring commandLine = L"\"" + platform::widen(OMBRIX_FAKE_LLAMA_BIN) + L"\" --port 0";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &si, &pi));
    ChildInfo plain = infoOf(dir.file("plain-info"));
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(plain.facts["handle_probe"], "written");
    ASSERT_EQ(readFile(dir.file("held")), "inherited\n");
  }

  platform::LaunchOptions options;
  options.extraEnv = {{"FAKE_LLAMA_INFO", dir.file("info")}};
  auto child = platform::launchHidden(OMBRIX_FAKE_LLAMA_BIN, {"--port", "0"}, options);
  ASSERT_TRUE(child.succeeded()) << child.text();
  ChildInfo got = infoOf(dir.file("info"));
  EXPECT_EQ(got.facts["handle_probe"], "closed");
  EXPECT_EQ(readFile(dir.file("held")), "inherited\n");
  endChild(child.value());
  CloseHandle(held);
}

}  // namespace
}  // namespace ombrix::testing
