#pragma once
// libarchive's functions, looked up when the first extraction needs them instead of being
// linked: an idle engine then never maps libarchive and its dependency tree. Included only
// by archive_reader.cpp, the one user of the library.
#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "common/error.h"

namespace ombrix {

// Pointers to the libarchive functions the reader calls, with the library's own signatures.
struct ArchiveLibrary {
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_support_format_zip) read_support_format_zip;
  decltype(&archive_read_support_format_tar) read_support_format_tar;
  decltype(&archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&archive_read_set_callback_data) read_set_callback_data;
  decltype(&archive_read_set_read_callback) read_set_read_callback;
  decltype(&archive_read_set_seek_callback) read_set_seek_callback;
  decltype(&archive_read_set_skip_callback) read_set_skip_callback;
  decltype(&archive_read_open1) read_open1;
  decltype(&archive_read_next_header) read_next_header;
  decltype(&archive_read_data_block) read_data_block;
  decltype(&archive_error_string) error_string;
  decltype(&archive_set_error) set_error;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_pathname_utf8) entry_pathname_utf8;
  decltype(&archive_entry_hardlink) entry_hardlink;
  decltype(&archive_entry_hardlink_utf8) entry_hardlink_utf8;
  decltype(&archive_entry_symlink) entry_symlink;
  decltype(&archive_entry_symlink_utf8) entry_symlink_utf8;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_perm) entry_perm;
  decltype(&archive_entry_size) entry_size;
  decltype(&archive_entry_sparse_count) entry_sparse_count;
};

// Opens the library file `fileName` and fills the table; fails with
// "no se pudo cargar libarchive: <system's text>" when the file or one function is missing.
Result<ArchiveLibrary> loadArchiveLibrary(const std::string& fileName);

// This OS's libarchive, loaded by the first caller (thread-safe); later calls return the
// same table, or the same error when loading failed.
Result<const ArchiveLibrary*> archiveLibrary();

}  // namespace ombrix
