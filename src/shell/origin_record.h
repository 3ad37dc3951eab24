#pragma once
// What a partial download holds bytes of. A partial file is continued only with bytes of
// the same file: the model has two addresses that write to one destination, and a later
// install may name a newer llama.cpp build than the one whose download was interrupted.
// The record lives in a small file beside the partial file; a finished download keeps it
// beside the file it became, so the size the file must have is known later.
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "platform/files.h"

namespace ombrix {

struct PartOrigin {
  std::string url;           // the address asked for, before redirects
  std::string etag;          // the validators of the reply that began the partial file
  std::string lastModified;  //   ("" when the server sent none)
  std::int64_t total = -1;   // the complete file's size; -1 when the reply stated none
  std::string sha256{};      // the complete file's SHA-256 as published (64 lower-case hex
                             // digits); "" when the host announced none
};

// The record's path for a partial (or finished) file: "<file>.origin".
std::string originPath(const std::string& partPath);

// The record, or nothing when it is absent or unreadable.
std::optional<PartOrigin> readOrigin(const std::string& path);
Status writeOrigin(const std::string& path, const PartOrigin& origin,
                   platform::Files& files = platform::systemFiles());
// Removes the record; a partial file without one is never continued.
void forgetOrigin(const std::string& path, platform::Files& files = platform::systemFiles());

}  // namespace ombrix
