// The archive extractor over damaged and hostile zip and tar.gz data: it must neither
// crash nor hang, and nothing may land outside the destination folder.
//
// Input that starts like a zip ("PK") or a gzip stream is the archive itself. Anything
// else is taken as a bare tar and gzipped first, so the fuzzer mutates tar headers
// directly instead of compressed bytes that almost never inflate.
#include <archive.h>
#include <archive_entry.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "installer/archive_reader.h"
#include "installer/extract.h"

namespace {

namespace fs = std::filesystem;
using ombrix::fuzz::check;
using ombrix::fuzz::fail;

// No file may grow past this: should the extractor run away, a write fails instead of
// the disk filling up. Extraction stops at that error.
#ifndef _WIN32
constexpr rlim_t kFileSizeLimit = 256 << 20;
#endif
// Deflate turns one byte into at most 1032, and the holes of sparse entries add at most
// their budget of zeros; anything beyond that (and a little room for headers) came from
// somewhere other than the archive.
constexpr std::uintmax_t kInflateRatio = 1032;
constexpr std::uintmax_t kOutputSlack = ombrix::ArchiveReader::maxHoleBytes + (1 << 20);

std::string gzipped(const std::string& tar) {
  std::vector<char> out(tar.size() + tar.size() / 8 + 65536);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) fail("gzip writer opens");
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_pathname(e, "data");
  archive_entry_set_size(e, static_cast<la_int64_t>(tar.size()));
  if (archive_write_header(a, e) != ARCHIVE_OK) fail("gzip writer takes the data", archive_error_string(a));
  archive_write_data(a, tar.data(), tar.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

bool looksCompressed(const std::string& data) { return data.rfind("PK", 0) == 0 || data.rfind("\x1f\x8b", 0) == 0; }

#ifdef _WIN32
// Windows has no file-size limit for a process: the extractor's own bounds are all
// there is, and the bytes check below still holds them to account.
fs::path makeScratch() {
  fs::path base = fs::temp_directory_path();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    fs::path folder = base / ("ombrix-fuzz-extract-" + std::to_string(std::rand()) + "-" + std::to_string(attempt));
    std::error_code ec;
    if (fs::create_directory(folder, ec)) return folder;
  }
  fail("a scratch folder can be made");
}
#else
fs::path makeScratch() {
  std::string pattern = (fs::temp_directory_path() / "ombrix-fuzz-extract-XXXXXX").string();
  if (!mkdtemp(pattern.data())) fail("a scratch folder can be made");
  // Past the size limit a write fails with an error instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{kFileSizeLimit, kFileSizeLimit};
  setrlimit(RLIMIT_FSIZE, &limit);
  return fs::path(pattern);
}
#endif

void removeAll(const fs::path& folder);

// A private folder for this process, removed at exit (before the path itself is
// destroyed, since the handler is registered after it was made).
const fs::path& scratch() {
  static const fs::path path = makeScratch();
  static const bool removedAtExit = std::atexit([] { removeAll(scratch()); }) == 0;
  (void)removedAtExit;
  return path;
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool within(const fs::path& path, const fs::path& folder) {
  std::string p = path.string(), f = folder.string();
  return p == f || p.rfind(f + static_cast<char>(fs::path::preferred_separator), 0) == 0;
}

// Every link below the destination resolves to a place inside it.
void checkLinks(const fs::path& dest) {
  std::error_code ec;
  fs::path root = fs::canonical(dest, ec);
  if (ec) return;  // nothing was extracted
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    fs::path target = fs::read_symlink(it->path(), ec);
    if (ec) return;
    check(target.is_relative(), "no link below the destination is absolute", target.string());
    std::error_code resolveError;
    fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, resolveError);
    if (resolveError) continue;  // a loop of links inside stays inside
    check(within(resolved, root), "every link below the destination stays inside it",
          it->path().string() + " -> " + target.string());
  }
}

// The bytes of the files below the destination, each file counted once however many
// hard links it has.
std::uintmax_t bytesBelow(const fs::path& dest) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    std::uintmax_t links = std::max<std::uintmax_t>(1, fs::hard_link_count(it->path(), ec));
    total += fs::file_size(it->path(), ec) / links;
  }
  return total;
}

// Makes every folder writable again so a hostile mode cannot stop the clean-up.
void removeAll(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(folder, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!looksCompressed(bytes)) bytes = gzipped(bytes);
  const fs::path archive = scratch() / "archive";
  const fs::path box = scratch() / "box";
  const fs::path dest = box / "dest";
  { std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes; }
  fs::create_directory(box);

  (void)ombrix::unpackArchive(archive.string(), dest.string());  // failing is fine; escaping is not

  check(namesIn(scratch()) == std::set<std::string>{"archive", "box"}, "nothing is written beside the box");
  auto inBox = namesIn(box);
  check(inBox.empty() || inBox == std::set<std::string>{"dest"}, "nothing is written beside the destination");
  check(fs::hard_link_count(archive) == 1, "no hard link reaches the archive");
  check(contentOf(archive) == bytes, "the archive itself is left unchanged");
  checkLinks(dest);
  std::uintmax_t written = bytesBelow(dest);
  check(written <= kInflateRatio * bytes.size() + kOutputSlack, "the output is no larger than the archive inflates to",
        std::to_string(written) + " bytes from " + std::to_string(bytes.size()));
  removeAll(box);
  return 0;
}
