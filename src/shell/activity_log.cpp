#include "shell/activity_log.h"

#include <cstdio>
#include <deque>

#include "common/mutex.h"
#include "common/text.h"
#include "platform/platform.h"

namespace ombrix {
namespace {

// Taken last in the lock order: nothing else is taken while it is held.
Mutex activityMu;
std::deque<actLine> activityLog GUARDED_BY(activityMu);  // oldest first

Mutex logDirMu;
std::string logDir GUARDED_BY(logDirMu);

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

}  // namespace

void note(const std::string& message) {
  std::string_view msg = text::trimSpace(text::trimMarkers(text::trimSpace(message)));
  if (msg.empty()) return;
  actLine line{timeOfDay(platform::localTimeNow()), std::string(msg)};
  MutexLock lock(activityMu);
  activityLog.push_back(std::move(line));
  while (activityLog.size() > activityLimit) activityLog.pop_front();
}

std::vector<actLine> recent() {
  MutexLock lock(activityMu);
  return {activityLog.begin(), activityLog.end()};
}

void setLogDir(const std::string& dir) {
  MutexLock lock(logDirMu);
  logDir = dir;
}

void logMessage(const std::string& raw) {
  // An error may quote what a host or the child sent, of any size; a line also holds a
  // label and perhaps a path, hence twice an error's room.
  std::string message = text::capText(raw, 2 * text::errorTextLimit);
  std::string out = message + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  note(message);
  std::string folder;
  {
    MutexLock lock(logDirMu);
    folder = logDir;
  }
  if (folder.empty()) return;
  std::string line = dateAndTime(platform::localTimeNow()) + " " + std::string(text::trimSpace(message)) + "\n";
  // One append per line, so lines of different tasks never mix; failures only cost the file.
  (void)platform::appendToFile(platform::joinPath(folder, "engine.log"), line);
}

void printLine(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

json::Value activityJson(const std::vector<actLine>& lines) {
  if (lines.empty()) return nullptr;
  json::Array list;
  for (const auto& l : lines) list.push_back(json::Record{{"t", l.T}, {"msg", l.Msg}});
  return list;
}

void clearActivityForTests() {
  MutexLock lock(activityMu);
  activityLog.clear();
}

}  // namespace ombrix
