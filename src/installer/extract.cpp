#include "installer/extract.h"

#include "installer/archive_reader.h"
#include "installer/entry_path.h"
#include "platform/files.h"

namespace ombrix {
namespace {

Error pastDeclared() { return Error{"el archivo comprimido trae más datos de los que declara"}; }

// Streams the entry's data into a fresh file at `path`, block by block as the archive
// yields it, taking its size from `room`. Bytes written before a read, checksum or write
// error stay on disk, and the error is returned.
Status writeFile(platform::Files& files, ArchiveReader& reader, const std::string& root, const std::string& path,
                 int permissions, std::uint64_t& room) {
  // The first block is read before the file is made, so data that cannot be opened at
  // all (an unsupported method, a damaged header) leaves nothing behind.
  auto block = reader.read();
  if (block.failed()) return block.error();
  // The owner may always write, run and later replace what was unpacked.
  auto file = files.replaceFileBelow(root, path, (permissions & 0777) | 0700);
  if (file.failed()) return file.error();
  while (!block.value().empty()) {
    if (block.value().size() > room) return pastDeclared();
    room -= block.value().size();
    Status wrote = file.value()->write(block.value().data(), block.value().size());
    if (wrote.failed()) return wrote;
    block = reader.read();
    if (block.failed()) return block.error();
  }
  // The unpacked folder counts as whole only once every file is on the disk.
  return file.value()->finish();
}

// Shared libraries of a release come with links to them; a link is kept only when it
// stays below the destination, any other is passed over like an outside name.
Status makeSymlink(platform::Files& files, const std::string& root, const std::string& path,
                   const std::string& target) {
  if (!linkStaysInside(root, path, target)) return {};
  return files.createSymlinkBelow(root, path, target);
}

Status makeHardLink(platform::Files& files, const std::string& root, const std::string& path,
                    const std::string& target) {
  auto existing = containedPath(root, target);
  if (!existing) return {};
  return files.createHardLinkBelow(root, path, *existing);
}

Status extractEntry(platform::Files& files, ArchiveReader& reader, const ArchiveEntry& entry, const std::string& root,
                    std::uint64_t& room) {
  auto path = containedPath(root, entry.name);
  if (!path) return {};  // leads outside the destination, or is the destination itself
  switch (entry.kind) {
    case ArchiveEntry::Kind::Folder:
      // A folder that cannot be made shows up when a file inside it is created.
      (void)files.makeFoldersBelow(root, *path);
      return {};
    case ArchiveEntry::Kind::File: return writeFile(files, reader, root, *path, entry.permissions, room);
    case ArchiveEntry::Kind::Symlink: return makeSymlink(files, root, *path, entry.linkTarget);
    case ArchiveEntry::Kind::HardLink: return makeHardLink(files, root, *path, entry.linkTarget);
    case ArchiveEntry::Kind::Other: return {};  // devices and pipes have no place in a release
  }
  return {};
}

}  // namespace

Result<std::uint64_t> declaredBytes(const std::string& archive) {
  ArchiveReader reader;
  if (Status opened = reader.open(archive); opened.failed()) return opened.error();
  std::uint64_t total = 0;
  for (;;) {
    auto entry = reader.next();
    if (entry.failed()) return entry.error();
    if (!entry.value()) return total;
    if (entry.value()->kind != ArchiveEntry::Kind::File) continue;
    auto size = static_cast<std::uint64_t>(entry.value()->size);
    // Headers may declare anything; a sum that would wrap is as good as endless.
    total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
  }
}

Status unpackArchive(const std::string& archive, const std::string& dest, std::uint64_t maxBytes,
                     platform::Files& files) {
  ArchiveReader reader;
  if (Status opened = reader.open(archive); opened.failed()) return opened;
  const std::string root = cleanPath(dest);
  std::uint64_t room = maxBytes;
  for (;;) {
    auto entry = reader.next();
    if (entry.failed()) return entry.error();
    if (!entry.value()) return {};
    if (Status s = extractEntry(files, reader, *entry.value(), root, room); s.failed()) return s;
  }
}

}  // namespace ombrix
