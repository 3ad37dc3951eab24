#pragma once
// The install's file layer with faults on cue, over the system's own files: a disk that
// fills after some bytes, a folder on a read-only disk, files another program holds open.
// Each fault fails as the system does: with the system's own code for it, its text, and
// the platform's sentence for that code (writeFailureOf), so the install code meets the
// errors it meets on such a disk, on every system and without root. Everything else goes
// through to the system's files.
//
// POSIX never refuses to move or delete a file that is open; a held file plays Windows'
// refusal there, so the waiting for it is tested on every system.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/mutex.h"
#include "platform/files.h"

namespace ombrix::testing {

class FaultyFiles final : public platform::Files {
 public:
  explicit FaultyFiles(platform::Files& real = platform::systemFiles()) : real_(real) {}

  // From now the disk takes `bytes` more bytes of file data, written through any file of
  // this layer, and reports what is left as its free space. A write past them writes what
  // still fits and fails as on a full disk. Removing files gives nothing back.
  void fillAfter(std::uint64_t bytes);
  // Room without limit again, as when the user has freed space.
  void makeRoom();
  // Every change below `folder`, the folder included (files opened for writing, folders
  // and links made, renames and removals of what is there), fails as on a disk mounted
  // read-only.
  void readOnly(const std::string& folder);
  // Renames and removals that touch `path` (the file itself, a folder holding it) fail
  // as while another program holds it open: the next `times` tries, or every try until
  // letGo when nullopt.
  void hold(const std::string& path, std::optional<int> times = std::nullopt);
  void letGo();
  // The tries that a held file refused so far.
  int refusedTries() const;

  Result<std::unique_ptr<platform::FileWriter>> openForWrite(const std::string& path, platform::OpenMode mode,
                                                             int permissions) override;
  Result<std::unique_ptr<platform::FileWriter>> replaceFileBelow(const std::string& root,
                                                                 const std::string& relative,
                                                                 int permissions) override;
  Status makeFoldersBelow(const std::string& root, const std::string& relative) override;
  Status createSymlinkBelow(const std::string& root, const std::string& relative,
                            const std::string& target) override;
  Status createHardLinkBelow(const std::string& root, const std::string& relative,
                             const std::string& existing) override;
  Result<bool> makeFolders(const std::string& path) override;
  std::error_code move(const std::string& from, const std::string& to) override;
  std::error_code remove(const std::string& path) override;
  bool heldByAnotherProgram(const std::error_code& ec) const override;
  Result<std::uint64_t> freeDiskBytes(const std::string& path) override;

 private:
  friend class FaultyWriter;
  // The bytes of `size` that still fit, taken from the room.
  size_t takeRoom(size_t size);
  bool isReadOnly(const std::string& path) const;
  // Whether this rename or removal meets a held file, counting the try.
  bool meetsHeldFile(const std::vector<std::string>& paths);
  Result<std::unique_ptr<platform::FileWriter>> limited(Result<std::unique_ptr<platform::FileWriter>> opened);

  platform::Files& real_;
  mutable Mutex mu_;
  std::optional<std::uint64_t> room_ GUARDED_BY(mu_);
  std::vector<std::string> readOnly_ GUARDED_BY(mu_);
  std::string held_ GUARDED_BY(mu_);
  std::optional<int> heldTries_ GUARDED_BY(mu_);
  int refused_ GUARDED_BY(mu_) = 0;
};

// The system's own error for a failed write or open for writing with the system's code
// for a full disk or a read-only one, as the platform words it: "<sentence>: <what>:
// <system's text>", or without `what` when it is empty.
Error diskFullError(const std::string& what = "");
Error readOnlyError(const std::string& what);

}  // namespace ombrix::testing
