#pragma once
// The message writer through which every part of the engine reports what it does, and
// the in-memory activity log (the 40 most recent lines) that the panel shows.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/json.h"
#include "common/mutex.h"

namespace ombrix {

// The log's two locks, last in the engine's lock order (engine.h): each is held only
// inside the calls below, which take no other lock while holding it and never hold both.
// They are named here so that the locks taken before them can say so (ACQUIRED_BEFORE)
// and the compiler checks the order. Never torn down, so tasks still logging while the
// process ends find them whole.
extern Mutex& activityLock;  // the in-memory lines
extern Mutex& logFileLock;   // engine.log, across each append and the move after it

// One activity line: local time of day and the message without blanks or marker.
struct actLine {
  std::string T;
  std::string Msg;
};

inline constexpr size_t activityLimit = 40;

// Adds one activity line (markers ">", "!", "x", "·" and outer white space removed).
void note(const std::string& message) EXCLUDES(activityLock);
// A copy of the activity log, oldest first.
std::vector<actLine> recent() EXCLUDES(activityLock);
// engine.log moves to engine.log.1 (replacing the one before) once it is past this size,
// when the log folder is set and after any line, so the two files stay near this size.
inline constexpr std::uint64_t logSizeLimit = 10ULL * 1024 * 1024;

// The folder whose engine.log receives every message; "" writes no file. `sizeLimit`
// is smaller only in tests.
void setLogDir(const std::string& dir, std::uint64_t sizeLimit = logSizeLimit) EXCLUDES(logFileLock);
// Writes one message to standard output, the activity log and engine.log, capped at
// twice text::errorTextLimit bytes. Standard output is best effort: a line that cannot
// go out now (a full pipe nobody reads) is dropped, never waited for.
void logMessage(const std::string& message) EXCLUDES(activityLock, logFileLock);

// Writes one line to standard output alone, best effort as above: what a person at a
// terminal needs and the panel already shows, such as the panel's own address.
void printLine(const std::string& line);

// Gives lines still queued for standard output up to `limit` to go out, so a short run
// (a second start, --stop) shows them before the process ends; a stalled output is not
// waited for beyond it. True when everything went out.
bool drainStandardOutput(std::chrono::milliseconds limit);

// printf-style: logf("  ! %s: %v (intento %d de 4)", label, err, attempt).
template <class... Args>
void logf(std::string_view fmt, const Args&... args) {
  logMessage(format(fmt, args...));
}

// The activity log as the snapshot writes it: a list of {"t","msg"} or null when empty.
json::Value activityJson(const std::vector<actLine>& lines);

// Removes the log lines; for tests only.
void clearActivityForTests() EXCLUDES(activityLock);

}  // namespace ombrix
