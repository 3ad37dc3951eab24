#pragma once
// Reads a zip or a tar.gz archive, told apart by its content, entry by entry and each
// entry's data in chunks, so no entry is ever held in memory whole. The one place that
// includes libarchive.
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/platform.h"

struct archive;

namespace ombrix {

struct ArchiveEntry {
  enum class Kind { File, Folder, Symlink, HardLink, Other };
  std::string name;        // as stored, UTF-8
  Kind kind = Kind::File;
  int permissions = 0644;  // the stored permission bits
  std::string linkTarget;  // Symlink: the link's content; HardLink: the name it repeats
};

// The archive file as libarchive's read, seek and skip callbacks see it.
struct ArchiveSource {
  platform::ReadableFile file;
  std::vector<char> block;  // what the read callback last handed to libarchive
};

class ArchiveReader {
 public:
  ArchiveReader();
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Opens the archive; fails when the file cannot be read or holds no zip or tar.gz.
  Status open(const std::string& path);
  // The next entry in the archive's order; nullopt after the last one.
  Result<std::optional<ArchiveEntry>> next();
  // Up to `size` bytes of the current entry's data, 0 at its end. Damage, an unsupported
  // method or a checksum mismatch is an error, even when it arrives after the last bytes.
  Result<size_t> read(char* data, size_t size);

 private:
  Error failure() const;

  // Entry names come back in the thread's character set: keep it UTF-8 while reading.
  platform::ThreadUtf8Locale utf8_;
  archive* a_ = nullptr;
  ArchiveSource source_;
};

}  // namespace ombrix
