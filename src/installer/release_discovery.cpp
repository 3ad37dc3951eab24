#include "installer/release_discovery.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "common/failure_text.h"
#include "common/text.h"
#include "common/format.h"
#include "common/version.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "shell/config.h"
#include "shell/engine.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// Every discovery exchange, body included, is bounded so a silent host cannot hold the
// install for ever.
constexpr auto discoveryLimit = 30s;
// The release list of 30 releases is some 300 KB; a reply far beyond that is no list the
// engine should hold in memory, and the feed then serves instead.
constexpr size_t apiReplyCap = 2 * 1024 * 1024;
constexpr size_t feedCap = 2 * 1024 * 1024;
constexpr size_t feedTagLimit = 10;

// Names and tags come from hosts we do not control and may be of any length, so they
// are matched by plain scans: a backtracking matcher recurses per character and ends
// the process on a long enough name.
constexpr std::string_view tagMarker = "/releases/tag/b";
// A build number has a handful of digits; a longer run is no tag of a real release.
constexpr size_t tagDigitsLimit = 12;

// "sha256:<hex>" as GitHub states an asset's digest; "" for any other form.
std::string sha256Of(const nlohmann::json& asset) {
  auto it = asset.find("digest");
  if (it == asset.end() || !it->is_string()) return "";
  std::string digest = it->get<std::string>();
  constexpr std::string_view prefix = "sha256:";
  if (digest.rfind(prefix, 0) != 0) return "";
  std::string hex = digest.substr(prefix.size());
  for (auto& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

// A member that must be text when present; null counts as absent.
bool textMember(const nlohmann::json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

Error badReply(const std::string& why) { return Error{"respuesta de la API no válida: " + why}; }

// Walks releases and their assets in the reply's order; the first matching name wins.
Result<LlamaArchive> firstMatch(const nlohmann::json& releases) {
  if (!releases.is_array()) return badReply("no es una lista de versiones");
  for (const auto& release : releases) {
    if (!release.is_object()) return badReply("una versión no es un objeto");
    auto assets = release.find("assets");
    if (assets == release.end() || assets->is_null()) continue;
    if (!assets->is_array()) return badReply("\"assets\" no es una lista");
    for (const auto& asset : *assets) {
      std::string name, url;
      if (!asset.is_object() || !textMember(asset, "name", name) || !textMember(asset, "browser_download_url", url)) {
        return badReply("un archivo de la versión está mal formado");
      }
      if (isLlamaAsset(name)) return LlamaArchive{url, sha256Of(asset)};
    }
  }
  return Error{std::string("no se encontró llama.cpp para ") + platform::systemName() + " en la API"};
}

// The feed text, at most feedCap bytes; whatever arrived before a failure still counts.
std::string readFeed() {
  std::string text;
  net::HttpRequest req;
  req.url = config::githubWebBase() + "/ggml-org/llama.cpp/releases.atom";
  req.timeout = discoveryLimit;
  req.onBody = [&text](const char* data, size_t size) {
    size_t room = feedCap - text.size();
    text.append(data, std::min(size, room));
    return size < room;  // stop reading once the cap is reached
  };
  req.bodyError = [] { return Error{"feed cut at its cap"}; };
  (void)net::send(req);  // a failure leaves the text read so far, possibly nothing
  return text;
}

// The endings that pick this system's CPU build of llama.cpp among a release's assets (an
// asset is "llama-", then the version, then one of these); the first is the one the
// probes of the release feed ask for.
std::vector<std::string_view> llamaAssetEndings() {
  if (platform::systemKind() == platform::SystemKind::windows) return {"-bin-win-cpu-x64.zip", "-bin-win-avx2-x64.zip"};
  return {"-bin-ubuntu-x64.tar.gz"};
}

std::string candidateURL(const std::string& tag) {
  return config::githubWebBase() + "/ggml-org/llama.cpp/releases/download/" + tag + "/llama-" + tag +
         std::string(llamaAssetEndings().front());
}

}  // namespace

bool isLlamaAsset(const std::string& name) {
  constexpr std::string_view start = "llama-";
  std::string_view n = name;
  for (std::string_view ending : llamaAssetEndings()) {
    if (n.size() < start.size() + ending.size() || !n.starts_with(start) || !n.ends_with(ending)) continue;
    std::string_view version = n.substr(start.size(), n.size() - start.size() - ending.size());
    // The version between them is one line of text.
    if (version.find_first_of("\r\n") == std::string_view::npos) return true;
  }
  return false;
}

Result<LlamaArchive> pickAsset(const std::string& releasesJson) {
  nlohmann::json releases = nlohmann::json::parse(releasesJson, nullptr, false);
  if (releases.is_discarded()) return badReply("no es JSON");
  return firstMatch(releases);
}

std::vector<std::string> feedTags(std::string_view feed) {
  std::vector<std::string> tags;
  size_t at = feed.find(tagMarker);
  while (at != std::string_view::npos && tags.size() < feedTagLimit) {
    size_t digits = at + tagMarker.size();
    size_t end = digits;
    while (end < feed.size() && text::isAsciiDigit(feed[end])) ++end;
    if (end > digits && end - digits <= tagDigitsLimit) tags.emplace_back(feed.substr(digits - 1, end - digits + 1));
    at = feed.find(tagMarker, std::max(end, at + 1));
  }
  return tags;
}

Result<LlamaArchive> llamaArchiveURL() {
  if (std::string fromEnv = config::llamaURL(); !fromEnv.empty()) return LlamaArchive{fromEnv, ""};
  net::HttpRequest req;
  req.url = config::githubApiBase() + "/repos/ggml-org/llama.cpp/releases?per_page=30";
  req.headers = {{"User-Agent", userAgent}, {"Accept", "application/vnd.github+json"}};
  req.timeout = discoveryLimit;
  req.readLimit = apiReplyCap;
  auto reply = net::send(req);
  if (reply.failed()) return reply.error();
  if (reply.value().status != 200) return serverFailure(reply.value().status, req.url);
  if (reply.value().truncated) return badReply("supera 2 MiB");
  return pickAsset(reply.value().body);
}

Result<std::string> llamaArchiveFromTag() {
  std::vector<std::string> tags = feedTags(readFeed());
  tags.push_back(fallbackTag);
  net::HttpClient probes;  // one client for every probe, so its connection is reused
  // When no probe got any answer the host was out of reach, and that is what the user
  // must hear about: saying that no build exists would send them looking elsewhere.
  std::optional<Error> lastFailure;
  bool answered = false;
  for (const auto& tag : tags) {
    net::HttpRequest req;
    req.method = "HEAD";
    req.url = candidateURL(tag);
    req.timeout = discoveryLimit;
    auto reply = probes.send(req);
    if (reply.succeeded() && reply.value().status == 200) return req.url;
    if (reply.succeeded()) {
      answered = true;
    } else {
      lastFailure = reply.error();
    }
  }
  if (!answered && lastFailure) return *lastFailure;
  return Error{std::string("ninguna compilación de llama.cpp para ") + platform::systemName() + " disponible"};
}

}  // namespace ombrix
