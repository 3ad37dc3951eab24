#pragma once
// The hosts the installer downloads from, as the install tests play them: the addresses
// it asks for on each, and a GitHub host that publishes one llama.cpp release.
#include <map>
#include <string>

#include "installer/release_names.h"
#include "platform/platform.h"
#include "support/archive_fixture.h"
#include "support/fake_http.h"

namespace ombrix::testing {

inline const std::string qwenPath = "/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/qwen2.5-1.5b-instruct-q4_k_m.gguf";
inline const std::string mirrorPath =
    "/mirror/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/Qwen2.5-1.5B-Instruct-Q4_K_M.gguf";
inline const std::string archivePath = "/ggml-org/llama.cpp/releases/download/b7/" + cpuAsset("b7");

// A handler for the GitHub host at `base`: its release list names one asset, served from
// archivePath as `archive`, with `digest` (hex SHA-256) announced when given; 404 for
// anything else.
inline FakeHttpServer::Handler publishingRelease(const std::string& base, const std::string& archive,
                                                 const std::string& digest = "") {
  std::string assetJson = R"({"name":")" + cpuAsset("b7") + R"(","browser_download_url":")" + base + archivePath +
                          "\"" + (digest.empty() ? "" : R"(,"digest":"sha256:)" + digest + "\"") + "}";
  std::string releases = R"([{"tag_name":"b7","assets":[)" + assetJson + "]}]";
  return [=](const FakeRequest& r) {
    if (r.target.rfind("/repos/", 0) == 0) return FakeReply{200, {}, releases};
    if (r.target == archivePath) return serveFile(r, archive);
    return FakeReply{404, {}, ""};
  };
}

// The hub's answer at a resolve address: a redirect to the storage host that publishes
// the file's size and SHA-256 (each left out when negative or empty).
inline FakeReply publishedRedirect(const std::string& location, long long size, const std::string& sha256) {
  FakeReply reply = redirectTo(location);
  if (size >= 0) reply.headers.emplace_back("X-Linked-Size", std::to_string(size));
  if (!sha256.empty()) reply.headers.emplace_back("X-Linked-Etag", "\"" + sha256 + "\"");
  return reply;
}

// The settings of an engine that installs into `data` from the played hosts alone: no
// address or server given beforehand, no pause between attempts.
inline std::map<std::string, std::string> installingFrom(const std::string& data, const FakeHttpServer& github,
                                                         const FakeHttpServer& hub) {
  return {{"OMBRIX_AI_DIR", data},
          {"OMBRIX_AI_GITHUB_API", github.base()},
          {"OMBRIX_AI_GITHUB_WEB", github.base()},
          {"OMBRIX_AI_HUB", hub.base()},
          {"OMBRIX_AI_RETRY_PAUSE_MS", "0"},
          {"OMBRIX_AI_LLAMA_URL", ""},
          {"OMBRIX_AI_MODEL_URL", ""},
          {"OMBRIX_AI_LLAMA_BIN", ""}};
}

}  // namespace ombrix::testing
