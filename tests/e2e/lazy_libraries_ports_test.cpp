// The real engine keeps libcurl and libarchive (and everything they pull in) out of its
// memory until it first needs them: a /generate loads the client library, an install's
// extraction loads the archive library.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/engine.h"
#include "support/archive_fixture.h"
#include "support/fake_http.h"
#include "support/test_process.h"
#include "support/test_support.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

bool mapsLibrary(long pid, const std::string& prefix) { return loadsLibrary(pid, prefix); }

class LazyLibraries : public ::testing::Test {
 protected:
  // Both tests use the same fixed ports, so each waits until an earlier engine has let go of them
  // before starting its own.
  void SetUp() override {
    waitPortFree(8767);
    waitPortFree(8768);
    // With the model file already in the data folder, an install has no model to download.
    writeFile(tmp.file("data/") + modelFile, "gguf");
  }
  // Each test starts its own engine, so it is passed in here. Port 8768 is awaited separately
  // after the clean exit.
  void quit(EngineProcess& engine) {
    httpRequest("POST", 8767, "/quit");
    EXPECT_EQ(engine.waitExit(), 0);
    waitPortFree(8768);
  }
  TempDir tmp;
};

TEST_F(LazyLibraries, IdleEngineMapsNeitherLibraryUntilAGenerationLoadsTheClient) {
  EngineProcess engine({"-b"}, {{"OMBRIX_AI_DIR", tmp.file("data")}, {"OMBRIX_AI_LLAMA_BIN", OMBRIX_FAKE_LLAMA_BIN}});
  ASSERT_TRUE(engine.waitHealthy());
  // The panel's own traffic needs neither.
  EXPECT_EQ(httpRequest("GET", 8767, "/").status, 200);
  EXPECT_EQ(httpRequest("GET", 8767, "/health").status, 200);
  // These checks must precede the generation below, which loads libcurl into this same process.
  EXPECT_FALSE(mapsLibrary(engine.pid(), "libcurl"));
  EXPECT_FALSE(mapsLibrary(engine.pid(), "libarchive"));

  auto reply = httpRequest("POST", 8767, "/generate", appOrigin, R"({"mode":"sound","prompt":"bajo"})", 30s);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(mapsLibrary(engine.pid(), "libcurl"));
  EXPECT_FALSE(mapsLibrary(engine.pid(), "libarchive"));
  quit(engine);
}

TEST_F(LazyLibraries, InstallingTheServerLoadsTheArchiveLibrary) {
  // The entry's path is kept under data/llama, giving the data/llama/build/bin/llama-server
  // checked below.
  std::string archive = makeTarGz({{"build/bin/llama-server", "#!/bin/sh\n"}});
  // The handler captures the archive by reference, so the string is declared first and outlives
  // the server.
  FakeHttpServer releases([&](const FakeRequest& r) {
    return r.target == "/llama.tar.gz" ? serveFile(r, archive) : FakeReply{404, {}, ""};
  });
  EngineProcess engine({"-b"}, {{"OMBRIX_AI_DIR", tmp.file("data")},
                                {"OMBRIX_AI_LLAMA_URL", releases.base() + "/llama.tar.gz"},
                                {"OMBRIX_AI_LLAMA_BIN", ""},
                                {"OMBRIX_AI_RETRY_PAUSE_MS", "0"}});
  ASSERT_TRUE(engine.waitHealthy());
  // No /install is posted: the engine installs on its own after launch. Waiting for this line
  // ensures extraction is over before the libraries are checked.
  ASSERT_TRUE(eventually([&] { return engine.output().find("  OK IA lista.") != std::string::npos; }, 30s))
      << engine.output();
  EXPECT_TRUE(fileExists(tmp.file("data/llama/build/bin/llama-server")));
  // No generation was requested here, so the download is what brought libcurl in.
  EXPECT_TRUE(mapsLibrary(engine.pid(), "libcurl"));
  EXPECT_TRUE(mapsLibrary(engine.pid(), "libarchive"));
  quit(engine);
}

}  // namespace
}  // namespace ombrix::testing
