// A child that only waits: `sleeper SECONDS` (fractions allowed) sleeps and exits with
// status 0. Windows has no sleep program; the tests' idle children are this one there.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 0;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return 0;
}
