/*
 * Passes file operations to another platform::Files, real_, unless a fault that a test has set
 * answers first. Calls that change files ask isReadOnly, and move and remove then ask
 * meetsHeldFile. Files opened for writing come back through limited as a FaultyWriter, which asks
 * takeRoom before each write, so all writers of one FaultyFiles drain the same room_. mu_ guards
 * the fault settings and is held for one question at a time, not across the calls into real_.
 */
#include "support/faulty_files.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

namespace ombrix::testing {
namespace {

// The system's codes for the three faults, and the category its calls report them in.
#ifdef _WIN32
constexpr long diskFullCode = 112;          // ERROR_DISK_FULL
constexpr long readOnlyCode = 19;           // ERROR_WRITE_PROTECT
constexpr long heldCode = 32;               // ERROR_SHARING_VIOLATION
#else
constexpr long diskFullCode = ENOSPC;
constexpr long readOnlyCode = EROFS;
constexpr long heldCode = EBUSY;  // stands for Windows' refusal, see the header
#endif

// Equality of error codes includes the category, so heldByAnotherProgram recognizes a code from
// move or remove because both are built here.
std::error_code systemCode(long code) { return {static_cast<int>(code), std::system_category()}; }

// As the platform layer words a failed write: the sentence its classification gives the
// code, then what failed, then the system's text.
Error writeFailure(long code, const std::string& what) {
  std::string detail = platform::errorText(systemCode(code));
  if (!what.empty()) detail = what + ": " + detail;
  // A code without a classification keeps the plain detail, with no sentence in front.
  auto kind = platform::writeFailureOf(code);
  return kind ? explained(*kind, detail) : Error{detail};
}

// Joining to an empty root is used for the cleaning alone, so that both sides of a comparison have
// the same form.
std::string normal(const std::string& path) { return platform::joinPath("", path); }

// Whether `path` is `folder` or below it, both cleaned.
bool within(const std::string& path, const std::string& folder) {
  std::string p = normal(path), f = normal(folder);
  if (p.size() < f.size() || p.compare(0, f.size(), f) != 0) return false;
  // With folder "/a/b", "/a/b/c" is inside because a separator follows the prefix, and "/a/bc" is
  // not. A folder that itself ends in a separator, such as "/", has already matched it, so the
  // next character may be anything.
  return p.size() == f.size() || platform::isPathSeparator(p[f.size()]) ||
         (!f.empty() && platform::isPathSeparator(f.back()));
}

bool exists(const std::string& path) {
  // With ec a lookup that fails does not throw; the path then counts as absent.
  std::error_code ec;
  return std::filesystem::exists(platform::toPath(path), ec);
}

}  // namespace

Error diskFullError(const std::string& what) { return writeFailure(diskFullCode, what); }
Error readOnlyError(const std::string& what) { return writeFailure(readOnlyCode, what); }

// A real file whose writes stop where the room of its layer ends.
class FaultyWriter final : public platform::FileWriter {
 public:
  // The writer keeps a reference to files, which must outlive it.
  FaultyWriter(FaultyFiles& files, std::unique_ptr<platform::FileWriter> real)
      : files_(files), real_(std::move(real)) {}
  Status write(const char* data, size_t size) override {
    // The room is taken before the real write and is not given back if that write fails. With 10
    // bytes left, a write of 16 puts 10 in the file and fails; the next one fits 0 and fails
    // without reaching the file. A write of 0 bytes succeeds even then.
    size_t fits = files_.takeRoom(size);
    if (fits > 0) {
      if (Status wrote = real_->write(data, fits); wrote.failed()) return wrote;
    }
    if (fits == size) return {};
    full_ = true;
    return diskFullError();
  }
  Status finish() override { return real_->finish(); }
  void close() override { real_->close(); }
  // full_ stays set once a write fell short, even when makeRoom lets later writes through.
  bool diskFull() const override { return full_ || real_->diskFull(); }

 private:
  FaultyFiles& files_;
  std::unique_ptr<platform::FileWriter> real_;
  bool full_ = false;
};

// Replaces whatever room was left; 0 makes the next write of any bytes fail.
void FaultyFiles::fillAfter(std::uint64_t bytes) {
  MutexLock lock(mu_);
  room_ = bytes;
}

void FaultyFiles::makeRoom() {
  MutexLock lock(mu_);
  // An empty room_ means no limit, unlike 0, which means full.
  room_.reset();
}

void FaultyFiles::readOnly(const std::string& folder) {
  MutexLock lock(mu_);
  // Folders add up over several calls.
  readOnly_.push_back(folder);
}

void FaultyFiles::hold(const std::string& path, std::optional<int> times) {
  MutexLock lock(mu_);
  // One path is held at a time: a second call replaces the first and its tries, while refused_
  // counts on.
  held_ = path;
  heldTries_ = times;
}

void FaultyFiles::letGo() {
  MutexLock lock(mu_);
  // An empty held_ is the mark for nothing held, so heldTries_ may keep its old value until the
  // next hold.
  held_.clear();
}

int FaultyFiles::refusedTries() const {
  MutexLock lock(mu_);
  return refused_;
}

size_t FaultyFiles::takeRoom(size_t size) {
  MutexLock lock(mu_);
  if (!room_) return size;
  // Compared in 64 bits, since the room may be larger than a size_t can hold; the result is at
  // most size, so the cast loses nothing. Reading and lowering the room under one lock keeps two
  // writers from taking the same bytes.
  size_t fits = static_cast<size_t>(std::min<std::uint64_t>(*room_, size));
  *room_ -= fits;
  return fits;
}

bool FaultyFiles::isReadOnly(const std::string& path) const {
  MutexLock lock(mu_);
  return std::any_of(readOnly_.begin(), readOnly_.end(), [&](const std::string& f) { return within(path, f); });
}

bool FaultyFiles::meetsHeldFile(const std::vector<std::string>& paths) {
  MutexLock lock(mu_);
  const std::string held = held_;
  if (held.empty()) return false;
  // Both directions count: with "/a/b/f" held, moving "/a/b" would carry the held file along, and
  // a path below a held folder is touched as well.
  bool meets = std::any_of(paths.begin(), paths.end(),
                           [&](const std::string& p) { return within(held, p) || within(p, held); });
  if (!meets) return false;
  // After hold(path, 2) two tries are refused and the count goes 2, 1, 0; the third passes and is
  // not added to refused_. Without a count each try is refused. A move counts once even if both
  // its paths meet the held file.
  if (heldTries_) {
    if (*heldTries_ == 0) return false;
    --*heldTries_;
  }
  ++refused_;
  return true;
}

Result<std::unique_ptr<platform::FileWriter>> FaultyFiles::limited(Result<std::unique_ptr<platform::FileWriter>> opened) {
  if (opened.failed()) return opened.error();
  return std::unique_ptr<platform::FileWriter>(std::make_unique<FaultyWriter>(*this, std::move(opened.value())));
}

Result<std::unique_ptr<platform::FileWriter>> FaultyFiles::openForWrite(const std::string& path,
                                                                        platform::OpenMode mode, int permissions) {
  // Asked before the real open, which could otherwise create or empty the file.
  if (isReadOnly(path)) return readOnlyError("open " + path);
  return limited(real_.openForWrite(path, mode, permissions));
}

Result<std::unique_ptr<platform::FileWriter>> FaultyFiles::replaceFileBelow(const std::string& root,
                                                                            const std::string& relative,
                                                                            int permissions) {
  // The joined path serves the check and the message; the real layer still gets root and relative
  // apart.
  std::string path = platform::joinPath(root, relative);
  if (isReadOnly(path)) return readOnlyError("open " + path);
  return limited(real_.replaceFileBelow(root, relative, permissions));
}

Status FaultyFiles::makeFoldersBelow(const std::string& root, const std::string& relative) {
  std::string path = platform::joinPath(root, relative);
  // A folder that is already there needs no change to the disk, so the call goes through even
  // below a read-only folder.
  if (isReadOnly(path) && !exists(path)) return readOnlyError("mkdir " + path);
  return real_.makeFoldersBelow(root, relative);
}

Status FaultyFiles::createSymlinkBelow(const std::string& root, const std::string& relative,
                                       const std::string& target) {
  std::string path = platform::joinPath(root, relative);
  if (isReadOnly(path)) return readOnlyError("symlink " + path);
  return real_.createSymlinkBelow(root, relative, target);
}

Status FaultyFiles::createHardLinkBelow(const std::string& root, const std::string& relative,
                                        const std::string& existing) {
  std::string path = platform::joinPath(root, relative);
  if (isReadOnly(path)) return readOnlyError("link " + path);
  return real_.createHardLinkBelow(root, relative, existing);
}

Result<bool> FaultyFiles::makeFolders(const std::string& path) {
  if (isReadOnly(path) && !exists(path)) return readOnlyError("mkdir " + path);
  return real_.makeFolders(path);
}

std::error_code FaultyFiles::move(const std::string& from, const std::string& to) {
  // Read-only comes before held, so a move refused here uses up none of the held file's tries.
  if (isReadOnly(from) || isReadOnly(to)) return systemCode(readOnlyCode);
  if (meetsHeldFile({from, to})) return systemCode(heldCode);
  return real_.move(from, to);
}

std::error_code FaultyFiles::remove(const std::string& path) {
  // For a path that is not there the real layer gives the answer, and no held try is spent.
  if (!exists(path)) return real_.remove(path);
  if (isReadOnly(path)) return systemCode(readOnlyCode);
  if (meetsHeldFile({path})) return systemCode(heldCode);
  return real_.remove(path);
}

bool FaultyFiles::heldByAnotherProgram(const std::error_code& ec) const {
  // The played code counts as held whatever the real layer makes of it; other codes are left to
  // that layer.
  return ec == systemCode(heldCode) || real_.heldByAnotherProgram(ec);
}

Result<std::uint64_t> FaultyFiles::freeDiskBytes(const std::string& path) {
  // The real figure is read before the lock is taken. With 500 bytes free and 200 of room left,
  // the answer is 200; a failure is passed on as it is.
  auto free = real_.freeDiskBytes(path);
  MutexLock lock(mu_);
  if (!room_ || free.failed()) return free;
  return std::min(free.value(), *room_);
}

}  // namespace ombrix::testing
