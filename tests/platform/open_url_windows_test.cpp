// Opening the browser runs the system folder's rundll32 by its full path. Started by its
// bare name, CreateProcessW would look in the program's own folder and the working folder
// first, and a rundll32.exe planted there would run with the engine's rights.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/platform.h"
#include "platform/windows_text.h"
#include "support/env_override.h"
#include "support/test_support.h"

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const url = "http://127.0.0.1:1/";

fs::path plantedProgram() { return fs::path(OMBRIX_FAKE_LLAMA_BIN).parent_path() / "planted_program.exe"; }

std::string systemRundll32() {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return platform::narrow(std::wstring(folder, n)) + "\\rundll32.exe";
}

fs::path thisProgramsFolder() {
  wchar_t self[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return fs::path(std::wstring(self, n)).parent_path();
}

// A copy of the planted program named rundll32.exe in `folder`, removed again at the end:
// the test programs' folder is shared by every test.
class Plant {
 public:
  explicit Plant(const fs::path& folder) : path_(folder / "rundll32.exe") {
    fs::copy_file(plantedProgram(), path_, fs::copy_options::overwrite_existing);
  }
  ~Plant() {
    std::error_code ec;
    // A copy still running cannot be removed yet.
    eventually([&] { return fs::remove(path_, ec) || !fs::exists(path_); }, 10s);
  }
  Plant(const Plant&) = delete;
  Plant& operator=(const Plant&) = delete;

 private:
  fs::path path_;
};

// Runs in `folder` while alive.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(previous_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path previous_;
};

// How a careless launcher starts it: by bare name, the system's search deciding.
void startByBareName() {
  std::wstring commandLine = L"rundll32.exe url.dll,FileProtocolHandler " + platform::widen(url);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &si, &pi));
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST(OpenUrlWindows, ARundll32PlantedInTheWorkingFolderOrBesideTheProgramIsNeverStarted) {
  TempDir dir;
  std::string marker = dir.file("marker");
  EnvOverride env("PLANTED_PROGRAM_MARKER", marker);
  fs::path working = platform::toPath(dir.file("working"));
  fs::create_directories(working);
  WorkingFolder inWorking(working);

  for (const fs::path& folder : {working, thisProgramsFolder()}) {
    SCOPED_TRACE(platform::fromPath(folder));
    Plant plant(folder);
    // The plant is where a bare-name start finds it, so its silence below means something.
    startByBareName();
    ASSERT_EQ(readFile(marker), std::string("ran url.dll,FileProtocolHandler ") + url + "\n");
    fs::remove(platform::toPath(marker));

    platform::openURL(url);
    // The planted program writes within milliseconds of starting; the system's rundll32
    // never writes the marker. Two seconds of silence is the evidence that only the
    // system's ran, also on a busy machine.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(fileExists(marker)) << readFile(marker);
  }
  // What did start, the system's rundll32, ends by itself: with no browser to hand the
  // address to (Wine without a display has none), nothing is left waiting.
  EXPECT_TRUE(eventually([] { return processesRunning(systemRundll32()).empty(); }, 20s));
}

}  // namespace
}  // namespace ombrix::testing
