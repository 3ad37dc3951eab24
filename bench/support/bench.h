#pragma once
// What every benchmark program shares: figures and their one-line report, statistics
// over repeated runs, child processes and what /proc says about them, temporary folders
// and a small loopback HTTP client.
//
// Benchmarks run on a shared, noisy machine, so each figure is the median of several
// runs, and the engine and its baseline are measured alternately in the same run.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/ports.h"
#include "support/test_support.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// The engine's fixed ports, as the engine names them.
inline constexpr int enginePort = ombrix::enginePort;
inline constexpr int childPort = ombrix::childPort;

double millisSince(Clock::time_point start);
double median(std::vector<double> values);
// The value below which `p` percent of the values lie (nearest rank).
double percentile(std::vector<double> values, double p);

// How many times each measurement is repeated: BENCH_RUNS, or the benchmark's default.
int runs(int fallback);

// One line of the report: name, engine value, baseline value, their ratio, the target.
struct Figure {
  std::string name;
  double engine = 0;
  double baseline = 0;
  std::string unit;
  std::string target;
};
void report(const Figure& f);
// A line with no baseline of its own (a difference or a share already derived from one).
void reportDerived(const std::string& name, double value, const std::string& unit, const std::string& target,
                   const std::string& note);
// A note under the figures (what was measured, a run that failed).
void note(const std::string& text);

// Temporary folders and files are the test support's: a TempDir is a fresh folder under
// TMPDIR (bench/run.sh sets it to BENCH_TMP), removed with everything in it when dropped.
using ombrix::testing::TempDir;
using ombrix::testing::writeFile;

void removeAll(const std::string& path);

// A data folder that counts as installed: llama/llama-server (a copy of the fake
// llama-server) and a small model file.
void makeInstalledDataDir(const std::string& dir);

// A child process with extra environment variables; its standard output and error go
// to `output` ("/dev/null" by default). Killed and reaped when dropped, and killed by the
// system when the benchmark itself ends early.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
          const std::string& output = "/dev/null");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  long pid() const { return pid_; }
  bool running();
  // Peak resident memory in KiB, known once the process has ended and been reaped.
  long maxResidentKb() const { return maxRssKb_; }
  // Waits for the end; false when it did not come within the limit.
  bool waitExit(std::chrono::milliseconds limit);
  void kill();

 private:
  void reap(int options);

  long pid_ = -1;
  bool reaped_ = false;
  long maxRssKb_ = -1;
};

// The engine binary in the background mode with the given data folder and settings.
std::vector<std::string> engineArgs();
std::map<std::string, std::string> engineEnv(const std::string& dataDir, std::map<std::string, std::string> extra = {});
// Launches the engine on that data folder and waits until it answers; ends the program
// when what answers on the engine's port is not this engine (its snapshot names another
// data folder): the figures would be another process's.
std::unique_ptr<Process> startEngine(const std::string& dataDir, std::map<std::string, std::string> extra = {});
// Asks the engine to quit (it stops its child on the way out) and waits for its end;
// kills it when it does not end within a few seconds.
void quitEngine(Process& engine);

// From /proc/<pid>: resident and peak resident memory in KiB, CPU seconds (user and
// system), the ids of its children, and one variable of its environment.
long residentKb(long pid);
long peakResidentKb(long pid);
// Pages no other process maps (Private_Clean + Private_Dirty): what the process itself
// costs, without the shared libraries that other programs keep in memory anyway.
long privateKb(long pid);
double cpuSeconds(long pid);
std::vector<long> childrenOf(long pid);
std::string environValue(long pid, const std::string& name);

// HTTP/1.1 on loopback. A Client keeps its connection open between requests.
struct Reply {
  int status = 0;  // 0 when no reply came
  std::string body;
};
class Client {
 public:
  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Reply get(const std::string& path);
  Reply post(const std::string& path, const std::string& body,
             const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  struct Impl;
  Impl* impl_;
};

// Polls GET path until it answers 200; the moment of that answer, or nothing when the
// limit passed first. Polls as fast as a connection is refused, so it times start-up.
bool waitFor200(int port, const std::string& path, std::chrono::milliseconds limit,
                Clock::time_point* answeredAt = nullptr);
// Waits until nothing listens on the port any more.
void waitPortFree(int port);
// Ends the program with a message when something already listens on the engine's or
// the child's port: the benchmark would measure that program instead.
void requirePortsFree();
// A port that nothing listens on right now (the system picks it).
int freePort();

// The paths of the programs built beside the benchmarks; BENCH_ENGINE_BIN names another
// engine binary to measure.
std::string engineBinary();
std::string fakeLlamaBinary();
std::string baselineServerBinary();

}  // namespace bench
