#pragma once
// Reads a zip or a tar.gz archive, told apart by its content, entry by entry and each
// entry's data in chunks, so no entry is ever held in memory whole. The one place that
// calls libarchive, loaded on the first open() through archive_library.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/platform.h"

struct archive;

namespace ombrix {

struct ArchiveLibrary;

struct ArchiveEntry {
  enum class Kind { File, Folder, Symlink, HardLink, Other };
  std::string name;  // as stored, UTF-8
  Kind kind = Kind::File;
  int permissions = 0644;  // the stored permission bits
  std::int64_t size = 0;   // the data size the header declares; 0 when it declares none
  std::string linkTarget;  // Symlink: the link's content; HardLink: the name it repeats
};

// The archive file as libarchive's read, seek and skip callbacks see it.
struct ArchiveSource {
  const ArchiveLibrary* lib = nullptr;
  platform::ReadableFile file;
  std::vector<char> block;  // what the read callback last handed to libarchive
};

class ArchiveReader {
 public:
  ArchiveReader();
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Opens the archive; fails when libarchive cannot be loaded, or the file cannot be read
  // or holds no zip or tar.gz. next() and read() fail until an open() has succeeded.
  Status open(const std::string& path);
  // The next entry in the archive's order; nullopt after the last one.
  Result<std::optional<ArchiveEntry>> next();
  // The next bytes of the current entry's data, empty at its end; valid until the next
  // call. Damage, an unsupported method or a checksum mismatch is an error, even when it
  // is found after the last bytes were handed out. The holes of sparse entries read back
  // as zeros, at most maxHoleBytes of them in one archive: beyond that reading fails.
  Result<std::string_view> read();

  // A few bytes of header can declare a sparse entry of any size, which would otherwise
  // fill the disk with zeros; no release needs more than this.
  static constexpr std::int64_t maxHoleBytes = std::int64_t{64} << 20;

 private:
  Error failure() const;
  Status fetchBlock();

  // Entry names come back in the thread's character set: keep it UTF-8 while reading.
  platform::ThreadUtf8Locale utf8_;
  const ArchiveLibrary* lib_ = nullptr;  // set by open() once the library is loaded
  archive* a_ = nullptr;
  bool opened_ = false;  // open() succeeded
  ArchiveSource source_;
  // The current entry's data: a block fetched from libarchive and not yet handed out
  // sits in pending_, at offset pendingAt_ of the entry; a gap before it is a hole.
  std::int64_t entryOffset_ = 0;  // bytes handed out so far
  std::int64_t pendingAt_ = 0;
  std::string_view pending_;
  std::int64_t sparseSize_ = 0;  // a sparse entry's full size, 0 for any other
  bool atEnd_ = false;           // libarchive has no more data for this entry
  std::int64_t holeBytes_ = 0;   // zeros handed out for holes in the whole archive
};

}  // namespace ombrix
