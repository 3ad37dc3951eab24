#include "installer/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/json.h"
#include "installer/disk_room.h"
#include "installer/fake_hosts.h"
#include "shell/activity_log.h"
#include "shell/engine.h"
#include "support/archive_fixture.h"
#include "support/env_override.h"
#include "support/faulty_files.h"
#include "support/fake_http.h"
#include "support/test_support.h"
#include "support/test_system.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using testing::archivePath;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::fileExists;
using testing::mirrorPath;
using testing::qwenPath;
using testing::readFile;
using testing::serveFile;

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    e.dir = dir.path();
    clearActivityForTests();
  }

  void serverInstalled() { testing::writeFile(dir.file("llama/bin/llama-server"), "#!/bin/sh\n"); }
  void modelInstalled() { testing::writeFile(e.modelPath(), "gguf"); }

  // The release list names one asset on the GitHub host, which serves `archive`.
  void publish(const std::string& archive, const std::string& digest = "") {
    github.setHandler(testing::publishingRelease(github.base(), archive, digest));
  }
  void hubServesModel() {
    hub.setHandler([this](const FakeRequest& r) {
      return r.target == qwenPath ? serveFile(r, model) : FakeReply{404, {}, ""};
    });
  }
  // The hub holds every request until the returned promise is set, then serves the model:
  // the test acts while the download is under way.
  std::promise<void> hubHoldsModel() {
    std::promise<void> release;
    hub.setHandler([this, released = release.get_future().share()](const FakeRequest& r) {
      released.wait();
      return serveFile(r, model);
    });
    return release;
  }

  std::string state() { return std::string(stateName(e.refresh().state)); }
  std::string err() { return e.refresh().install.err; }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& l : recent()) out.push_back(l.Msg);
    return out;
  }
  // Runs one install and waits for its last line, after which the task touches nothing
  // until the try it announces, if any.
  void installAndWait() {
    install(e);
    ASSERT_TRUE(testing::eventually(
        [&] {
          auto l = lines();
          return state() != "downloading" && !l.empty() &&
                 (l.back().rfind("OK ", 0) == 0 || l.back().rfind("ERROR", 0) == 0 ||
                  l.back().find("se volverá a intentar solo") != std::string::npos);
        },
        30s));
  }
  std::string folderLine() { return "Instalación: carpeta " + dir.path(); }

  testing::TempDir dir;
  FakeHttpServer github;
  FakeHttpServer hub;
  testing::EnvOverride env{{"OMBRIX_AI_GITHUB_API", github.base()},
                           {"OMBRIX_AI_GITHUB_WEB", github.base()},
                           {"OMBRIX_AI_HUB", hub.base()},
                           {"OMBRIX_AI_HUB_MIRROR", "mirror"},
                           {"OMBRIX_AI_RETRY_PAUSE_MS", "0"},
                           {"OMBRIX_AI_MODEL_URL", ""},
                           {"OMBRIX_AI_LLAMA_URL", ""},
                           {"OMBRIX_AI_LLAMA_BIN", ""}};
  engine e;
  std::string model = testing::ggufBytes(200000, 3);
  std::string goodArchive =
      testing::makeTarGz({{"build/bin/llama-server", "#!/bin/sh\n"}, {"build/bin/libggml.so", "lib"}});
};

TEST_F(InstallTest, WithTheServerPresentOnlyTheModelIsDownloaded) {
  serverInstalled();
  hubServesModel();

  installAndWait();

  EXPECT_EQ(lines(), (std::vector<std::string>{folderLine(), "Descargando el modelo de IA (≈1,1 GB, solo esta vez)…",
                                               "OK IA lista. Ya funciona sin internet."}));
  EXPECT_EQ(state(), "idle");
  EXPECT_EQ(readFile(e.modelPath()), model);
  EXPECT_TRUE(github.requests().empty());
}

TEST_F(InstallTest, WithEverythingPresentNothingIsDownloadedAndTheStateReturnsToIdle) {
  serverInstalled();
  modelInstalled();

  installAndWait();

  EXPECT_EQ(lines(), (std::vector<std::string>{folderLine(), "OK IA lista. Ya funciona sin internet."}));
  EXPECT_EQ(state(), "idle");
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(github.requests().empty());
}

TEST_F(InstallTest, SecondModelAddressIsTriedAfterTheFirstFailsFourTimes) {
  serverInstalled();
  hub.setHandler([this](const FakeRequest& r) {
    return r.target == mirrorPath ? serveFile(r, model) : FakeReply{404, {}, ""};
  });

  installAndWait();

  std::vector<std::string> expected{folderLine(), "Descargando el modelo de IA (≈1,1 GB, solo esta vez)…"};
  for (int i = 1; i <= 4; ++i)
    expected.push_back("MODELO Qwen2.5 1.5B: el servidor respondió con un error (HTTP 404): " + hub.base() + qwenPath +
                       " (intento " + std::to_string(i) + " de 4)");
  expected.push_back("OK IA lista. Ya funciona sin internet.");
  EXPECT_EQ(lines(), expected);
  EXPECT_EQ(hub.requestsTo(qwenPath).size(), 4u);
  EXPECT_EQ(readFile(e.modelPath()), model);
}

TEST_F(InstallTest, WhenEveryModelAddressFailsTheLastOnesErrorIsShown) {
  serverInstalled();
  hub.setHandler([](const FakeRequest& r) { return FakeReply{r.target == qwenPath ? 404 : 500, {}, ""}; });

  installAndWait();

  EXPECT_EQ(state(), "error");
  const std::string last = "MODELO Qwen2.5 1.5B: el servidor respondió con un error (HTTP 500): " + hub.base() + mirrorPath;
  EXPECT_EQ(err(), last);
  EXPECT_EQ(lines().back(), "ERROR: " + last);
  EXPECT_EQ(hub.requests().size(), 8u);
}

TEST_F(InstallTest, UserModelAddressReplacesTheBuiltInList) {
  serverInstalled();
  env.set("OMBRIX_AI_MODEL_URL", hub.base() + "/custom.gguf");
  hub.setHandler([](const FakeRequest&) { return FakeReply{404, {}, ""}; });

  installAndWait();

  EXPECT_EQ(hub.requestsTo("/custom.gguf").size(), 4u);
  EXPECT_EQ(hub.requests().size(), 4u);
  EXPECT_EQ(err(), "MODELO Qwen2.5 1.5B: el servidor respondió con un error (HTTP 404): " + hub.base() + "/custom.gguf");
}

TEST_F(InstallTest, InstallWhileOneRunsStartsNothingAndARetryClearsTheErrorAtOnce) {
  serverInstalled();
  ASSERT_TRUE(e.installer.begin());
  e.installer.fail("MODELO Qwen2.5 1.5B: HTTP 404");
  ASSERT_EQ(state(), "error");
  std::promise<void> release = hubHoldsModel();

  install(e);
  EXPECT_EQ(state(), "downloading");  // before any request went out
  EXPECT_EQ(err(), "");
  ASSERT_TRUE(testing::eventually([&] { return hub.requests().size() == 1; }));
  json::Value snapshot = installRoute(e);
  install(e);

  EXPECT_EQ(std::get<std::string>(std::get<json::Map>(snapshot.v).at("state").v), "downloading");
  release.set_value();
  ASSERT_TRUE(testing::eventually([&] { return !lines().empty() && lines().back().rfind("OK ", 0) == 0; }));
  auto l = lines();
  EXPECT_EQ(std::count(l.begin(), l.end(), folderLine()), 1);
  EXPECT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(state(), "idle");
}

TEST_F(InstallTest, RunningTaskIsNotDoubledWhenAChildFinishesLoadingMeanwhile) {
  serverInstalled();
  std::promise<void> release = hubHoldsModel();

  install(e);
  ASSERT_TRUE(testing::eventually([&] { return hub.requests().size() == 1; }));
  auto child = platform::launchHidden(testing::sleepProgram(), {"60"});
  ASSERT_TRUE(child.succeeded());
  {
    MutexLock generation(e.child.genLock);
    e.child.hold(child.value(), "key");
  }
  ASSERT_TRUE(e.child.markReady(child.value()));  // as a child that finished loading would
  EXPECT_EQ(state(), "downloading");
  install(e);
  release.set_value();

  ASSERT_TRUE(testing::eventually([&] { return !lines().empty() && lines().back().rfind("OK ", 0) == 0; }));
  auto l = lines();
  EXPECT_EQ(std::count(l.begin(), l.end(), folderLine()), 1);
  EXPECT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(readFile(e.modelPath()), model);
  EXPECT_EQ(state(), "ready");
  platform::killChild(e.child.take());
  platform::waitForExit(child.value());
}

TEST_F(InstallTest, ServerFromTheReleaseListIsCheckedUnpackedAndItsArchiveRemoved) {
  publish(goodArchive, testing::sha256Hex(goodArchive));
  hubServesModel();

  installAndWait();

  EXPECT_EQ(lines(), (std::vector<std::string>{
                         folderLine(), "Descargando el motor de IA…", github.base() + archivePath,
                         "Descargando el modelo de IA (≈1,1 GB, solo esta vez)…", "OK IA lista. Ya funciona sin internet."}));
  EXPECT_EQ(state(), "idle");
  EXPECT_EQ(e.findLlama(), dir.file("llama/build/bin/llama-server"));
  EXPECT_FALSE(fileExists(dir.file("llama.zip")));
  EXPECT_FALSE(fileExists(dir.file("llama.zip.part")));
  EXPECT_FALSE(fileExists(e.modelPath() + ".part"));
}

TEST_F(InstallTest, ArchiveThatDiffersFromThePublishedDigestIsNeverUnpacked) {
  publish(goodArchive, testing::sha256Hex("another archive"));
  hubServesModel();

  installAndWait();

  EXPECT_EQ(state(), "error");
  EXPECT_EQ(err(),
            "el paquete de llama.cpp descargado no coincide con el publicado (SHA-256 distinto); no se ha instalado");
  EXPECT_FALSE(fileExists(dir.file("llama")));
  EXPECT_FALSE(fileExists(dir.file("llama.zip")));
  EXPECT_TRUE(hub.requests().empty());
}

// A release list that is refused, or too large to hold in memory, gives way to the feed's
// tags; the log says why.
TEST_F(InstallTest, AReleaseListRefusedOrTooLargeFallsBackToTheFeedsTags) {
  const std::string api = "/repos/ggml-org/llama.cpp/releases?per_page=30";
  // Valid JSON all the way, so only its size can be what is refused.
  const std::string huge = "[" + std::string(2 * 1024 * 1024, ' ') + "]";
  struct Case {
    FakeReply list;
    std::string why;
  } cases[] = {
      {FakeReply{403, {}, "{}"}, "el servidor respondió con un error (HTTP 403): " + github.base() + api},
      {FakeReply{200, {}, huge}, "respuesta de la API no válida: supera 2 MiB"},
  };
  std::string probed = "/ggml-org/llama.cpp/releases/download/b42/" + testing::cpuAsset("b42");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(dir.file("llama"));
    std::filesystem::remove(e.modelPath());
    clearActivityForTests();
    github.setHandler([&](const FakeRequest& r) {
      if (r.target.rfind("/repos/", 0) == 0) return c.list;
      if (r.target.find(".atom") != std::string::npos) return FakeReply{200, {}, "/releases/tag/b42"};
      if (r.target == probed) return serveFile(r, goodArchive);
      return FakeReply{404, {}, ""};
    });
    hubServesModel();

    installAndWait();

    auto l = lines();
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[2], "API de GitHub: " + c.why + " · probando con la última versión publicada");
    EXPECT_EQ(l[3], github.base() + probed);
    EXPECT_EQ(state(), "idle") << err();
  }
}

TEST_F(InstallTest, ServerFailuresEndTheInstallBeforeTheModel) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string errorStart;
    bool archiveStays;
  } cases[] = {
      {"no build anywhere", [&] { github.setHandler([](const FakeRequest&) {
                                    return FakeReply{404, {}, ""};
                                  }); },
       "no se pudo localizar llama.cpp: ninguna compilación de llama.cpp para " + std::string(platform::systemName()) + " disponible", false},
      {"archive without the server",
       [&] {
         publish(testing::makeTarGz({{"README.md", "docs"}}));
       },
       platform::systemKind() == platform::SystemKind::windows ? "el paquete de llama.cpp no trae llama-server.exe"
                                                               : "el paquete de llama.cpp no trae llama-server",
       false},
      {"damaged archive", [&] { publish(goodArchive.substr(0, goodArchive.size() / 2)); },
       "no se pudo descomprimir llama.cpp: ", true},
      // The offline first run: GitHub's name does not resolve (last: it
      // leaves GitHub unreachable).
      {"offline", [&] { env.set("OMBRIX_AI_GITHUB_API", "http://github.invalid");
                        env.set("OMBRIX_AI_GITHUB_WEB", "http://github.invalid"); },
       "no se pudo localizar llama.cpp: no hay conexión a internet: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.file("llama"));
    std::filesystem::remove(dir.file("llama.zip"));
    clearActivityForTests();
    c.prepare();

    installAndWait();

    EXPECT_EQ(state(), "error");
    EXPECT_EQ(err().rfind(c.errorStart, 0), 0u) << err();
    EXPECT_EQ(fileExists(dir.file("llama.zip")), c.archiveStays) << err();
    EXPECT_FALSE(fileExists(dir.file("llama.new"))) << err();
    EXPECT_TRUE(e.findLlama().empty()) << err();
    EXPECT_TRUE(hub.requests().empty()) << err();
  }
}

// What an unpack cut short left beside llama/, and a llama/ that holds no server, give
// way to the whole unpacked release.
TEST_F(InstallTest, AHalfUnpackedFolderAndALlamaFolderWithoutServerAreReplaced) {
  testing::writeFile(dir.file("llama.new/build/bin/llama-server"), "half");
  testing::writeFile(dir.file("llama.new/build/bin/libggml.so"), "li");
  testing::writeFile(dir.file("llama/build/bin/libggml.so"), "old");
  publish(goodArchive);
  hubServesModel();

  installAndWait();

  EXPECT_EQ(state(), "idle") << err();
  EXPECT_EQ(e.findLlama(), dir.file("llama/build/bin/llama-server"));
  EXPECT_EQ(readFile(dir.file("llama/build/bin/llama-server")), "#!/bin/sh\n");
  EXPECT_EQ(readFile(dir.file("llama/build/bin/libggml.so")), "lib");
  EXPECT_FALSE(fileExists(dir.file("llama.new")));
  EXPECT_FALSE(fileExists(dir.file("llama.zip")));
}

// An archive that unpacks to more than the disk holds fails before anything is unpacked,
// naming both sizes, instead of filling the disk half-way.
TEST_F(InstallTest, AnArchiveLargerThanTheFreeSpaceFailsAtOnce) {
  testing::FaultyFiles files;
  files.fillAfter(4 << 20);
  e.files = &files;
  publish(testing::makeTarGz(
      {{"build/bin/llama-server", "#!/bin/sh\n"}, {"build/bin/libggml.so", std::string(8 << 20, '\0')}}));
  hubServesModel();

  installAndWait();

  EXPECT_EQ(state(), "error");
  auto left = files.freeDiskBytes(dir.path());  // what the downloaded archive left
  ASSERT_TRUE(left.succeeded());
  EXPECT_LT(left.value(), std::uint64_t{4} << 20);
  EXPECT_EQ(err(), "no se pudo descomprimir llama.cpp: no hay espacio en el disco: hacen falta 8,1 MB y quedan " +
                       megabytes(left.value(), Rounding::Down) + " libres");
  EXPECT_FALSE(fileExists(dir.file("llama")));
  EXPECT_FALSE(fileExists(dir.file("llama.new")));
  EXPECT_TRUE(hub.requests().empty());
}

// A data folder on a read-only disk: the install fails with the system's words for it
// and the engine's state and snapshot show them; nothing is left behind.
TEST_F(InstallTest, AReadOnlyDataFolderFailsTheInstallAndTheStateSaysWhy) {
  env.set("OMBRIX_AI_MODEL_URL", hub.base() + qwenPath);
  serverInstalled();
  hubServesModel();
  testing::FaultyFiles files;
  files.readOnly(dir.path());
  e.files = &files;

  installAndWait();

  std::string part = e.modelPath() + ".part";
  const std::string expected = std::string(modelDownloadLabel) + ": " + testing::readOnlyError("open " + part).text;
  EXPECT_EQ(err().rfind(std::string(modelDownloadLabel) + ": la carpeta es de solo lectura: open " + part + ": ", 0),
            0u)
      << err();
  EXPECT_EQ(err(), expected);
  EXPECT_EQ(lines().back(), "ERROR: " + expected);
  auto snapshot = nlohmann::json::parse(json::writeJson(e.status()));
  EXPECT_EQ(snapshot.at("state"), "error");
  EXPECT_EQ(snapshot.at("error"), expected);
  EXPECT_FALSE(fileExists(part));
  EXPECT_FALSE(fileExists(e.modelPath()));
}

TEST_F(InstallTest, DamagedArchiveIsDownloadedAgainFromTheFirstByteOnRetry) {
  std::string damaged = goodArchive.substr(0, goodArchive.size() / 2);
  publish(damaged);
  hubServesModel();
  installAndWait();
  ASSERT_EQ(state(), "error");

  publish(goodArchive);
  installAndWait();

  EXPECT_EQ(state(), "idle");
  auto downloads = github.requestsTo(archivePath);
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[1].header("range"), "");
}

// The two model addresses serve different files, and both connections break. Neither
// address shortens the other's partial file, and the next install continues the first
// address's bytes where they stopped; once the model is in place the second's go.
TEST_F(InstallTest, EachModelAddressKeepsItsOwnPartialFileAndTheNextInstallContinuesIt) {
  serverInstalled();
  std::string other = testing::ggufBytes(150000, 8);
  std::atomic<bool> hostsWell{false};
  hub.setHandler([&](const FakeRequest& r) {
    const std::string& bytes = r.target == qwenPath ? model : other;
    FakeReply reply = serveFile(r, bytes);
    if (hostsWell) return reply;
    if (!r.header("range").empty()) return FakeReply{503, {}, ""};
    reply.dropAfter = r.target == qwenPath ? 80000 : 30000;
    return reply;
  });
  std::string firstPart = e.modelPath() + ".part", secondPart = e.modelPath() + ".2.part";

  installAndWait();

  ASSERT_EQ(state(), "error");
  EXPECT_EQ(readFile(firstPart), model.substr(0, 80000));
  EXPECT_EQ(readFile(secondPart), other.substr(0, 30000));

  hostsWell = true;
  clearActivityForTests();
  installAndWait();

  EXPECT_EQ(state(), "idle") << err();
  EXPECT_EQ(readFile(e.modelPath()), model);
  EXPECT_EQ(hub.requestsTo(qwenPath).back().header("range"), "bytes=80000-");
  auto l = lines();
  EXPECT_NE(std::find(l.begin(), l.end(), "Reanudando desde 0,1 MB de 0,2 MB"), l.end());
  for (const auto& gone : {firstPart, secondPart, firstPart + ".origin", secondPart + ".origin"}) {
    EXPECT_FALSE(fileExists(gone)) << gone;
  }
}

// A host that answers 200 with something else than a model (a proxy's login page, an
// "access denied" page) installs nothing: the bytes are dropped and the install fails.
TEST_F(InstallTest, ADownloadThatIsNoGgufModelIsRefusedAndDropped) {
  serverInstalled();
  hub.setHandler([](const FakeRequest& r) { return serveFile(r, "<html>Acceso denegado</html>"); });

  installAndWait();

  EXPECT_EQ(state(), "error");
  EXPECT_EQ(err(), "MODELO Qwen2.5 1.5B: el archivo descargado no es un modelo válido");
  EXPECT_EQ(hub.requests().size(), 2u);  // each address once: the same bytes would come again
  for (const auto& gone : {e.modelPath(), e.modelPath() + ".part", e.modelPath() + ".2.part"}) {
    EXPECT_FALSE(fileExists(gone)) << gone;
  }
}

TEST_F(InstallTest, ADataFolderRemovedSinceTheStartIsMadeAgain) {
  hubServesModel();
  publish(goodArchive);
  std::filesystem::remove_all(dir.path());

  installAndWait();

  EXPECT_EQ(state(), "idle") << err();
  EXPECT_EQ(lines().front(), "La carpeta de datos ya no existía; se ha creado de nuevo");
  EXPECT_EQ(readFile(e.modelPath()), model);
}

// The hub errs for a while and then serves: without a click, the install tries again
// after 30, 60, 120 and then 300 units each, and ends with the model in place.
TEST_F(InstallTest, AnInstallThatFailedForACauseThatPassesTriesAgainByItself) {
  env.set("OMBRIX_AI_RETRY_PAUSE_MS", "1");
  env.set("OMBRIX_AI_MODEL_URL", hub.base() + "/model.gguf");  // one address: fewer lines to keep
  serverInstalled();
  constexpr size_t failingRounds = 5, requestsPerRound = 4;
  std::atomic<size_t> asked{0};
  hub.setHandler([&](const FakeRequest& r) {
    if (++asked <= failingRounds * requestsPerRound) return FakeReply{503, {}, ""};
    return serveFile(r, model);
  });

  install(e);

  ASSERT_TRUE(testing::eventually([&] { return fileExists(e.modelPath()); }, 30s));
  ASSERT_TRUE(testing::eventually([&] { return state() == "idle"; }));
  EXPECT_EQ(readFile(e.modelPath()), model);
  std::vector<std::string> announced;
  for (const auto& line : lines()) {
    if (line.find("se volverá a intentar solo") != std::string::npos) announced.push_back(line);
  }
  const std::string cause = "El servidor no está disponible: se volverá a intentar solo en ";
  EXPECT_EQ(announced, (std::vector<std::string>{cause + "30 ms", cause + "60 ms", cause + "120 ms", cause + "300 ms",
                                                 cause + "300 ms"}));
}

// A failure the user must mend (here: the host has no such file) waits for a click; a
// click during the pause of one that passes tries at once, and the pending try is then
// left out.
TEST_F(InstallTest, OnlyFailuresThatPassAreTriedAgainAndAClickDuringThePauseTriesAtOnce) {
  env.set("OMBRIX_AI_RETRY_PAUSE_MS", "20");  // the first try by itself would come after 600 ms
  serverInstalled();
  hub.setHandler([](const FakeRequest&) { return FakeReply{404, {}, ""}; });
  installAndWait();
  ASSERT_EQ(state(), "error");
  std::this_thread::sleep_for(1200ms);  // twice the first pause: nothing may come
  EXPECT_EQ(hub.requests().size(), 8u);

  hub.setHandler([](const FakeRequest&) { return FakeReply{503, {}, ""}; });
  clearActivityForTests();
  installAndWait();
  ASSERT_EQ(state(), "error");
  // The announcement follows the error line.
  ASSERT_TRUE(testing::eventually([&] {
    auto l = lines();
    return !l.empty() && l.back() == "El servidor no está disponible: se volverá a intentar solo en 600 ms";
  }));
  hubServesModel();
  clearActivityForTests();
  installAndWait();  // the click, during the pause: it ends the wait of the pending try
  ASSERT_EQ(state(), "idle") << err();
  size_t served = hub.requests().size();
  std::this_thread::sleep_for(1200ms);  // the pending try's time has come and gone
  EXPECT_EQ(hub.requests().size(), served);
  EXPECT_EQ(lines().back(), "OK IA lista. Ya funciona sin internet.");
  EXPECT_EQ(state(), "idle");
}

TEST(ModelAddresses, AreTheModelsOwnRepositoryThenTheMirrorAccount) {
  testing::EnvOverride env{{"OMBRIX_AI_HUB", "https://hub.example"}, {"OMBRIX_AI_HUB_MIRROR", ""}};
  EXPECT_EQ(
      modelURLs(),
      (std::vector<std::string>{
          "https://hub.example" + qwenPath,
          "https://hub.example/bartowski/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/Qwen2.5-1.5B-Instruct-Q4_K_M.gguf"}));
}

// The hub publishes a digest the served bytes do not match: the install ends in error,
// never in "OK IA lista", and nothing of the file stays to be loaded or continued.
TEST_F(InstallTest, AModelThatDiffersFromThePublishedDigestIsNeverInstalled) {
  serverInstalled();
  FakeHttpServer cdn([this](const FakeRequest& r) { return serveFile(r, model); });
  hub.setHandler([&](const FakeRequest&) {  // both addresses
    return testing::publishedRedirect(cdn.base() + "/blob", static_cast<long long>(model.size()),
                                      testing::sha256Hex(model + "x"));
  });

  installAndWait();

  EXPECT_EQ(state(), "error");
  EXPECT_NE(err().find("SHA-256 distinto"), std::string::npos) << err();
  int mismatchLines = 0;
  for (const auto& line : lines()) {
    EXPECT_EQ(line.find("OK IA lista"), std::string::npos) << line;
    mismatchLines += line.find("SHA-256 distinto") != std::string::npos;
  }
  EXPECT_EQ(mismatchLines, 3);  // each address's failure, then the install's error
  EXPECT_FALSE(fileExists(e.modelPath()));
  EXPECT_FALSE(fileExists(e.modelPath() + ".part"));
  EXPECT_EQ(cdn.requests().size(), 2u);  // each address fetched once, not four times
}

// A model whose size differs from the record its download left is downloaded again; one
// that matches is left alone.
TEST_F(InstallTest, AModelOfAnotherSizeThanRecordedIsDownloadedAgain) {
  serverInstalled();
  FakeHttpServer cdn([this](const FakeRequest& r) { return serveFile(r, model); });
  hub.setHandler([&](const FakeRequest& r) {
    if (r.target != qwenPath) return FakeReply{404, {}, ""};
    return testing::publishedRedirect(cdn.base() + "/blob", static_cast<long long>(model.size()),
                                      testing::sha256Hex(model));
  });
  installAndWait();
  ASSERT_EQ(readFile(e.modelPath()), model);
  ASSERT_TRUE(fileExists(e.modelPath() + ".origin"));

  testing::writeFile(e.modelPath(), model.substr(0, 1000));  // cut
  EXPECT_EQ(state(), "missing");
  clearActivityForTests();
  installAndWait();

  EXPECT_EQ(readFile(e.modelPath()), model);
  EXPECT_EQ(lines().back(), "OK IA lista. Ya funciona sin internet.");
  EXPECT_EQ(state(), "idle");
  EXPECT_EQ(cdn.requests().size(), 2u);
}

}  // namespace
}  // namespace ombrix
