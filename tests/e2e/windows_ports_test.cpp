// The real engine on Windows: the child a generation starts is hidden, below normal
// priority, in the kill-on-close job and gone with a killed engine; a data folder whose
// path has blanks and accents holds everything and serves generations; the Windows
// release asset (a zip with llama-server.exe) installs and its server then generates.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/version.h"
#include "installer/fake_hosts.h"
#include "platform/platform.h"
#include "shell/engine.h"
#include "supervisor/child_fixture.h"
#include "support/archive_builder.h"
#include "support/engine_fixture.h"
#include "support/fake_http.h"
#include "support/test_system.h"

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Reply generate() { return httpRequest("POST", 8767, "/generate", {}, R"({"mode":"sound","prompt":"bajo"})", 60s); }

// The path as JSON writes it: every backslash doubled, other characters as they are.
std::string jsonEscapedPath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

using WindowsChildPorts = FakeChildEngineTest;

TEST_F(WindowsChildPorts, TheGenerationsChildIsHiddenBelowNormalInTheJobAndDiesWithTheKilledEngine) {
  ASSERT_NO_FATAL_FAILURE(startEngine(steerableChild()));
  auto reply = generate();
  ASSERT_EQ(reply.status, 200) << reply.body;
  ChildInfo child = readChildInfo(tmp.file("child-info"));
  long pid = std::stol(child.facts["pid"]);

  EXPECT_EQ(child.facts["ppid"], std::to_string(engine_->pid()));
  EXPECT_EQ(child.facts["show"], "hidden");
  // CREATE_NO_WINDOW: no console window on Windows; under Wine, which shows no window
  // without a display anyway, the windowless console's own conhost.exe gives the flag away.
  EXPECT_EQ(child.facts["console_window"], "0");
  EXPECT_EQ(child.facts["console_host"], "1");
  // Wine 8 ignores BELOW_NORMAL_PRIORITY_CLASS among the creation flags and honours the
  // engine's explicit SetPriorityClass, which is what this reads back under Wine.
  EXPECT_EQ(child.facts["priority"], std::to_string(BELOW_NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(child.facts["job"], "1");
  for (const char* stream : {"stdin", "stdout", "stderr"}) EXPECT_EQ(child.facts[stream], "null") << stream;
  // No error box can hang the hidden child: it inherits the engine's error mode. Wine 8
  // does not pass the mode on to children; there the engine's own set-up is what is tested
  // (WindowsProcessTest.TheProcessTurnsOffSystemErrorBoxesAtStart).
  if (!runningUnderWine()) {
    EXPECT_EQ(std::stoul(child.facts["error_mode"]) & (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX),
              static_cast<unsigned long>(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX));
  }

  // Killed without a chance to stop its child: the job's last handle closes with the
  // engine's process and the system ends the child.
  engine_->kill9();
  ASSERT_NE(engine_->waitExit(), -1);
  engine_.reset();
  EXPECT_TRUE(eventually([&] { return processGone(pid); }, 3s));
  waitPortFree(8768);
}

TEST_F(WindowsChildPorts, ADataFolderWithBlanksAndAccentsHoldsTheLogAndServesAGeneration) {
  std::string data = tmp.path() + "\\Datos de Ñandú ü";
  std::string model = data + "\\" + modelFile;
  writeFile(model, "gguf");
  auto settings = steerableChild();
  settings["OMBRIX_AI_DIR"] = data;
  ASSERT_NO_FATAL_FAILURE(startEngine(settings));

  auto health = httpRequest("GET", 8767, "/health");
  EXPECT_NE(health.body.find("\"dir\":\"" + jsonEscapedPath(data) + "\""), std::string::npos) << health.body;
  EXPECT_NE(health.body.find("\"state\":\"idle\""), std::string::npos) << health.body;

  auto reply = generate();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{\"text\":\"{}\"}\n");
  // The model's path reaches llama-server as one argument, accents intact.
  ChildInfo child = readChildInfo(tmp.file("child-info"));
  auto m = std::find(child.args.begin(), child.args.end(), "-m");
  ASSERT_NE(m, child.args.end());
  ASSERT_NE(m + 1, child.args.end());
  EXPECT_EQ(*(m + 1), model);

  // Every message reaches the log, the generation's too.
  std::string log = readFile(data + "\\engine.log");
  EXPECT_NE(log.find(std::string("OMBRIX AI ENGINE ") + engineVersion + " en marcha"), std::string::npos) << log;
  EXPECT_NE(log.find("> Cargando el modelo en memoria…"), std::string::npos) << log;
}

// The Windows asset holds llama-server.exe; the installed copy is what the next
// generation starts. The fake llama-server, renamed, plays it: it imports only
// Windows' own libraries, so the zip needs nothing beside it.
TEST(WindowsInstallPorts, TheWindowsAssetInstallsAndItsLlamaServerExeServesAGeneration) {
  waitPortFree(8767);
  waitPortFree(8768);
  TempDir dir;
  std::string data = dir.path() + "\\OmbrixAI";
  std::string zip = dir.file("asset.zip");
  writeArchive(zip, ArchiveFormat::Zip, {fileItem("llama-server.exe", readFile(OMBRIX_FAKE_LLAMA_BIN), 0755)});
  FakeHttpServer github;
  github.setHandler(publishingRelease(github.base(), readFile(zip)));
  std::string model = testing::ggufBytes(200000, 3);
  FakeHttpServer hub([&](const FakeRequest& r) {
    return r.target == qwenPath ? serveFile(r, model) : FakeReply{404, {}, ""};
  });

  auto settings = installingFrom(data, github, hub);
  settings["FAKE_LLAMA_INFO"] = dir.file("child-info");
  EngineProcess engine({"-b"}, settings);
  ASSERT_TRUE(engine.waitHealthy());
  ASSERT_TRUE(eventually([&] { return engine.output().find("  OK IA lista.") != std::string::npos; }, 30s))
      << engine.output();
  EXPECT_EQ(github.requestsTo(archivePath).size(), 1u);
  std::string installed = data + "\\llama\\llama-server.exe";
  ASSERT_TRUE(fileExists(installed)) << engine.output();

  auto reply = generate();
  ASSERT_EQ(reply.status, 200) << reply.body << "\n" << engine.output();
  EXPECT_EQ(reply.body, "{\"text\":\"{}\"}\n");
  ChildInfo child = readChildInfo(dir.file("child-info"));
  auto running = processesRunning(installed);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(std::to_string(running.front()), child.facts["pid"]);

  httpRequest("POST", 8767, "/quit");
  EXPECT_EQ(engine.waitExit(), 0);
  waitPortFree(8768);
}

}  // namespace
}  // namespace ombrix::testing
#endif  // _WIN32
