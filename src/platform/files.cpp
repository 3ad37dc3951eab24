// The system's files: each call is the platform call of the same name.
#include "platform/files.h"

#include <filesystem>
#include <utility>

namespace ombrix::platform {
namespace {

// Owns one open WritableFile and passes calls on to it, so callers that hold a FileWriter reach
// the real file without knowing its type.
class SystemWriter final : public FileWriter {
 public:
  explicit SystemWriter(WritableFile file) : file_(std::move(file)) {}
  Status write(const char* data, size_t size) override { return file_.write(data, size); }
  Status finish() override { return file_.finish(); }
  void close() override { file_.close(); }
  bool diskFull() const override { return file_.diskFull(); }

 private:
  WritableFile file_;
};

// A failed open keeps its error unchanged and no writer is made; otherwise the open file moves
// into a writer that the caller owns.
Result<std::unique_ptr<FileWriter>> writerOf(Result<WritableFile> opened) {
  if (opened.failed()) return opened.error();
  return std::unique_ptr<FileWriter>(std::make_unique<SystemWriter>(std::move(opened.value())));
}

// Holds no fields, so the one shared object carries nothing from one call to the next.
class SystemFiles final : public Files {
 public:
  Result<std::unique_ptr<FileWriter>> openForWrite(const std::string& path, OpenMode mode, int permissions) override {
    return writerOf(platform::openForWrite(path, mode, permissions));
  }
  Result<std::unique_ptr<FileWriter>> replaceFileBelow(const std::string& root, const std::string& relative,
                                                       int permissions) override {
    return writerOf(platform::replaceFileBelow(root, relative, permissions));
  }
  Status makeFoldersBelow(const std::string& root, const std::string& relative) override {
    // The platform:: prefix matters: inside the class the bare name finds this member first, which
    // would call itself without end.
    return platform::makeFoldersBelow(root, relative);
  }
  Status createSymlinkBelow(const std::string& root, const std::string& relative, const std::string& target) override {
    return platform::createSymlinkBelow(root, relative, target);
  }
  Status createHardLinkBelow(const std::string& root, const std::string& relative,
                             const std::string& existing) override {
    return platform::createHardLinkBelow(root, relative, existing);
  }
  Result<bool> makeFolders(const std::string& path) override {
    std::error_code ec;
    bool made = std::filesystem::create_directories(toPath(path), ec);
    // The error is checked before the result, because create_directories returns false both on
    // failure and when the folder was already there. With "a" present, "a/b" gives true the first
    // time and false the second.
    if (ec) return Error{"mkdir " + path + ": " + errorText(ec)};
    return made;
  }
  std::error_code move(const std::string& from, const std::string& to) override { return movePath(from, to); }
  std::error_code remove(const std::string& path) override {
    std::error_code ec;
    // The count of removed entries is dropped. A failure midway leaves the earlier removals done,
    // and a symbolic link is removed itself, not its target.
    std::filesystem::remove_all(toPath(path), ec);
    return ec;
  }
  bool heldByAnotherProgram(const std::error_code& ec) const override { return platform::heldByAnotherProgram(ec); }
  Result<std::uint64_t> freeDiskBytes(const std::string& path) override { return platform::freeDiskBytes(path); }
};

}  // namespace

Files& systemFiles() {
  // Never destroyed: a detached install task may still use it while the process ends.
  static auto* files = new SystemFiles();
  // The static is initialised once even when threads make the first call together, so every caller
  // gets the same object.
  return *files;
}

}  // namespace ombrix::platform
