#pragma once
// Starting points the benchmarks share: an installed data folder made once the ports are
// known to be free, and the time a freshly launched server takes to answer.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/bench.h"

namespace bench {

// A fresh temporary folder holding the installed data folder data(). The engine's and the
// child's ports are checked first (the program ends when something listens there), so no
// folder is left behind by that early end.
class InstalledFolder {
 public:
  InstalledFolder();
  std::string file(const std::string& name) const { return tmp_->file(name); }
  const std::string& data() const { return data_; }

 private:
  std::unique_ptr<TempDir> tmp_;
  std::string data_;
};

// Launches `argv`, polls GET /health on `port` until the first 200, kills the program and
// waits until the port is free again. The milliseconds from launch to that 200; NaN when
// none came within 10 s.
double launchToFirst200(int port, const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& env = {});

}  // namespace bench
