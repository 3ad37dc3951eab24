/*
 * Turns a list of ArchiveItem values into a zip or a gzip-compressed tar on disk through
 * libarchive. The item functions fill in the fields for one kind of entry, and writeArchive opens
 * the writer and passes the items to addItem in order. For each item, addItem has describe fill a
 * libarchive entry, writes its header and then its content. Failures surface as gtest fatal
 * failures, so these functions have to run inside a test.
 */
#include "support/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace ombrix::testing {
namespace {

using Type = ArchiveItem::Type;

void describe(archive_entry* e, const ArchiveItem& item) {
  archive_entry_set_pathname_utf8(e, item.name.c_str());
  archive_entry_set_perm(e, static_cast<mode_t>(item.mode));
  switch (item.type) {
    case Type::File:
      archive_entry_set_filetype(e, AE_IFREG);
      // The size goes into the header before any content is written, so it must equal the bytes
      // addItem sends later. For a sparse item it is the full length, holes included.
      archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
      for (auto [offset, length] : item.sparseRegions) archive_entry_sparse_add_entry(e, offset, length);
      break;
    case Type::Folder: archive_entry_set_filetype(e, AE_IFDIR); break;
    case Type::Symlink:
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink_utf8(e, item.target.c_str());
      break;
    case Type::HardLink:
      // A hard link is described as a regular file that also names its target. It gets no size
      // here, and addItem writes no content for it.
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_hardlink_utf8(e, item.target.c_str());
      break;
  }
}

void addItem(archive* a, ArchiveFormat format, const ArchiveItem& item) {
  // The zip writer applies the chosen method to entries whose headers come afterwards, so it is
  // set again for each item before the header. Otherwise a stored item would pass its method on to
  // the next one.
  if (format == ArchiveFormat::Zip) {
    if (item.method == ArchiveItem::Method::Stored) {
      archive_write_zip_set_compression_store(a);
    } else {
      archive_write_zip_set_compression_deflate(a);
    }
  }
  archive_entry* e = archive_entry_new();
  describe(e, item);
  ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << item.name << ": " << archive_error_string(a);
  // Only files with content have a body; folders, links and empty files end with their header.
  if (item.type == Type::File && !item.data.empty()) {
    ASSERT_EQ(archive_write_data(a, item.data.data(), item.data.size()), static_cast<la_ssize_t>(item.data.size()));
  }
  archive_entry_free(e);
}

}  // namespace

ArchiveItem fileItem(std::string name, std::string data, int mode) {
  ArchiveItem item;
  item.name = std::move(name);
  item.data = std::move(data);
  item.mode = mode;
  return item;
}
ArchiveItem storedItem(std::string name, std::string data) {
  ArchiveItem item = fileItem(std::move(name), std::move(data));
  item.method = ArchiveItem::Method::Stored;
  return item;
}
ArchiveItem folderItem(std::string name) {
  ArchiveItem item = fileItem(std::move(name), "", 0755);
  item.type = Type::Folder;
  return item;
}
ArchiveItem symlinkItem(std::string name, std::string target) {
  ArchiveItem item = fileItem(std::move(name), "", 0777);
  item.type = Type::Symlink;
  item.target = std::move(target);
  return item;
}
ArchiveItem hardLinkItem(std::string name, std::string target) {
  ArchiveItem item = fileItem(std::move(name), "");
  item.type = Type::HardLink;
  item.target = std::move(target);
  return item;
}
ArchiveItem sparseItem(std::string name, long long size,
                       const std::vector<std::pair<long long, std::string>>& regions) {
  // The writer is handed the whole content and stores only the regions' bytes.
  ArchiveItem item = fileItem(std::move(name), std::string(static_cast<size_t>(size), '\0'));
  // Each region is recorded and also copied over the zeros. With size 10 and the region (4, "ab"),
  // sparseRegions gets (4, 2) and bytes 4 and 5 change. A region must lie within size, because
  // replacing past the end would lengthen the data.
  for (const auto& [offset, bytes] : regions) {
    item.sparseRegions.emplace_back(offset, static_cast<long long>(bytes.size()));
    item.data.replace(static_cast<size_t>(offset), bytes.size(), bytes);
  }
  return item;
}

void writeArchive(const std::string& path, ArchiveFormat format, const std::vector<ArchiveItem>& items) {
  platform::ThreadUtf8Locale utf8;  // names that are not ASCII
  archive* a = archive_write_new();
  if (format == ArchiveFormat::Zip) {
    archive_write_set_format_zip(a);
  } else {
    // Restricted pax writes plain tar headers and adds extended ones only where an entry needs
    // them.
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
#ifdef _WIN32
  // Windows' libarchive converts names through the ANSI code page, which holds few of the
  // characters the tests use; the headers carry UTF-8 as written.
  archive_write_set_options(a, "hdrcharset=UTF-8");
#endif
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const ArchiveItem& item : items) {
    addItem(a, format, item);
    // A failed ASSERT in addItem returns from addItem alone, so the loop checks for it here and
    // stops adding items.
    if (::testing::Test::HasFatalFailure()) break;
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace ombrix::testing
