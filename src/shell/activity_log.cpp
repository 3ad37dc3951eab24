#include "shell/activity_log.h"

#include <cstdio>
#include <deque>

#include "common/mutex.h"
#include "common/text.h"
#include "platform/platform.h"
#include "shell/output_queue.h"

namespace ombrix {

Mutex& activityLock = *new Mutex;
Mutex& logFileLock = *new Mutex;

namespace {

// The log's state is written by tasks that are never waited for (the idle watcher, the
// child's waiter), which may still be logging while the process ends; so it is never
// destroyed.
struct LogState {
  std::deque<actLine> activityLog GUARDED_BY(activityLock);  // oldest first

  // logFileLock is held across each append to engine.log and the move that follows, so
  // no line of this process is written between the size check and the move, and the
  // file is closed (as Windows requires) when it moves.
  std::string logDir GUARDED_BY(logFileLock);
  std::uint64_t logLimit GUARDED_BY(logFileLock) = logSizeLimit;
};
LogState& state() {
  static auto* s = new LogState;
  return *s;
}

std::string twoDigits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::string timeOfDay(const platform::LocalTime& t) {
  return twoDigits(t.hour) + ":" + twoDigits(t.minute) + ":" + twoDigits(t.second);
}

std::string dateAndTime(const platform::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d ", t.year, t.month, t.day);
  return buf + timeOfDay(t);
}

// Moves engine.log to engine.log.1 (replacing the older one) once it is past the limit,
// so the next line begins a new file. A failed move (Windows: another program holds a
// file open) is tried again at the next line.
void rotateIfLarge(LogState& s, std::uint64_t size) REQUIRES(logFileLock) {
  if (size <= s.logLimit) return;
  std::string current = platform::joinPath(s.logDir, "engine.log");
  (void)platform::replaceFile(current, current + ".1");
}

}  // namespace

void note(const std::string& message) {
  std::string_view msg = text::trimSpace(text::trimMarkers(text::trimSpace(message)));
  if (msg.empty()) return;
  actLine line{timeOfDay(platform::localTimeNow()), std::string(msg)};
  LogState& s = state();
  MutexLock lock(activityLock);
  s.activityLog.push_back(std::move(line));
  while (s.activityLog.size() > activityLimit) s.activityLog.pop_front();
}

std::vector<actLine> recent() {
  LogState& s = state();
  MutexLock lock(activityLock);
  return {s.activityLog.begin(), s.activityLog.end()};
}

void setLogDir(const std::string& dir, std::uint64_t sizeLimit) {
  LogState& s = state();
  MutexLock lock(logFileLock);
  s.logDir = dir;
  s.logLimit = sizeLimit;
  if (dir.empty()) return;
  // A log left large by an earlier run moves aside before this run writes to it.
  auto size = platform::fileSize(platform::joinPath(dir, "engine.log"));
  if (size.succeeded()) rotateIfLarge(s, size.value());
}

void logMessage(const std::string& raw) {
  // An error may quote what a host or the child sent, of any size; a line also holds a
  // label and perhaps a path, hence twice an error's room.
  std::string message = text::capText(raw, 2 * text::errorTextLimit);
  standardOutput().push(message + "\n");
  note(message);
  std::string line = dateAndTime(platform::localTimeNow()) + " " + std::string(text::trimSpace(message)) + "\n";
  LogState& s = state();
  MutexLock lock(logFileLock);
  if (s.logDir.empty()) return;
  // One append per line, so lines of different tasks never mix; failures only cost the file.
  auto size = platform::appendToFile(platform::joinPath(s.logDir, "engine.log"), line);
  if (size.succeeded()) rotateIfLarge(s, size.value());
}

void printLine(const std::string& line) { standardOutput().push(line + "\n"); }

bool drainStandardOutput(std::chrono::milliseconds limit) { return standardOutput().drain(limit); }

json::Value activityJson(const std::vector<actLine>& lines) {
  if (lines.empty()) return nullptr;
  json::Array list;
  for (const auto& l : lines) list.push_back(json::Record{{"t", l.T}, {"msg", l.Msg}});
  return list;
}

void clearActivityForTests() {
  LogState& s = state();
  MutexLock lock(activityLock);
  s.activityLog.clear();
}

}  // namespace ombrix
