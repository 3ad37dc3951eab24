#pragma once
// The renames and deletes that put an install in place: the unpacked folder into place,
// the old folder away, the finished download into its name. On Windows an antivirus or an
// indexer opens fresh files for a moment all the time, and the system then refuses to
// move or delete them; each step waits its turn for a few seconds before it fails, and
// then says which file another program holds.
#include <chrono>
#include <string>

#include "common/error.h"
#include "platform/files.h"

namespace ombrix {

// How long a held file is waited for, with short pauses that grow.
inline constexpr std::chrono::milliseconds heldFileWait{5000};

// Renames `from` to `to`: a file (replacing a file of that name), or a folder onto a name
// that is free.
Status moveWaitingTurn(const std::string& from, const std::string& to,
                       platform::Files& files = platform::systemFiles());
// Removes the file or folder at `path` with everything below it; nothing there is no
// failure.
Status removeWaitingTurn(const std::string& path, platform::Files& files = platform::systemFiles());

}  // namespace ombrix
