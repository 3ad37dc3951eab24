#include "installer/install.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <thread>

#include "common/failure_text.h"
#include "common/format.h"
#include "installer/digest.h"
#include "installer/disk_room.h"
#include "installer/download.h"
#include "installer/extract.h"
#include "installer/file_moves.h"
#include "shell/origin_record.h"
#include "installer/release_discovery.h"
#include "shell/activity_log.h"
#include "shell/config.h"
#include "shell/engine.h"
#include "shell/model_file.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;

// A downloaded file goes with the record kept beside it.
void removeDownloaded(engine& e, const std::string& path) {
  (void)e.files->remove(path);
  forgetOrigin(originPath(path), *e.files);
}

// The archive's address: the user's or the API's first, the feed's probes after.
Result<LlamaArchive> locateLlama() {
  auto fromAPI = llamaArchiveURL();
  if (fromAPI.succeeded()) return fromAPI;
  logf("  ! API de GitHub: %v · probando con la última versión publicada", fromAPI.error());
  auto fromTag = llamaArchiveFromTag();
  if (fromTag.failed()) return wrap("no se pudo localizar llama.cpp", fromTag.error());
  return LlamaArchive{fromTag.value(), ""};
}

// Downloaded code is unpacked only when it is the file the release published. A file
// that differs is removed, so nothing of it is ever unpacked or run.
Status checkDigest(engine& e, const std::string& archive, const std::string& expected) {
  if (expected.empty()) return {};
  auto actual = sha256File(archive);
  if (actual.failed()) return wrap("no se pudo comprobar el paquete de llama.cpp", actual.error());
  if (actual.value() == expected) return {};
  removeDownloaded(e, archive);
  return Error{
      "el paquete de llama.cpp descargado no coincide con el publicado (SHA-256 distinto); no se ha instalado"};
}

// The fresh folder an unpack writes into, beside llama/. What is found there was never
// moved into place, so it is an unpack that was cut short.
std::string freshFolder(const engine& e) { return platform::joinPath(e.dir, "llama.new"); }

// Puts the whole unpacked folder where the engine looks for the server, in one rename:
// the server is found either whole or not at all. A llama/ already there holds no server
// (or there would be no install), and Windows renames no folder onto an existing one.
Status moveIntoPlace(engine& e, const std::string& fresh, const std::string& target) {
  if (Status removed = removeWaitingTurn(target, *e.files); removed.failed()) return removed;
  return moveWaitingTurn(fresh, target, *e.files);
}

// Unpacks only what fits on the disk, never more than the archive declares, and moves it
// into place once every file is written and on the disk. llama.zip goes only after the
// move, so an unpack cut short by a kill or a full disk leaves no server to be found.
Status unpackServer(engine& e, const std::string& zip) {
  std::string fresh = freshFolder(e);
  auto declared = declaredBytes(zip);
  if (declared.failed()) return wrap("no se pudo descomprimir llama.cpp", declared.error());
  if (Status room = ensureRoom(e.dir, declared.value(), *e.files); room.failed()) {
    return wrap("no se pudo descomprimir llama.cpp", room.error());
  }
  if (Status unpacked = unpackArchive(zip, fresh, declared.value(), *e.files); unpacked.failed()) {
    (void)removeWaitingTurn(fresh, *e.files);
    return wrap("no se pudo descomprimir llama.cpp", unpacked.error());  // llama.zip stays
  }
  if (findLlamaBelow(fresh).empty()) {
    (void)removeWaitingTurn(fresh, *e.files);
    removeDownloaded(e, zip);
    return Error{platform::systemKind() == platform::SystemKind::windows ? "el paquete de llama.cpp no trae llama-server.exe"
                                                                         : "el paquete de llama.cpp no trae llama-server"};
  }
  if (Status moved = moveIntoPlace(e, fresh, platform::joinPath(e.dir, "llama")); moved.failed()) {
    return wrap("no se pudo instalar llama.cpp", moved.error());
  }
  removeDownloaded(e, zip);
  return {};
}

Status installServer(engine& e) {
  // An unpack cut short before is of no use, and its space may be needed.
  if (Status removed = removeWaitingTurn(freshFolder(e), *e.files); removed.failed()) {
    return wrap("no se pudo quitar una instalación a medias", removed.error());
  }
  logf("  > Descargando el motor de IA…");
  auto archive = locateLlama();
  if (archive.failed()) return archive.error();
  logf("  > %s", archive.value().url);
  std::string zip = platform::joinPath(e.dir, "llama.zip");
  if (Status got = download(e, archive.value().url, zip, llamaDownloadLabel); got.failed()) return got;
  if (Status checked = checkDigest(e, zip, archive.value().sha256); checked.failed()) return checked;
  return unpackServer(e, zip);
}

// The same rule as the engine's state: an empty model, or one whose size differs from
// its record, is downloaded again.
bool modelMissing(const engine& e) { return !lookAtModel(e.modelPath()).installed; }

std::vector<std::string> modelSources() {
  if (std::string fromEnv = config::modelURL(); !fromEnv.empty()) return {fromEnv};
  return modelURLs();
}

// The partial file of the model's `index`-th address. The addresses may serve different
// files (two accounts' uploads of the same model), so each keeps its own bytes: the
// first address's keeps the name older versions gave the one partial file.
std::string modelPartPath(const engine& e, size_t index) {
  return e.modelPath() + (index == 0 ? "" : "." + std::to_string(index + 1)) + ".part";
}

// Only a GGUF model takes the model's name: an error page sent with status 200 does not.
Status checkGgufMagic(const std::string& path) {
  if (beginsAsGguf(path)) return {};
  return Error{"el archivo descargado no es un modelo válido"};
}

// Once the model is in place, the other addresses' bytes can never be used: they go, so
// they do not hold a gigabyte of the user's disk for nothing.
void removeOtherModelParts(engine& e, size_t sources) {
  for (size_t i = 0; i < sources; ++i) removeDownloaded(e, modelPartPath(e, i));
}

// Each address gets its four attempts; the first that delivers ends the list.
Status installModel(engine& e) {
  logf("  > Descargando el modelo de IA (≈1,1 GB, solo esta vez)…");
  Status last;
  auto sources = modelSources();
  for (size_t i = 0; i < sources.size(); ++i) {
    DownloadOptions options{modelPartPath(e, i), checkGgufMagic};
    last = download(e, sources[i], e.modelPath(), modelDownloadLabel, sleepPause, options);
    if (last.succeeded()) {
      removeOtherModelParts(e, std::max(sources.size(), modelURLs().size()));
      return {};
    }
  }
  return last;
}

Status installMissing(engine& e) {
  if (e.findLlama().empty()) {
    if (Status s = installServer(e); s.failed()) return s;
  }
  if (modelMissing(e)) {
    if (Status s = installModel(e); s.failed()) return s;
  }
  return {};
}

}  // namespace

std::vector<std::string> modelURLs() {
  std::string hub = config::hubBase();
  return {
      hub + "/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/qwen2.5-1.5b-instruct-q4_k_m.gguf",
      hub + "/" + config::hubMirrorAccount() +
          "/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/Qwen2.5-1.5B-Instruct-Q4_K_M.gguf",
  };
}

namespace {

// The data folder is made at start; one removed since (by a cleaner, or by hand) is made
// again, or every download would fail for want of it until a restart.
void remakeDataFolder(const engine& e) {
  std::error_code ec;
  if (fs::exists(platform::toPath(e.dir), ec) || ec) return;
  // A failure shows up at the first file the install writes, with the system's words.
  if (auto made = e.files->makeFolders(e.dir); made.succeeded() && made.value()) logf("  ! La carpeta de datos ya no existía; se ha creado de nuevo");
}

// "30 s", "1 min", "5 min"; "30 ms" for the short units of tests.
std::string spanText(std::chrono::milliseconds span) {
  auto ms = span.count();
  if (ms < 1000) return format("%d ms", ms);
  if (ms < 60000 || ms % 60000 != 0) return format("%d s", ms / 1000);
  return format("%d min", ms / 60000);
}

// The pause before automatic try number `tries` (0 for the first): 30, 60 and 120 units,
// then 300 for as long as the engine runs.
std::chrono::milliseconds healingPause(int tries) {
  constexpr int units[] = {30, 60, 120};
  return config::retryPauseUnit() * (tries < 3 ? units[tries] : 300);
}

// The task's failure step: "error" with the message in the snapshot, and a log line.
// Returns the failure's ending number.
std::uint64_t failInstall(engine& e, const Error& error) {
  std::uint64_t ending = e.installer.fail(error.text);
  logf("  x ERROR: %v", error);
  return ending;
}

// The task must end in "error" or a re-derived state whatever happens, or the engine
// would show "downloading" for ever and refuse every later install.
Status installGuarded(engine& e) {
  try {
    return installMissing(e);
  } catch (const std::exception& ex) {
    return Error{std::string("fallo inesperado de la instalación: ") + ex.what()};
  }
}

void startTask(engine& e, int tries);

// A failure the user cannot mend (the wifi, a server's bad moment) is tried again by
// itself, so a first run that met no connection finishes once it comes back. A click on
// REINTENTAR DESCARGA during the pause tries at once and ends the wait, so the automatic
// try is left out. A pause unit of 0 (tests that want no pauses) leaves the failure as
// it is.
void healLater(engine& e, std::string_view cause, std::uint64_t ending, int tries) {
  if (config::retryPauseUnit().count() == 0) return;
  auto pause = healingPause(tries);
  logf("  ! %s: se volverá a intentar solo en %s", cause, spanText(pause));
  if (e.installer.awaitRetry(ending, pause)) startTask(e, tries + 1);
}

// The install task's body: the server when missing, then the model when missing.
void runTask(engine& e, int tries) {
  Status outcome = installGuarded(e);
  if (outcome.succeeded()) {
    e.installer.succeed();
    logf("  OK IA lista. Ya funciona sin internet.");
    return;
  }
  std::uint64_t ending = failInstall(e, outcome.error());
  if (auto cause = passingCause(outcome.text())) healLater(e, *cause, ending, tries);
}

// `tries` counts the automatic tries since the last one the user asked for.
void startTask(engine& e, int tries) {
  // One task at a time: two would write one partial file.
  if (!e.installer.begin()) return;
  remakeDataFolder(e);
  logf("  > Instalación: carpeta %s", e.dir);
  try {
    std::thread([&e, tries] { runTask(e, tries); }).detach();
  } catch (const std::exception& ex) {
    failInstall(e, Error{std::string("no se pudo iniciar la instalación: ") + ex.what()});
  }
}

}  // namespace

void install(engine& e) { startTask(e, 0); }

json::Value installRoute(engine& e) {
  install(e);
  return e.status();
}

}  // namespace ombrix
