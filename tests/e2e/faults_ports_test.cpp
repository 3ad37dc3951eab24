// The real engine meeting the faults of a user's machine: killed in the middle of the
// model download or with its child running, a disk that fills up, a data folder or log
// file it cannot write. Nothing downloaded is lost or fetched twice, no process is left
// behind, and a failure shows in the engine's state instead of ending it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "installer/fake_hosts.h"
#include "shell/engine.h"
#include "support/archive_builder.h"
#include "support/archive_fixture.h"
#include "support/fake_http.h"
#include "support/test_support.h"
#include "support/test_system.h"
#include "support/tmpfs_mount.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string healthState() { return engineHealth().value("state", ""); }

size_t sizeOf(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

class FaultsPorts : public ::testing::Test {
 protected:
  FaultsPorts() {
    waitPortFree(8767);
    waitPortFree(8768);
  }

  // The server program is the fake, so only the model is ever downloaded.
  std::map<std::string, std::string> env(const std::string& dataDir) {
    return {{"OMBRIX_AI_DIR", dataDir},
            {"OMBRIX_AI_LLAMA_BIN", OMBRIX_FAKE_LLAMA_BIN},
            {"OMBRIX_AI_MODEL_URL", hub.base() + "/model.gguf"},
            {"OMBRIX_AI_RETRY_PAUSE_MS", "0"},
            {"FAKE_LLAMA_INFO", tmp.file("child-info")}};
  }
  void quit(EngineProcess& engine) {
    httpRequest("POST", 8767, "/quit");
    EXPECT_EQ(engine.waitExit(), 0);
  }
  long childPid() {
    if (!eventually([&] { return fileExists(tmp.file("child-info")); })) return -1;
    return std::stol(readFile(tmp.file("child-info")).substr(4));
  }

  // GitHub publishes a release whose archive holds the fake server first and then a
  // library of `libraryBytes`, large enough that the unpack is still writing it when the
  // test strikes; the hub serves the model. Nothing is installed beforehand.
  std::map<std::string, std::string> installingRelease(size_t libraryBytes) {
    std::string archive = tmp.file("release.tar.gz");
    writeArchive(archive, ArchiveFormat::TarGz,
                 {fileItem(serverEntry, readFile(OMBRIX_FAKE_LLAMA_BIN), 0755),
                  fileItem(libraryEntry, std::string(libraryBytes, '\0'))});
    github.setHandler(publishingRelease(github.base(), readFile(archive)));
    hub.setHandler([&](const FakeRequest& r) { return serveFile(r, model); });
    return installingFrom(data, github, hub);
  }
  // After the restart: the server installed whole, nothing of the cut unpack left, and a
  // generation served by the server that was installed.
  void expectWholeServerThatWorks(EngineProcess& engine, size_t libraryBytes) {
    ASSERT_TRUE(eventually(
        [&] { return healthState() == "idle" && engine.output().find("  OK IA lista.") != std::string::npos; }, 60s))
        << engine.output();
    EXPECT_EQ(sizeOf(data + "/llama/" + libraryEntry), libraryBytes);
    EXPECT_TRUE(readFile(data + "/llama/" + serverEntry) == readFile(OMBRIX_FAKE_LLAMA_BIN));
    EXPECT_FALSE(fileExists(data + "/llama.new"));
    EXPECT_FALSE(fileExists(data + "/llama.zip"));
    auto generate = httpRequest("POST", 8767, "/generate", {}, R"({"mode":"sound"})", 60s);
    EXPECT_EQ(generate.status, 200) << generate.body << engine.output();
  }

#ifdef _WIN32
  const std::string serverEntry = "bin/llama-server.exe";
#else
  const std::string serverEntry = "bin/llama-server";
#endif
  const std::string libraryEntry = "lib/libggml-cpu.so";
  TempDir tmp;
  std::string data = tmp.file("data");
  std::string part = data + "/" + modelFile + ".part";
  FakeHttpServer hub;
  FakeHttpServer github;
  std::string model = testing::ggufBytes(3 * 1024 * 1024, 9);
};

TEST_F(FaultsPorts, KilledWhileUnpackingTheServerARestartInstallsItWhole) {
  constexpr size_t library = size_t{192} << 20;
  auto settings = installingRelease(library);
  // The library as far as it is written, wherever the unpack writes it.
  auto written = [&] {
    return std::max(sizeOf(data + "/llama.new/" + libraryEntry), sizeOf(data + "/llama/" + libraryEntry));
  };
  {
    EngineProcess first({"-b"}, settings);
    ASSERT_TRUE(first.waitHealthy());
    // The server before the library is whole by now; the library is being written.
    ASSERT_TRUE(eventually([&] { return written() >= (size_t{1} << 20); }, 60s)) << first.output();
    first.kill9();
    first.waitExit();
  }
  ASSERT_LT(written(), library) << "the unpack ended before the kill";
  EXPECT_FALSE(fileExists(data + "/llama"));  // so nothing counts as installed

  EngineProcess second({"-b"}, settings);
  ASSERT_TRUE(second.waitHealthy());
  expectWholeServerThatWorks(second, library);
  quit(second);
}

// A disk that fills while the library is unpacked: the engine runs with its files capped
// below the library's size (RLIMIT_FSIZE, SIGXFSZ ignored), so that write fails with the
// system's error as on a full disk, while the free-space check beforehand passes.
TEST_F(FaultsPorts, AWriteThatFailsWhileUnpackingLeavesNoServerAndARestartInstallsItWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "caps the engine's file size with RLIMIT_FSIZE, which Windows does not have";
#else
  constexpr size_t library = size_t{96} << 20;
  auto settings = installingRelease(library);
  std::string limited = tmp.file("limited-engine.sh");
  writeFile(limited, "#!/bin/bash\nulimit -f " + std::to_string(library / 2 / 1024) + "\ntrap '' XFSZ\nexec '" +
                         std::string(OMBRIX_ENGINE_BIN) + "' \"$@\"\n");
  fs::permissions(limited, fs::perms::owner_exec, fs::perm_options::add);
  {
    EngineProcess first({"-b"}, settings, limited);
    ASSERT_TRUE(first.waitHealthy());
    ASSERT_TRUE(eventually([] { return healthState() == "error"; }, 60s)) << first.output();
    std::string error = engineHealth().at("error");
    EXPECT_EQ(error.rfind("no se pudo descomprimir llama.cpp: ", 0), 0u) << error;
    EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
    EXPECT_FALSE(fileExists(data + "/llama"));
    EXPECT_FALSE(fileExists(data + "/llama.new"));
    quit(first);
  }

  EngineProcess second({"-b"}, settings);
  ASSERT_TRUE(second.waitHealthy());
  expectWholeServerThatWorks(second, library);
  quit(second);
#endif
}

TEST_F(FaultsPorts, KilledDuringTheModelDownloadARestartFetchesOnlyTheMissingBytes) {
  hub.setHandler([&](const FakeRequest& r) {
    FakeReply reply = serveFile(r, model);
    reply.pace = 10ms;  // about 1.6 MB/s: the kill lands while bytes flow
    return reply;
  });
  size_t onDisk = 0;
  {
    EngineProcess first({"-b"}, env(data));
    ASSERT_TRUE(first.waitHealthy());
    ASSERT_TRUE(eventually([&] { return sizeOf(part) >= 1024 * 1024; }, 30s));
    first.kill9();
    first.waitExit();
    onDisk = sizeOf(part);
  }
  ASSERT_LT(onDisk, model.size());
  EngineProcess second({"-b"}, env(data));
  ASSERT_TRUE(second.waitHealthy());
  ASSERT_TRUE(eventually([&] { return healthState() == "idle"; }, 30s)) << second.output();

  auto requests = hub.requests();
  auto sent = hub.bodyBytesSent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(onDisk) + "-");
  // Only what the first engine never wrote is sent again: the bytes still in flight when
  // it died, no more than the network held.
  EXPECT_GE(sent[0], onDisk);
  EXPECT_EQ(sent[1], model.size() - onDisk);
  EXPECT_EQ(sha256Hex(readFile(data + "/" + modelFile)), sha256Hex(model));
  EXPECT_FALSE(fileExists(part));
  quit(second);
}

TEST_F(FaultsPorts, KillingTheEngineTakesItsChildWithIt) {
  writeFile(data + "/" + modelFile, "gguf");
  const std::string records = tmp.file("records"), probes = tmp.file("health.log");
  // The child runs from a copy of the fake of this test's own, so no fake that a test
  // running beside this one launched is taken for a survivor.
  const fs::path fake(OMBRIX_FAKE_LLAMA_BIN);
  const std::string server = tmp.file("own-" + fake.filename().string());
  fs::copy_file(fake, server);
  // What shows that the child is where the case says, before the engine is killed.
  enum class Sign { answered, probedWhileLoading, tookTheCompletion };
  struct Case {
    const char* when;
    std::map<std::string, std::string> child;
    const char* state;
    Sign sign;
  } cases[] = {
      {"loaded and idle", {}, "ready", Sign::answered},
      {"still loading the model", {{"FAKE_LLAMA_NEVER_READY", "1"}}, "starting", Sign::probedWhileLoading},
      {"in the middle of a completion", {{"FAKE_LLAMA_REPLY_DELAY_MS", "60000"}}, "ready", Sign::tookTheCompletion},
  };
  for (const auto& c : cases) {
    fs::remove(tmp.file("child-info"));
    fs::remove_all(records);
    fs::create_directories(records);
    fs::remove(probes);
    auto e = env(data);
    e.insert(c.child.begin(), c.child.end());
    e["OMBRIX_AI_LLAMA_BIN"] = server;
    e["FAKE_LLAMA_RECORD_DIR"] = records;
    e["FAKE_LLAMA_HEALTH_LOG"] = probes;
    EngineProcess engine({"-b"}, e);
    ASSERT_TRUE(engine.waitHealthy()) << c.when;
    std::atomic<int> answered{0};  // the generation's status once its reply is in
    std::thread generation(
        [&] { answered = httpRequest("POST", 8767, "/generate", {}, R"({"mode":"sound"})", 90s).status; });
    long child = childPid();
    ASSERT_GT(child, 0) << c.when;
    ASSERT_TRUE(eventually([&] { return engineHealth().at("state") == c.state; })) << c.when;
    bool there = false;
    switch (c.sign) {
      case Sign::answered:  // the generation's reply has come back: the child has nothing to do
        there = eventually([&] { return answered == 200; }, 30s);
        break;
      case Sign::probedWhileLoading:  // the engine is asking the child whether its model is in
        there = eventually([&] { return fileExists(probes) && readFile(probes).rfind("503\n", 0) == 0; });
        break;
      case Sign::tookTheCompletion:  // the child holds the request, its reply a minute away
        there = eventually([&] { return fileExists(records + "/completion-1.json"); });
        break;
    }
    EXPECT_TRUE(there) << c.when;  // not ASSERT: the generation's thread is joined below

    engine.kill9();
    engine.waitExit();
    generation.join();
    EXPECT_TRUE(eventually([&] { return !processAlive(child); }, 5s)) << c.when;
    EXPECT_TRUE(processesRunning(server).empty()) << c.when;
    waitPortFree(8767);
    // A killed child shows as a zombie while its other threads may still be ending (the
    // sanitizers' memory is slow to unmap on a busy machine); its socket closes with the
    // last of them. A child that survived would hold the port for good.
    EXPECT_TRUE(eventually([] { return !portOpen(8768); })) << c.when;
  }
}

TEST_F(FaultsPorts, ADiskThatFillsUpFailsTheInstallKeepsThePartialFileAndAResumeFinishesIt) {
#ifdef _WIN32
  GTEST_SKIP() << "fills a size-limited tmpfs, a Linux mount with no Windows counterpart a test can make";
#endif
  TmpfsMount disk(data, "size=4m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  writeFile(data + "/filler", std::string(2 * 1024 * 1024, 'f'));
  // No length stated: the size is unknown until the end, so the disk fills mid-transfer
  // (a stated length would be refused before the first byte).
  hub.setHandler([&](const FakeRequest& r) {
    FakeReply reply = serveFile(r, model);
    reply.sendLength = reply.status != 200;
    return reply;
  });

  EngineProcess engine({"-b"}, env(data));
  ASSERT_TRUE(engine.waitHealthy());
  ASSERT_TRUE(eventually([] { return healthState() == "error"; }, 30s)) << engine.output();
  std::string error = engineHealth().at("error");
  EXPECT_EQ(error.rfind("MODELO Qwen2.5 1.5B: el disco está lleno: ", 0), 0u) << error;
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;  // the detail stays
  // The error line follows the state a moment later: wait for the line itself.
  EXPECT_TRUE(eventually([&] { return engine.output().find("  x ERROR: " + error) != std::string::npos; }))
      << engine.output();
  size_t onDisk = sizeOf(part);
  EXPECT_GT(onDisk, 0u);
  EXPECT_LT(onDisk, model.size());

  // Space freed: the retry continues the partial file where the disk stopped it.
  fs::remove(data + "/filler");
  size_t before = hub.requests().size();
  EXPECT_EQ(httpRequest("POST", 8767, "/install").status, 202);
  ASSERT_TRUE(eventually([] { return healthState() == "idle"; }, 30s)) << engine.output();
  auto requests = hub.requests();
  auto sent = hub.bodyBytesSent();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().header("range"), "bytes=" + std::to_string(onDisk) + "-");
  EXPECT_EQ(sent.back(), model.size() - onDisk);
  EXPECT_EQ(sha256Hex(readFile(data + "/" + modelFile)), sha256Hex(model));
  quit(engine);
}

// Where the data folder cannot be written (a file stands where it should be), the engine
// runs, answers and shows why the install failed; where only engine.log cannot be
// written, it works as usual. A read-only data folder is the unit tests' (install_test.cpp).
TEST_F(FaultsPorts, AnUnwritableDataFolderShowsInTheStateAndTheEngineKeepsAnswering) {
  writeFile(tmp.file("a-file"), "not a folder");
  hub.setHandler([&](const FakeRequest& r) { return serveFile(r, model); });
  EngineProcess engine({"-b"}, env(tmp.file("a-file/OmbrixAI")));
  ASSERT_TRUE(engine.waitHealthy());
  ASSERT_TRUE(eventually([] { return healthState() == "error"; }, 30s)) << engine.output();
  std::string error = engineHealth().at("error");
  EXPECT_EQ(error.rfind("MODELO Qwen2.5 1.5B: ", 0), 0u) << error;
  EXPECT_NE(error.find(systemErrorText(ENOTDIR, 3)), std::string::npos) << error;  // Windows: ERROR_PATH_NOT_FOUND
  EXPECT_TRUE(
      eventually([] { return engineHealth().at("activity").dump().find("ERROR: MODELO") != std::string::npos; }));
  auto generate = httpRequest("POST", 8767, "/generate", {}, R"({"mode":"fx"})");
  EXPECT_EQ(generate.status, 503);
  EXPECT_EQ(nlohmann::json::parse(generate.body).at("error"), "la IA no está instalada todavía (error)");
  EXPECT_EQ(httpRequest("GET", 8767, "/").status, 200);
  EXPECT_TRUE(engine.running());
  quit(engine);
}

TEST_F(FaultsPorts, AnUnwritableLogFileCostsOnlyTheFile) {
  writeFile(data + "/" + modelFile, "gguf");
  fs::create_directories(data + "/engine.log");  // a folder where the file should be
  EngineProcess engine({"-b"}, env(data));
  ASSERT_TRUE(engine.waitHealthy());
  auto snapshot = engineHealth();
  EXPECT_EQ(snapshot.at("state"), "idle");
  EXPECT_NE(snapshot.at("activity").dump().find("en marcha"), std::string::npos);
  auto generate = httpRequest("POST", 8767, "/generate", {}, R"({"mode":"sound"})");
  EXPECT_EQ(generate.status, 200) << generate.body;
  EXPECT_NE(engine.output().find("Cargando el modelo en memoria…"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(data + "/engine.log"));
  quit(engine);
}

// The model on the disk was damaged after its download (same size, other bytes): the
// child cannot load it, the engine finds it fails its record's digest, and downloads it
// again by itself; the next generation is served by the healed model.
TEST_F(FaultsPorts, ADamagedModelIsFoundWhenItFailsToLoadAndIsDownloadedAgain) {
  FakeHttpServer cdn([&](const FakeRequest& r) { return serveFile(r, model); });
  hub.setHandler([&](const FakeRequest&) {
    return publishedRedirect(cdn.base() + "/blob", static_cast<long long>(model.size()), sha256Hex(model));
  });
  fs::create_directories(data);
  std::string damaged = model;
  damaged[model.size() / 2] ^= 0x55;
  writeFile(data + "/" + modelFile, damaged);
  writeFile(data + "/" + modelFile + ".origin", "url=" + hub.base() + "/model.gguf\netag=\nmodified=\ntotal=" +
                                                    std::to_string(model.size()) + "\nsha256=" + sha256Hex(model) +
                                                    "\n");
  auto settings = env(data);
  settings["FAKE_LLAMA_NEVER_READY"] = "1";  // what llama-server does with a broken file: it ends
  settings["FAKE_LLAMA_EXIT_AFTER_MS"] = "0";
  EngineProcess engine({"-b"}, settings);
  ASSERT_TRUE(engine.waitHealthy());

  auto generate = httpRequest("POST", 8767, "/generate", {}, R"({"mode":"sound"})", 60s);
  EXPECT_EQ(generate.status, 503);
  EXPECT_EQ(nlohmann::json::parse(generate.body).value("error", ""), "el modelo está dañado; se descargará de nuevo");

  ASSERT_TRUE(eventually([&] { return healthState() == "idle" && readFile(data + "/" + modelFile) == model; }, 60s))
      << engine.output();
  EXPECT_NE(engine.output().find("  x ERROR: el modelo está dañado; se descargará de nuevo"), std::string::npos);
  EXPECT_EQ(cdn.requests().size(), 1u);
  quit(engine);
}

}  // namespace
}  // namespace ombrix::testing
