// Writes the seed archives of the extractor's fuzz corpus: small releases made the way
// release tools make them, and hostile ones with names and links that lead outside.
// Run it with the corpus folder as its argument to renew the seeds.
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/archive_builder.h"

namespace {

using namespace ombrix::testing;
using Items = std::vector<ArchiveItem>;

// The folder comes before the file in it, and lib/libllama.so.1 before the two links to it. The
// link in bin/ climbs one level and still ends inside: bin/../lib/libllama.so.1 is
// lib/libllama.so.1.
Items release() {
  return {folderItem("bin/"),
          fileItem("bin/llama-server", "#!/bin/sh\n", 0755),
          fileItem("lib/libllama.so.1", std::string(300, 'x')),
          symlinkItem("lib/libllama.so", "libllama.so.1"),
          symlinkItem("bin/libllama.so", "../lib/libllama.so.1"),
          fileItem("LICENSE", "MIT\n"),
          fileItem("\xc3\xbanico/\xe2\x80\xa8.txt", "utf-8 name\n")};
}

// In a/../../up.txt the first .. only undoes a, and the second leaves the root. The name with
// backslashes climbs only where a backslash separates folders.
Items escapes() {
  return {fileItem("../evil.txt", "up"),           fileItem("/abs.txt", "abs"), fileItem("a/../../up.txt", "up2"),
          fileItem("dir\\..\\..\\win.txt", "win"), fileItem("./", ""),          fileItem("..", "dots"),
          fileItem("C:/drive.txt", "drive"),       folderItem("../outside/")};
}

// Order matters: out and abs must exist as links before the files written through them. A
// symlink's target counts from its own folder, so real/up leaves real/ and comes back, while
// real/mid undoes x, reaches the root and climbs on past it. The last two items reuse names that
// earlier links point to or hold.
Items links() {
  return {symlinkItem("out", "../../outside"),
          fileItem("out/through.txt", "through a link"),
          symlinkItem("abs", "/tmp"),
          fileItem("abs/x.txt", "absolute link"),
          fileItem("real/file.txt", "inside"),
          symlinkItem("real/ok", "file.txt"),
          symlinkItem("real/up", "../real/file.txt"),
          symlinkItem("real/mid", "x/../../../.."),
          hardLinkItem("hard", "real/file.txt"),
          hardLinkItem("hard-out", "../../archive"),
          symlinkItem("to-archive", "../../archive"),
          hardLinkItem("hard-abs", "/etc/passwd"),
          symlinkItem("self", "self"),
          fileItem("real/ok", "replaces the link"),
          symlinkItem("real/file.txt", "../../x")};
}

// Names return with another type: the second file x must take the place of the link, not land in
// y, and d/inner needs a folder where d has just become a file.
Items replacements() {
  return {fileItem("x", "one"),
          symlinkItem("x", "y"),
          fileItem("x", "two"),
          folderItem("d/"),
          fileItem("d", "file over folder"),
          fileItem("d/inner", "inner"),
          storedItem("stored.bin", "stored"),
          fileItem("empty", ""),
          fileItem("deep/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p.txt", "deep"),
          sparseItem("sparse.bin", 1 << 16, {{0, "head"}, {1 << 15, "middle"}})};
}

// The tar inside a tar.gz, so the fuzzer also starts from bare tar headers.
void writeBareTar(const std::string& from, const std::string& to) {
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  // The raw format hands over the unzipped stream as a single entry, so the tar comes out whole
  // instead of being unpacked.
  archive_read_support_format_raw(a);
  archive_entry* e = nullptr;
  std::string tar;
  if (archive_read_open_filename(a, from.c_str(), 10240) == ARCHIVE_OK &&
      archive_read_next_header(a, &e) == ARCHIVE_OK) {
    char buf[8192];
    // Zero ends the data and a negative count is an error, so n has to be signed.
    for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) tar.append(buf, static_cast<size_t>(n));
  }
  archive_read_free(a);
  std::ofstream(to, std::ios::binary) << tar;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::pair<const char*, Items> sets[] = {
      {"release", release()}, {"escapes", escapes()}, {"links", links()}, {"replacements", replacements()}};
  for (const auto& [name, items] : sets) {
    std::string base = dir + "/" + name;
    writeArchive(base + ".zip", ArchiveFormat::Zip, items);
    writeArchive(base + ".tar.gz", ArchiveFormat::TarGz, items);
    // Reads back the tar.gz written just above, so it has to come after it.
    writeBareTar(base + ".tar.gz", base + ".tar");
  }
  return 0;
}
