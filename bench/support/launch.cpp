/*
 * Prepares an installed data folder and times a server's launch up to its first healthy answer.
 */
#include "support/launch.h"

#include <cmath>

namespace bench {

using namespace std::chrono_literals;

InstalledFolder::InstalledFolder() {
  requirePortsFree();
  tmp_ = std::make_unique<TempDir>();
  data_ = tmp_->file("data");
  makeInstalledDataDir(data_);
}

double launchToFirst200(int port, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  auto start = Clock::now();
  Process p(argv, env);
  Clock::time_point answered;
  bool ok = waitFor200(port, "/health", 10s, &answered);
  // The answer's time is already taken, so stopping the program and freeing the port add nothing
  // to the figure.
  p.kill();
  waitPortFree(port);
  return ok ? std::chrono::duration<double, std::milli>(answered - start).count() : NAN;
}

}  // namespace bench
