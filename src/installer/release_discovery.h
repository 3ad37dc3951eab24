#pragma once
// Which llama.cpp build to download: the address the user set, else the first matching
// asset of GitHub's release list, else the release feed's tags probed one by one.
// Nothing here touches the engine record; the install task reports what happens.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace ombrix {

// Probed after every tag the feed names, so a feed that is down still leaves one build.
inline constexpr const char* fallbackTag = "b11292";

// The release archive chosen for this operating system.
struct LlamaArchive {
  std::string url;
  // The SHA-256 that the release list states for the file (64 lower-case hex digits), so
  // a tampered or damaged archive is never unpacked; "" when the list states none.
  std::string sha256;
};

// OMBRIX_AI_LLAMA_URL when set (used unchanged, no request made); otherwise the first
// asset matching this OS's pattern in one page of 30 releases of GitHub's API.
Result<LlamaArchive> llamaArchiveURL();

// The first ten tags of the release feed, then fallbackTag, each probed with HEAD for
// this OS's CPU build; the first candidate answering 200 is returned as built (the
// address before redirects). Fails only with "ninguna compilación de llama.cpp para
// Windows disponible" (the system's own name in the Linux build).
Result<std::string> llamaArchiveFromTag();

// The parts of the above that need no network, for tests.
bool isLlamaAsset(const std::string& name);
Result<LlamaArchive> pickAsset(const std::string& releasesJson);
std::vector<std::string> feedTags(std::string_view feed);

}  // namespace ombrix
