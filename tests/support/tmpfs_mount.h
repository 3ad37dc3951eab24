#pragma once
// A tmpfs of a given size mounted over a folder for one test, so the disk really fills.
// Mounting needs root (and Linux); without it mounted() is false and the test that needs
// it skips itself.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ombrix::testing {

class TmpfsMount {
 public:
  TmpfsMount(const std::string& dir, const std::string& options) : dir_(dir) {
    std::filesystem::create_directories(dir);
#ifndef _WIN32
    mounted_ = std::system(("mount -t tmpfs -o " + options + " tmpfs " + dir + " 2>/dev/null").c_str()) == 0;
#else
    (void)options;
#endif
  }
  ~TmpfsMount() {
    if (mounted_) (void)std::system(("umount -l " + dir_).c_str());
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace ombrix::testing
