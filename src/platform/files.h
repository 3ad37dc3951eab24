#pragma once
// The file operations that change the data folder during an install, as one interface:
// the partial file's open, writes, flush and close, renames, removals, folders made, the
// unpacked files and links, and the free space checked beforehand. The engine uses
// systemFiles(), which is the platform calls of platform.h and nothing else; a test hands
// the install another implementation, so a full disk, a read-only folder or a file that
// another program holds meet the install code on any system, without a real such disk.
// Reads stay plain platform calls: none of those faults stops a read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "common/error.h"
#include "platform/platform.h"

namespace ombrix::platform {

// A file open for writing, as WritableFile: see its calls.
class FileWriter {
 public:
  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  virtual ~FileWriter() = default;

  virtual Status write(const char* data, size_t size) = 0;
  // Hands the bytes to the disk and closes the file (a full disk may show only here).
  virtual Status finish() = 0;
  virtual void close() = 0;
  virtual bool diskFull() const = 0;
};

class Files {
 public:
  Files() = default;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  virtual ~Files() = default;

  // As openForWrite, replaceFileBelow, makeFoldersBelow, createSymlinkBelow and
  // createHardLinkBelow of platform.h.
  virtual Result<std::unique_ptr<FileWriter>> openForWrite(const std::string& path, OpenMode mode,
                                                           int permissions) = 0;
  virtual Result<std::unique_ptr<FileWriter>> replaceFileBelow(const std::string& root, const std::string& relative,
                                                               int permissions) = 0;
  virtual Status makeFoldersBelow(const std::string& root, const std::string& relative) = 0;
  virtual Status createSymlinkBelow(const std::string& root, const std::string& relative,
                                    const std::string& target) = 0;
  virtual Status createHardLinkBelow(const std::string& root, const std::string& relative,
                                     const std::string& existing) = 0;
  // Creates the folder `path` with its missing parents; true when it made one.
  virtual Result<bool> makeFolders(const std::string& path) = 0;
  // As movePath.
  virtual std::error_code move(const std::string& from, const std::string& to) = 0;
  // Removes the file or folder at `path` with everything below it; nothing there is no
  // failure.
  virtual std::error_code remove(const std::string& path) = 0;
  // As heldByAnotherProgram, for a failure of move or remove.
  virtual bool heldByAnotherProgram(const std::error_code& ec) const = 0;
  // As freeDiskBytes.
  virtual Result<std::uint64_t> freeDiskBytes(const std::string& path) = 0;
};

// The system's own files: the platform calls above, for the life of the process.
Files& systemFiles();

}  // namespace ombrix::platform
