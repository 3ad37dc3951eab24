#include "installer/archive_reader.h"

#include "installer/archive_library.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace ombrix {
namespace {

constexpr size_t kBlockSize = 64 * 1024;

ArchiveEntry::Kind kindOf(const ArchiveLibrary& lib, archive_entry* e, const std::string& name) {
  if (!name.empty() && name.back() == '/') return ArchiveEntry::Kind::Folder;
  if (lib.entry_hardlink(e) || lib.entry_hardlink_utf8(e)) {
    return ArchiveEntry::Kind::HardLink;
  }
  switch (lib.entry_filetype(e)) {
    case AE_IFDIR: return ArchiveEntry::Kind::Folder;
    case AE_IFLNK: return ArchiveEntry::Kind::Symlink;
    case AE_IFREG:
    case 0: return ArchiveEntry::Kind::File;
    default: return ArchiveEntry::Kind::Other;  // devices, pipes, sockets
  }
}

// The UTF-8 form when libarchive can give one, else the stored bytes (already UTF-8 under
// the reader's locale); nullptr when the entry has neither.
const char* pick(const char* utf8, const char* stored) { return utf8 ? utf8 : stored; }

using Source = ArchiveSource;

la_ssize_t readBlock(archive* a, void* data, const void** block) {
  auto* source = static_cast<Source*>(data);
  auto n = source->file.read(source->block.data(), source->block.size());
  if (n.failed()) {
    source->lib->set_error(a, EIO, "%s", n.text().c_str());
    return ARCHIVE_FATAL;
  }
  *block = source->block.data();
  return static_cast<la_ssize_t>(n.value());
}

la_int64_t seekTo(archive*, void* data, la_int64_t offset, int whence) {
  using From = platform::ReadableFile::From;
  From from = whence == SEEK_SET ? From::Start : whence == SEEK_CUR ? From::Current : From::End;
  auto pos = static_cast<Source*>(data)->file.seek(offset, from);
  return pos.failed() ? ARCHIVE_FATAL : pos.value();
}

la_int64_t skipAhead(archive*, void* data, la_int64_t request) {
  auto pos = static_cast<Source*>(data)->file.seek(request, platform::ReadableFile::From::Current);
  return pos.failed() ? 0 : request;  // 0: libarchive reads over the bytes instead
}

}  // namespace

ArchiveReader::ArchiveReader() { source_.block.resize(kBlockSize); }

ArchiveReader::~ArchiveReader() {
  if (a_) lib_->read_free(a_);
}

Error ArchiveReader::failure() const {
  const char* text = lib_->error_string(a_);
  return Error{text && *text ? text : "archivo comprimido dañado"};
}

Status ArchiveReader::open(const std::string& path) {
  if (a_) return Error{"el archivo comprimido ya estaba abierto"};
  auto lib = archiveLibrary();
  if (lib.failed()) return lib.error();
  auto opened = platform::openForRead(path);
  if (opened.failed()) return opened.error();
  source_.file = std::move(opened.value());
  lib_ = source_.lib = lib.value();
  a_ = lib_->read_new();
  if (!a_) return Error{"no se pudo preparar la lectura del archivo comprimido"};
  // Only the formats a release ships in; no external decompressor programs.
  lib_->read_support_format_zip(a_);
  lib_->read_support_format_tar(a_);
  lib_->read_support_filter_gzip(a_);
  lib_->read_set_callback_data(a_, &source_);
  lib_->read_set_read_callback(a_, readBlock);
  // With a seek callback the zip reader works from the central directory instead of
  // trusting the local headers alone.
  lib_->read_set_seek_callback(a_, seekTo);
  lib_->read_set_skip_callback(a_, skipAhead);
  if (lib_->read_open1(a_) != ARCHIVE_OK) return failure();
  opened_ = true;
  return {};
}

Result<std::optional<ArchiveEntry>> ArchiveReader::next() {
  archive_entry* e = nullptr;
  entryOffset_ = pendingAt_ = sparseSize_ = 0;
  pending_ = {};
  atEnd_ = false;
  if (!opened_) return Error{"archivo comprimido sin abrir"};
  int rc = lib_->read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return std::optional<ArchiveEntry>();
  // A warning here (a name that cannot be converted, an inconsistent header) is no
  // better than an error for code we are about to run.
  if (rc != ARCHIVE_OK) return failure();
  const char* name = pick(lib_->entry_pathname_utf8(e), lib_->entry_pathname(e));
  if (!name) return Error{"entrada sin nombre legible en el archivo comprimido"};
  ArchiveEntry entry;
  entry.name = name;
  entry.kind = kindOf(*lib_, e, entry.name);
  entry.permissions = static_cast<int>(lib_->entry_perm(e));
  entry.size = std::max<std::int64_t>(lib_->entry_size(e), 0);
  if (lib_->entry_sparse_count(e) > 0) sparseSize_ = lib_->entry_size(e);
  const char* target = entry.kind == ArchiveEntry::Kind::HardLink
                           ? pick(lib_->entry_hardlink_utf8(e), lib_->entry_hardlink(e))
                           : pick(lib_->entry_symlink_utf8(e), lib_->entry_symlink(e));
  if (target) entry.linkTarget = target;
  return std::optional<ArchiveEntry>(std::move(entry));
}

Status ArchiveReader::fetchBlock() {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int rc = ARCHIVE_OK;
  if (!opened_) return Error{"archivo comprimido sin abrir"};
  do {
    rc = lib_->read_data_block(a_, &block, &size, &offset);
  } while (rc == ARCHIVE_OK && size == 0);
  if (rc == ARCHIVE_EOF) {
    // A sparse entry may end in a hole, which reads back as zeros up to its size.
    atEnd_ = true;
    pendingAt_ = std::max(entryOffset_, sparseSize_);
    return {};
  }
  // Every negative value fails: a CRC mismatch comes back as ARCHIVE_WARN on the call
  // after the entry's last block was handed out.
  if (rc < ARCHIVE_OK) return failure();
  pending_ = std::string_view(static_cast<const char*>(block), size);
  pendingAt_ = offset;
  return {};
}

Result<std::string_view> ArchiveReader::read() {
  if (pending_.empty() && !atEnd_) {
    if (Status fetched = fetchBlock(); fetched.failed()) return fetched.error();
  }
  if (entryOffset_ < pendingAt_) {
    // A sparse entry skipped a hole before this block: the hole reads back as zeros.
    static const std::vector<char> zeros(kBlockSize, 0);
    size_t n = static_cast<size_t>(std::min<std::int64_t>(pendingAt_ - entryOffset_, kBlockSize));
    if (holeBytes_ + static_cast<std::int64_t>(n) > maxHoleBytes) {
      return Error{"archivo comprimido con huecos dispersos de más de 64 MiB"};
    }
    holeBytes_ += static_cast<std::int64_t>(n);
    entryOffset_ += static_cast<std::int64_t>(n);
    return std::string_view(zeros.data(), n);
  }
  std::string_view out = std::exchange(pending_, {});
  entryOffset_ += static_cast<std::int64_t>(out.size());
  return out;  // empty once atEnd_
}

}  // namespace ombrix
