/*
 * Fills a table of libarchive function pointers at run time and shares one copy across the
 * process. The first call of archiveLibrary() starts the load; loadArchiveLibrary() opens the
 * file, resolves the reading functions and then the entry accessors, and skips the second group
 * when the first fails. A table is returned only when every lookup succeeded, so a partly filled
 * one never reaches a caller.
 */
#include "installer/archive_library.h"

#include "platform/platform.h"

namespace ombrix {
namespace {

using platform::bindFunction;

Status resolveReading(platform::SharedLibrary* lib, ArchiveLibrary& a) {
  // The braced list is built in full before the loop starts, so every lookup runs even after one
  // fails; the loop then returns the first failure in list order.
  for (Status s :
       {bindFunction(lib, "archive_read_new", a.read_new), bindFunction(lib, "archive_read_free", a.read_free),
        bindFunction(lib, "archive_read_support_format_zip", a.read_support_format_zip),
        bindFunction(lib, "archive_read_support_format_tar", a.read_support_format_tar),
        bindFunction(lib, "archive_read_support_filter_gzip", a.read_support_filter_gzip),
        bindFunction(lib, "archive_read_set_callback_data", a.read_set_callback_data),
        bindFunction(lib, "archive_read_set_read_callback", a.read_set_read_callback),
        bindFunction(lib, "archive_read_set_seek_callback", a.read_set_seek_callback),
        bindFunction(lib, "archive_read_set_skip_callback", a.read_set_skip_callback),
        bindFunction(lib, "archive_read_open1", a.read_open1),
        bindFunction(lib, "archive_read_next_header", a.read_next_header),
        bindFunction(lib, "archive_read_data_block", a.read_data_block),
        bindFunction(lib, "archive_error_string", a.error_string),
        bindFunction(lib, "archive_set_error", a.set_error)}) {
    if (s.failed()) return s;
  }
  return {};
}

Status resolveEntries(platform::SharedLibrary* lib, ArchiveLibrary& a) {
  for (Status s :
       {bindFunction(lib, "archive_entry_pathname", a.entry_pathname),
        bindFunction(lib, "archive_entry_pathname_utf8", a.entry_pathname_utf8),
        bindFunction(lib, "archive_entry_hardlink", a.entry_hardlink),
        bindFunction(lib, "archive_entry_hardlink_utf8", a.entry_hardlink_utf8),
        bindFunction(lib, "archive_entry_symlink", a.entry_symlink),
        bindFunction(lib, "archive_entry_symlink_utf8", a.entry_symlink_utf8),
        bindFunction(lib, "archive_entry_filetype", a.entry_filetype),
        bindFunction(lib, "archive_entry_perm", a.entry_perm), bindFunction(lib, "archive_entry_size", a.entry_size),
        bindFunction(lib, "archive_entry_sparse_count", a.entry_sparse_count)}) {
    if (s.failed()) return s;
  }
  return {};
}

}  // namespace

Result<ArchiveLibrary> loadArchiveLibrary(const std::string& fileName) {
  auto library = platform::loadLibrary(fileName);
  if (library.failed()) return wrap("no se pudo cargar libarchive", library.error());
  ArchiveLibrary table{};
  Status s = resolveReading(library.value(), table);
  if (s.succeeded()) s = resolveEntries(library.value(), table);
  if (s.failed()) return wrap("no se pudo cargar libarchive", s.error());
  // The table holds bare pointers and not the library handle, which is not closed here: the
  // pointers work only while the library stays mapped.
  return table;
}

Result<const ArchiveLibrary*> archiveLibrary() {
  // A function-local static: the first caller loads, every other thread waits for it.
  static const Result<ArchiveLibrary> loaded = loadArchiveLibrary(platform::archiveLibraryName());
  // A failed load is kept like a successful one, so a libarchive installed later is found only
  // after a restart.
  if (loaded.failed()) return loaded.error();
  // Points into the static above: callers share this table and must not free it.
  return &loaded.value();
}

}  // namespace ombrix
