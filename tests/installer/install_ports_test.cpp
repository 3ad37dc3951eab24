// The install as a user meets it: the real engine binary on a fresh machine, and an engine
// killed in the middle of the model download and started again.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "common/version.h"
#include "installer/fake_hosts.h"
#include "support/archive_fixture.h"
#include "support/fake_http.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using testing::archivePath;
using testing::EngineProcess;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::fileExists;
using testing::httpRequest;
using testing::qwenPath;
using testing::readFile;
using testing::serveFile;

// Each test starts the engine as a separate process whose environment points its data folder and
// download addresses at the fixture's temporary folder and two local HTTP servers. The handlers
// decide what the engine receives and when, so they are set before it starts. Progress is then
// seen from outside only: the state over port 8767, the console output, the requests the servers
// recorded and the files on disk. Both tests use the same fixed port, so an engine must be gone
// before the next one starts.
std::string stateOf(const std::string& snapshot) {
  size_t at = snapshot.find("\"state\":\"");
  if (at == std::string::npos) return "";
  // Skips the nine characters of the key and its opening quote: in {"state":"idle"} the match is
  // at 1, the value starts at 10 and the next quote at 14 gives four characters.
  at += 9;
  return snapshot.substr(at, snapshot.find('"', at) - at);
}

std::string healthState() { return testing::engineHealth().value("state", ""); }

class InstallPorts : public ::testing::Test {
 protected:
  InstallPorts() { testing::waitPortFree(8767); }

  std::map<std::string, std::string> engineEnv() { return installingFrom(data, github, hub); }
  // An exit code other than 0 fails the test, so a crash during shutdown is noticed too.
  void quit(EngineProcess& engine) {
    httpRequest("POST", 8767, "/quit");
    EXPECT_EQ(engine.waitExit(), 0);
  }

  testing::TempDir dir;
  // Built from dir, which must stay declared above it. The fixture only names this folder and does
  // not create it.
  std::string data = dir.file("OmbrixAI");
  FakeHttpServer github;
  FakeHttpServer hub;
  std::string model = testing::ggufBytes(400000, 5);
};

// Each line appears in the output after the one before it.
void expectInOrder(const std::string& out, const std::vector<std::string>& lines) {
  // Other lines may stand between the expected ones. The search resumes at the newline of the last
  // match, so a repeated line needs a second occurrence.
  size_t from = 0;
  for (const auto& line : lines) {
    size_t at = out.find(line + "\n", from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    from = at + line.size();
  }
}

TEST_F(InstallPorts, FirstRunFromAnEmptyFolderInstallsEverythingByItself) {
  std::string archive = testing::makeTarGz({{"build/bin/llama-server", "#!/bin/sh\n"}});
  github.setHandler(testing::publishingRelease(github.base(), archive, testing::sha256Hex(archive)));
  // Keeps the model download open while the test looks at it. If an assertion leaves the test
  // early, destroying the promise also ends the wait.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  hub.setHandler([&, released](const FakeRequest& r) {
    released.wait();
    return r.target == qwenPath ? serveFile(r, model) : FakeReply{404, {}, ""};
  });

  EngineProcess engine({"-b"}, engineEnv());
  ASSERT_TRUE(engine.waitHealthy());
  // The model is asked for after the server is unpacked, so from here the install is held in its
  // last download.
  ASSERT_TRUE(testing::eventually([&] { return !hub.requests().empty(); }, 20s));
  EXPECT_EQ(healthState(), "downloading");
  for (int i = 0; i < 2; ++i) {
    auto again = httpRequest("POST", 8767, "/install");
    EXPECT_EQ(again.status, 202);
    EXPECT_EQ(stateOf(again.body), "downloading");
  }
  release.set_value();
  // The last line follows the state change, so wait for both.
  ASSERT_TRUE(testing::eventually(
      [&] { return healthState() == "idle" && engine.output().find("  OK IA lista.") != std::string::npos; }, 30s))
      << engine.output();

  std::string out = engine.output();
  expectInOrder(out,
                {std::string("  OMBRIX AI ENGINE ") + engineVersion + " en marcha · IA local, nada sale de este PC",
                 "  > Primera vez: preparando la descarga única (≈1,1 GB)", "  > Instalación: carpeta " + data,
                 "  > Descargando el motor de IA…", "  > " + github.base() + archivePath,
                 "  > Descargando el modelo de IA (≈1,1 GB, solo esta vez)…", "  OK IA lista. Ya funciona sin internet."});
  // The two extra POSTs must have joined the running task, which prints this word once.
  EXPECT_EQ(out.find("Instalación", out.find("Instalación") + 1), std::string::npos) << "a second install task ran";
  EXPECT_EQ(hub.requests().size(), 1u);
  EXPECT_TRUE(fileExists(data + "/llama/build/bin/llama-server"));
  EXPECT_EQ(readFile(data + "/qwen2.5-1.5b-instruct-q4_k_m.gguf"), model);
  // Nothing of the download is left but the model and its record (the size it must have).
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "llama" || name == "qwen2.5-1.5b-instruct-q4_k_m.gguf" ||
                name == "qwen2.5-1.5b-instruct-q4_k_m.gguf.origin" || name == "engine.log")
        << name;
  }
  quit(engine);
}

TEST_F(InstallPorts, RestartInTheMiddleOfTheModelDownloadContinuesWithARange) {
  // With a server already in place the install goes straight to the model, so the GitHub host
  // needs no handler.
  testing::writeFile(data + "/llama/bin/llama-server", "#!/bin/sh\n");
  std::string part = data + "/qwen2.5-1.5b-instruct-q4_k_m.gguf.part";
  hub.setHandler([&](const FakeRequest& r) {
    FakeReply reply = serveFile(r, model);
    reply.stallAfter = 150000;  // then silence, as when the network went away
    return reply;
  });
  {
    EngineProcess first({"-b"}, engineEnv());
    ASSERT_TRUE(first.waitHealthy());
    // Waits for exactly the bytes sent before the stall; a kill any sooner would leave a shorter
    // file and another range below.
    ASSERT_TRUE(
        testing::eventually([&] { return fileExists(part) && std::filesystem::file_size(part) == 150000; }, 20s));
    // A hard kill gives the engine no chance to tidy up, so its exit code is not checked.
    first.kill9();
    first.waitExit();
  }
  hub.setHandler([&](const FakeRequest& r) { return serveFile(r, model); });

  EngineProcess second({"-b"}, engineEnv());
  ASSERT_TRUE(second.waitHealthy());
  ASSERT_TRUE(testing::eventually([&] { return healthState() == "idle"; }, 30s)) << second.output();

  EXPECT_NE(second.output().find("  > Primera vez: preparando la descarga única (≈1,1 GB)"), std::string::npos);
  EXPECT_EQ(second.output().find("Descargando el motor"), std::string::npos);
  auto reqs = hub.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Offsets count from zero: bytes 0 to 149999 are on disk, so the second request starts at 150000
  // and fetches the other 250000.
  EXPECT_EQ(reqs[1].header("range"), "bytes=150000-");
  // Comparing the whole file would reveal bytes lost or doubled where the two downloads meet.
  EXPECT_EQ(readFile(data + "/qwen2.5-1.5b-instruct-q4_k_m.gguf"), model);
  EXPECT_FALSE(fileExists(part));
  quit(second);
}

}  // namespace
}  // namespace ombrix
