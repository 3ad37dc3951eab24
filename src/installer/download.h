#pragma once
// Resumable downloads into the data folder. Bytes go first into a partial file beside the
// destination ("<dest>.part"), a later attempt continues it with a range request, and
// only a complete file takes the destination's name. The partial file is kept through
// failures, restarts and dropped networks, so nothing already downloaded is lost; it is
// deleted only when its bytes turn out not to be the published file (a wrong size or
// SHA-256), since no later attempt could make them right.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"
#include "net/http_client.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace ombrix {

struct engine;

inline constexpr int downloadAttempts = 4;
// Bytes read from the connection and written to the partial file at once: large enough
// that a gigabyte costs few system calls, small enough to stay out of the memory figures.
inline constexpr size_t downloadChunk = 256 * 1024;
// Progress reports are spaced by more than this, so the install task's lock, which every
// /health takes for a moment, is seldom busy with them.
inline constexpr std::chrono::milliseconds reportSpacing{250};

// The one client of every download, for the life of the process: no overall time-out (a
// 1 GB model may take hours), redirects followed with User-Agent and Range sent again,
// certificates always verified.
net::HttpClient& downloadClient();

// Every received byte passes through here on its way into the partial file, and the
// engine's progress record follows at most once per reportSpacing.
struct counter {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  platform::FileWriter& w;
  std::int64_t n;      // bytes in the partial file so far, resumed bytes included
  std::int64_t total;  // the complete file's expected size; 0 or -1 when unknown
  std::string file;    // the progress label
  engine& e;
  std::chrono::steady_clock::time_point report{};  // the zero time: the first chunk reports
  Clock now = std::chrono::steady_clock::now;
  platform::Sha256* digest = nullptr;  // when set, every written byte is hashed as well

  Status Write(const char* data, size_t size);
  // Publishes the count now, whatever the spacing: an attempt's end shows its last bytes.
  void reportNow();
};

// Where a download gathers its bytes and what the finished file must be.
struct DownloadOptions {
  // The partial file; "<dest>.part" when empty. Two addresses of one file that may serve
  // different bytes each get their own, so trying one never shortens the other's.
  std::string part;
  // Asked about the complete partial file before it takes dest's name. A failure drops
  // its bytes, as the same address would only send them again, and is not retried.
  std::function<Status(const std::string& path)> check;
};

// How the pauses between attempts pass; tests record them instead of sleeping.
using Pause = std::function<void(std::chrono::milliseconds)>;
void sleepPause(std::chrono::milliseconds span);

// Fetches url into dest with up to four attempts, pausing attempt × 2 × the configured
// unit (2, 4, 6, 8 s) after each failure. Each failure is logged; the error returned is
// "<label>: <last attempt's error>". A failure no later attempt can mend (no room on the
// disk, bytes that are not the published file) ends the attempts at once.
Status download(engine& e, const std::string& url, const std::string& dest, const std::string& label,
                const Pause& pause = sleepPause, const DownloadOptions& options = {});

struct AttemptOutcome {
  Status status;
  bool retry = true;  // false: the same attempt again would fail the same way
};

// One attempt: continues the partial file when it holds bytes of this same url (and
// says so in the log), else starts it afresh; checks the complete file against the size
// and SHA-256 the host published and against options.check, and moves it to dest,
// keeping its origin record beside it as "<dest>.origin".
AttemptOutcome attemptDownload(engine& e, const std::string& url, const std::string& dest, const std::string& label,
                               const DownloadOptions& options = {});
Status downloadOnce(engine& e, const std::string& url, const std::string& dest, const std::string& label);

}  // namespace ombrix
