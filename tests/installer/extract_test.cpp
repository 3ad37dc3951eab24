/*
 * Runs unpackArchive and declaredBytes on real archives: a test writes a zip or tar.gz into a
 * scratch folder, unpacks it into "dest" beside it, then checks the returned Status and what is on
 * disk. Tests on the fixture run once per format, while those tied to tar or zip alone are plain
 * tests with their own TempDir. Three outcomes are told apart: an entry is extracted, an entry is
 * passed over and the call still succeeds, or the call fails and files written earlier stay.
 * Whatever a test needs in the destination beforehand must be put there before unpacking.
 */
#include "installer/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/archive_builder.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveFormat;
using testing::fileExists;
using testing::fileItem;
using testing::folderItem;
using testing::hardLinkItem;
using testing::readFile;
using testing::storedItem;
using testing::symlinkItem;
using testing::writeArchive;
using testing::writeFile;

// A scratch folder holding the archive and the destination "dest" side by side, so
// anything that escapes the destination shows up next to it.
class Extract : public ::testing::TestWithParam<ArchiveFormat> {
 protected:
  // The name carries no extension and is the same for both formats, so unpackArchive has to tell
  // zip from tar.gz by content.
  std::string archive() const { return tmp_.file("archive"); }
  std::string dest() const { return tmp_.file("dest"); }
  std::string at(const std::string& rel) const { return dest() + "/" + rel; }

  // The destination is not created here. Tests that need it to exist first, with files or links
  // inside, make it before calling this.
  Status extract(const std::vector<testing::ArchiveItem>& items) {
    writeArchive(archive(), GetParam(), items);
    return unpackArchive(archive(), dest());
  }
  // Names in the scratch folder besides the archive and the destination.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
      std::string rel = fs::relative(e.path(), tmp_.path()).generic_string();
      // The slash in "dest/" matters: a sibling such as "dest2" does not match and is reported as
      // a stray, while "dest/a" is not. Passing 0 to rfind ties the match to the start of the
      // path.
      if (rel != "archive" && rel != "dest" && rel.rfind("dest/", 0) != 0) out.push_back(rel);
    }
    return out;
  }

  // GoogleTest builds a new fixture object for each test, so no files carry over from one test or
  // format to the next.
  testing::TempDir tmp_;
};

// GoogleTest appends this to the test name and accepts only letters, digits and underscores there.
// Names must also be unique, so a third format would need its own branch here, or it would be
// called "TarGz" too.
std::string formatName(const ::testing::TestParamInfo<ArchiveFormat>& info) {
  return info.param == ArchiveFormat::Zip ? "Zip" : "TarGz";
}

INSTANTIATE_TEST_SUITE_P(Formats, Extract, ::testing::Values(ArchiveFormat::Zip, ArchiveFormat::TarGz), formatName);

// Reads the entry itself, not what a link points to. The mask keeps the special bits along with
// the nine read, write and run bits, so an unexpected setuid bit would fail the comparison as
// well.
fs::perms permsOf(const std::string& path) { return fs::symlink_status(path).permissions() & fs::perms::mask; }

TEST_P(Extract, NamesLeadingOutsideArePassedOverAndTheRestExtracted) {
  // In "a/../../evil2.txt" the first ".." cancels "a" and the second leaves the destination, which
  // would put the file in the scratch folder where strays() sees it. "/abs/x.txt" loses its
  // leading slash and lands below the destination.
  ASSERT_TRUE(extract({fileItem("../evil.txt", "x"), fileItem("a/../../evil2.txt", "x"), fileItem("a/../b.txt", "b"),
                       fileItem("/abs/x.txt", "abs"), fileItem("ok.txt", "ok")})
                  .succeeded());
  EXPECT_EQ(readFile(at("b.txt")), "b");
  EXPECT_EQ(readFile(at("abs/x.txt")), "abs");
  EXPECT_EQ(readFile(at("ok.txt")), "ok");
  EXPECT_FALSE(fs::exists(at("a")));  // only passed through by name, never made
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_P(Extract, NamesThatAreTheDestinationItselfArePassedOver) {
  // The writer refuses an empty name, so "." and "./" stand for the names that resolve to
  // the destination; the empty name is covered by the path tests.
  Status s = extract({folderItem("./"), fileItem(".", "dot"), fileItem("a/..", "up"), fileItem("kept.txt", "k")});
  ASSERT_TRUE(s.succeeded()) << s.text();
  EXPECT_EQ(readFile(at("kept.txt")), "k");
  EXPECT_TRUE(fs::is_directory(dest()));
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_P(Extract, NamesWindowsTreatsSpeciallyArePassedOverAndTheRestExtracted) {
  Status s =
      extract({fileItem("nul.txt", "x"), fileItem("a/CON", "x"), fileItem("com1.tar.gz", "x"), folderItem("AUX/"),
               fileItem("b./c", "x"), fileItem("x ", "x"), fileItem("llama-server.exe:stream", "x"),
               fileItem("C:name", "x"), fileItem("console.txt", "c"), fileItem("bin/llama-server.exe", "s")});
  ASSERT_TRUE(s.succeeded()) << s.text();
  // The whole tree is listed instead of probing for the refused names, because a system may store
  // such a name under another spelling, for example "b" for "b.", and a probe could miss it.
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(dest()))
    written.push_back(fs::relative(e.path(), dest()).generic_string());
  // Directory iteration has no fixed order, so the list is sorted before comparing. "bin" appears
  // in it because the folder is made for the file inside.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"bin", "bin/llama-server.exe", "console.txt"}));
  EXPECT_EQ(readFile(at("bin/llama-server.exe")), "s");
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_P(Extract, DestinationWithTrailingSeparatorBehavesTheSame) {
  writeArchive(archive(), GetParam(), {fileItem("../evil.txt", "x"), fileItem("in/x.txt", "in")});
  ASSERT_TRUE(unpackArchive(archive(), dest() + "/").succeeded());
  // The second run finds in/x.txt already there, so it must rewrite the file without complaint as
  // well as cope with the untidy path.
  ASSERT_TRUE(unpackArchive(archive(), dest() + "//./").succeeded());
  EXPECT_EQ(readFile(at("in/x.txt")), "in");
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_P(Extract, FoldersAreMadeOnTheWayAndFolderEntriesEvenWhenEmpty) {
  // The archive has no entry for "share", "lib" or "lib/deep", so these folders exist afterwards
  // only if extraction makes missing parents itself.
  ASSERT_TRUE(
      extract({folderItem("bin/"), folderItem("share/empty/"), fileItem("lib/deep/libx.so", "so")}).succeeded());
  EXPECT_TRUE(fs::is_directory(at("bin")));
  EXPECT_TRUE(fs::is_directory(at("share/empty")));
  EXPECT_TRUE(fs::is_empty(at("share/empty")));
  EXPECT_EQ(readFile(at("lib/deep/libx.so")), "so");
}

TEST_P(Extract, StoredDeflatedAndLargeEntriesKeepTheirBytes) {
  // Larger than the copy chunk and not a repeating pattern, so a chunk boundary that
  // drops, repeats or reorders bytes shows.
  std::string large;
  // The unsigned product wraps at 2^32, which is well defined: i = 1 adds "2654435761," and i = 2
  // adds "1013904226,". A step adds at most 11 bytes, so the text ends between 1,000,000 and
  // 1,000,010 bytes.
  for (unsigned i = 0; large.size() < 1'000'000; ++i) large += std::to_string(i * 2654435761u) + ",";
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end. The line-end bytes would change if the file were written in text mode on Windows.
  std::string binary("\0\x01\xff\r\n\x1a", 6);
  ASSERT_TRUE(extract({storedItem("stored.bin", binary), fileItem("deflated.txt", "hola"), fileItem("large.txt", large),
                       fileItem("empty.txt", "")})
                  .succeeded());
  EXPECT_EQ(readFile(at("stored.bin")), binary);
  EXPECT_EQ(readFile(at("deflated.txt")), "hola");
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of a megabyte each.
  EXPECT_TRUE(readFile(at("large.txt")) == large);
  EXPECT_TRUE(fs::is_regular_file(at("empty.txt")));
  EXPECT_EQ(fs::file_size(at("empty.txt")), 0u);
}

TEST_P(Extract, ExistingFilesAreRewrittenAndUnnamedOnesKept) {
  // If the old file were written over without being cut to length, "new" would be followed by 4997
  // leftover bytes of "o".
  writeFile(at("llama-server"), std::string(5000, 'o'));  // longer than the new content
  writeFile(at("notes/keep.txt"), "mine");
  ASSERT_TRUE(extract({fileItem("llama-server", "new"), fileItem("notes/other.txt", "x")}).succeeded());
  EXPECT_EQ(readFile(at("llama-server")), "new");
  EXPECT_EQ(readFile(at("notes/keep.txt")), "mine");
}

TEST_P(Extract, FilesGetTheirModeWithOwnerReadWriteRunAdded) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no POSIX modes";
#endif
  using P = fs::perms;
  ASSERT_TRUE(extract({fileItem("ro.txt", "r", 0444), fileItem("plain.txt", "p", 0644), fileItem("tool", "t", 0755),
                       fileItem("private", "x", 0600)})
                  .succeeded());
  // Owner bits are added to the archived mode with OR: 0444 | 0700 gives 0744, the same result as
  // for 0644. Group and others get nothing extra, so 0600 becomes 0700 and stays private.
  EXPECT_EQ(permsOf(at("ro.txt")), P::owner_all | P::group_read | P::others_read);
  EXPECT_EQ(permsOf(at("plain.txt")), P::owner_all | P::group_read | P::others_read);
  EXPECT_EQ(permsOf(at("tool")), P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec);
  EXPECT_EQ(permsOf(at("private")), P::owner_all);
}

TEST_P(Extract, NamesThatAreNotAsciiKeepTheirSpelling) {
#ifdef _WIN32
  // The archives are made by the test with libarchive itself, and its Windows build cannot
  // write these names: tar headers go through the ANSI code page, and its zip writer
  // crashes now and then on them (or, given wide names, writes names its reader rejects).
  GTEST_SKIP() << "libarchive 3.6.2 on Windows cannot write archives with these names for the test";
#endif
  ASSERT_TRUE(extract({fileItem("modelos/canción ñandú.txt", "es"), fileItem("日本語.txt", "ja")}).succeeded());
  EXPECT_EQ(readFile(at("modelos/canción ñandú.txt")), "es");
  EXPECT_EQ(readFile(at("日本語.txt")), "ja");
}

TEST_P(Extract, SymlinksInsideAreKeptAndOthersPassedOver) {
  if (!testing::symlinksAllowed()) GTEST_SKIP() << "this system lets the tests make no symbolic links";
  // Symbolic link targets are resolved from the link's own folder: "lib/server" leads to
  // bin/llama-server, while "lib/up" ends one level above the destination. "lib/sneaky" would come
  // out as "y" by text alone, yet it is refused because its ".." follows a name.
  ASSERT_TRUE(
      extract({fileItem("bin/llama-server", "exe", 0755), fileItem("lib/libllama.so.1", "lib"),
               symlinkItem("lib/libllama.so", "libllama.so.1"), symlinkItem("lib/server", "../bin/llama-server"),
               symlinkItem("lib/up", "../../outside"), symlinkItem("abs", "/etc/passwd"),
               symlinkItem("lib/sneaky", "x/../../y"), symlinkItem("here", ".")})
          .succeeded());
  ASSERT_TRUE(fs::is_symlink(at("lib/libllama.so")));
  EXPECT_EQ(fs::read_symlink(at("lib/libllama.so")), "libllama.so.1");
  EXPECT_EQ(readFile(at("lib/libllama.so")), "lib");
  EXPECT_EQ(readFile(at("lib/server")), "exe");
  for (const char* passed : {"lib/up", "abs", "lib/sneaky", "here"}) {
    // symlink_status looks at the link itself. A plain exists() follows links, so a link such as
    // "lib/up", whose target does not exist, would seem absent even if it had been made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at(passed)))) << passed;
  }
}

TEST_P(Extract, ExistingLinkInTheDestinationIsReplacedNeverWrittenThrough) {
  if (!testing::symlinksAllowed()) GTEST_SKIP() << "this system lets the tests make no symbolic links";
  testing::TempDir outside;
  writeFile(outside.file("victim.txt"), "safe");
  fs::create_directories(dest());
  // The link sits at the very name the archive will write. Opening that path for writing without
  // removing the link first would change victim.txt outside the destination.
  fs::create_symlink(outside.file("victim.txt"), at("llama-server"));
  ASSERT_TRUE(extract({fileItem("llama-server", "new")}).succeeded());
  EXPECT_FALSE(fs::is_symlink(at("llama-server")));
  EXPECT_EQ(readFile(at("llama-server")), "new");
  EXPECT_EQ(readFile(outside.file("victim.txt")), "safe");
}

// A link in the place of the final name is replaced, but one standing for a parent folder ends the
// call with an error, since the file would otherwise land in the folder it points to.
TEST_P(Extract, FolderLinkOnTheWayStopsTheWriteWithAnError) {
  if (!testing::symlinksAllowed()) GTEST_SKIP() << "this system lets the tests make no symbolic links";
  testing::TempDir outside;
  fs::create_directories(dest());
  fs::create_directory_symlink(outside.path(), at("lib"));
  Status s = extract({fileItem("lib/payload.so", "evil")});
  ASSERT_TRUE(s.failed());
  EXPECT_NE(s.text().find("enlace simbólico"), std::string::npos) << s.text();
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_P(Extract, LinkPlantedByTheArchiveIsNotWrittenThrough) {
  if (!testing::symlinksAllowed()) GTEST_SKIP() << "this system lets the tests make no symbolic links";
  // The link itself stays inside, so it is kept; the write through it is refused.
  Status s = extract({folderItem("real/"), symlinkItem("alias", "real"), fileItem("alias/payload.so", "evil")});
  ASSERT_TRUE(s.failed());
  EXPECT_TRUE(fs::is_empty(at("real")));
}

TEST_P(Extract, NotAnArchiveFailsAndWritesNothing) {
  writeFile(archive(), "this is not an archive at all, just some text that goes on");
  EXPECT_TRUE(unpackArchive(archive(), dest()).failed());
  writeFile(archive(), "");
  EXPECT_TRUE(unpackArchive(archive(), dest()).failed());
  Status missing = unpackArchive(tmp_.file("missing.zip"), dest());
  ASSERT_TRUE(missing.failed());
  EXPECT_NE(missing.text().find("missing.zip"), std::string::npos) << missing.text();
  // Checked after all three attempts, so neither plain text, an empty file nor a missing archive
  // may even create the destination folder.
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_P(Extract, CutShortArchiveFailsAfterKeepingTheEarlierEntries) {
  std::string large;
  // The digits do not repeat, so this entry stays by far the largest part of the archive even when
  // compressed. A cut at half the bytes therefore falls inside it, after first.txt and before
  // last.txt.
  for (unsigned i = 0; large.size() < 400'000; ++i) large += std::to_string(i * 2654435761u);
  writeArchive(archive(), GetParam(),
               {storedItem("first.txt", "1"), storedItem("large.bin", large), storedItem("last.txt", "3")});
  std::string bytes = readFile(archive());
  writeFile(archive(), bytes.substr(0, bytes.size() / 2));
  Status s = unpackArchive(archive(), dest());
  ASSERT_TRUE(s.failed());
  if (GetParam() == ArchiveFormat::TarGz) {
    // A zip cut short has lost its central directory and is no archive at all.
    EXPECT_EQ(readFile(at("first.txt")), "1");
  }
  EXPECT_FALSE(fileExists(at("last.txt")));
}

// ---- Tar links -----------------------------------------------------------------------

TEST(ExtractTar, HardLinksInsideAreMadeAndOutsideOnesPassedOver) {
  testing::TempDir tmp;
  std::string dest = tmp.file("dest");
  writeFile(tmp.file("outside.txt"), "outside");
  // A tar hard link names its target from the root of the archive, not from the link's folder,
  // which is why "bin/b.so" says "lib/a.so" without "../". The target of "c.txt" really exists
  // beside the destination, so it is passed over for its location and not because it is missing.
  writeArchive(tmp.file("a.tar.gz"), ArchiveFormat::TarGz,
               {fileItem("lib/a.so", "shared"), hardLinkItem("bin/b.so", "lib/a.so"),
                hardLinkItem("c.txt", "../outside.txt"), hardLinkItem("d.so", "/lib/a.so")});
  ASSERT_TRUE(unpackArchive(tmp.file("a.tar.gz"), dest).succeeded());
  EXPECT_EQ(readFile(dest + "/bin/b.so"), "shared");
  // Equal content would also fit a copy; equivalent() shows that both names are the same file.
  EXPECT_TRUE(fs::equivalent(dest + "/bin/b.so", dest + "/lib/a.so"));
  EXPECT_FALSE(fileExists(dest + "/c.txt"));
  EXPECT_TRUE(fs::equivalent(dest + "/d.so", dest + "/lib/a.so"));  // a leading "/" stays inside
  // A count of 1 shows that no second name was made for the outside file, not even under another
  // path.
  EXPECT_EQ(fs::hard_link_count(tmp.file("outside.txt")), 1u);
}

TEST(ExtractTar, HardLinkToAFileThroughAPlantedLinkIsRefused) {
  if (!testing::symlinksAllowed()) GTEST_SKIP() << "this system lets the tests make no symbolic links";
  testing::TempDir tmp, outside;
  std::string dest = tmp.file("dest");
  writeFile(outside.file("secret"), "secret");
  fs::create_directories(dest);
  fs::create_directory_symlink(outside.path(), dest + "/out");
  // By its text "out/secret" lies below the destination, so checking the name is not enough. The
  // target's parent folders have to be checked on disk for links too.
  writeArchive(tmp.file("a.tar.gz"), ArchiveFormat::TarGz, {hardLinkItem("copy", "out/secret")});
  EXPECT_TRUE(unpackArchive(tmp.file("a.tar.gz"), dest).failed());
  EXPECT_FALSE(fileExists(dest + "/copy"));
  EXPECT_EQ(fs::hard_link_count(outside.file("secret")), 1u);
}

// ---- Declared sizes and the bound on what is written ------------------------------------

TEST_P(Extract, DeclaredBytesAreTheSumOfTheFilesData) {
  writeArchive(archive(), GetParam(),
               {folderItem("bin/"), fileItem("bin/a", std::string(1000, 'a')), symlinkItem("bin/l", "a"),
                fileItem("b", std::string(2345, 'b'))});
  auto total = declaredBytes(archive());
  ASSERT_TRUE(total.succeeded()) << total.text();
  // 1000 + 2345 = 3345: the folder and the symbolic link add nothing.
  EXPECT_EQ(total.value(), 3345u);
  // Asking for the size must leave the disk untouched, so it can be done before deciding to
  // unpack.
  EXPECT_FALSE(fileExists(dest()));
}

// However an archive comes to hold more than was checked against the free space, the
// bytes past the bound never reach the disk.
TEST_P(Extract, DataPastTheBoundFailsBeforeItIsWritten) {
  writeArchive(archive(), GetParam(), {fileItem("a", std::string(1000, 'a')), fileItem("b", std::string(200000, 'b'))});
  // The bound covers the whole archive, not one file: "a" uses 1000 of the 6000 bytes, which
  // leaves 5000 for the 200000 bytes of "b".
  Status s = unpackArchive(archive(), dest(), 1000 + 5000);
  ASSERT_TRUE(s.failed());
  EXPECT_EQ(s.text(), "el archivo comprimido trae más datos de los que declara");
  EXPECT_EQ(readFile(at("a")), std::string(1000, 'a'));
  EXPECT_LE(fs::file_size(at("b")), 5000u);
  // 201000 is exactly 1000 + 200000, so reaching the bound is allowed and only going past it
  // fails.
  EXPECT_TRUE(unpackArchive(archive(), tmp_.file("whole"), 201000).succeeded());
}

TEST(ExtractTar, SparseFilesReadBackWithZerosInTheirHoles) {
  testing::TempDir tmp;
  // Data sits at bytes 0 to 3 and 200,000 to 200,005, and the rest of the 300,000 bytes are holes.
  // The plain file behind it shows that reading continues at the right place after a sparse entry.
  writeArchive(
      tmp.file("a.tar.gz"), ArchiveFormat::TarGz,
      {testing::sparseItem("model.bin", 300'000, {{0, "head"}, {200'000, "middle"}}), fileItem("after.txt", "after")});
  ASSERT_TRUE(unpackArchive(tmp.file("a.tar.gz"), tmp.file("dest")).succeeded());
  std::string expected(300'000, '\0');
  expected.replace(0, 4, "head");
  expected.replace(200'000, 6, "middle");
  std::string got = readFile(tmp.file("dest/model.bin"));
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(readFile(tmp.file("dest/after.txt")), "after");
  // The holes count too: they are written as zeros.
  EXPECT_EQ(declaredBytes(tmp.file("a.tar.gz")).value(), 300'005u);
}

// A few header bytes can declare holes of any size: the zeros they stand for are capped
// per archive, so a hostile tar cannot fill the disk or keep extraction busy for hours.
TEST(ExtractTar, HolesBeyondTheArchiveBudgetFailAndKeepTheEarlierFiles) {
  testing::TempDir tmp;
  const long long size = 40LL << 20;  // two of these together pass the 64 MiB budget
  writeArchive(tmp.file("a.tar.gz"), ArchiveFormat::TarGz,
               {testing::sparseItem("first.bin", size, {{0, "first"}}),
                testing::sparseItem("second.bin", size, {{0, "second"}})});
  Status s = unpackArchive(tmp.file("a.tar.gz"), tmp.file("dest"));
  ASSERT_TRUE(s.failed());
  EXPECT_EQ(s.text(), "archivo comprimido con huecos dispersos de más de 64 MiB");
  EXPECT_EQ(fs::file_size(tmp.file("dest/first.bin")), static_cast<std::uintmax_t>(size));
  // The second file stops where the budget runs out.
  EXPECT_LT(fs::file_size(tmp.file("dest/second.bin")), static_cast<std::uintmax_t>(25LL << 20));
}

TEST(ExtractTar, HardLinkToANameNotExtractedFails) {
  testing::TempDir tmp;
  // Unlike a target outside the destination, which is passed over, a target inside it that does
  // not exist is an error, and the message names it.
  writeArchive(tmp.file("a.tar.gz"), ArchiveFormat::TarGz, {hardLinkItem("b.so", "missing.so")});
  Status s = unpackArchive(tmp.file("a.tar.gz"), tmp.file("dest"));
  ASSERT_TRUE(s.failed());
  EXPECT_NE(s.text().find("missing.so"), std::string::npos) << s.text();
}

// ---- Zip checksums -------------------------------------------------------------------

TEST(ExtractZip, ChecksumMismatchInTheThirdEntryKeepsTheFirstTwoAndFails) {
  testing::TempDir tmp;
  std::string zip = tmp.file("llama.zip");
  std::string dest = tmp.file("dest");
  // The entries are stored uncompressed so that the third one's text can be found and altered in
  // the raw bytes of the archive.
  writeArchive(
      zip, ArchiveFormat::Zip,
      {storedItem("one.txt", "first"), storedItem("two.txt", "second"), storedItem("three.txt", "THIRD-ENTRY-DATA")});
  std::string bytes = readFile(zip);
  size_t at = bytes.find("THIRD-ENTRY-DATA");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';  // stored data changed, its CRC-32 left as it was
  writeFile(zip, bytes);

  Status s = unpackArchive(zip, dest);
  ASSERT_TRUE(s.failed());
  // The checksum can be compared only once the entry's data has been read to its end, by which
  // time the altered bytes are already on disk.
  EXPECT_NE(s.text().find("CRC"), std::string::npos) << s.text();
  EXPECT_EQ(readFile(dest + "/one.txt"), "first");
  EXPECT_EQ(readFile(dest + "/two.txt"), "second");
  EXPECT_EQ(readFile(dest + "/three.txt"), "XHIRD-ENTRY-DATA");  // what came before the check
}

TEST(ExtractZip, DamagedDeflateDataFails) {
  testing::TempDir tmp;
  std::string zip = tmp.file("llama.zip");
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "linea " + std::to_string(i) + "\n";
  writeArchive(zip, ArchiveFormat::Zip, {fileItem("a.txt", text)});
  std::string bytes = readFile(zip);
  // XOR with a nonzero value changes each of these 100 bytes. The damage may surface as an invalid
  // deflate stream or as a checksum mismatch, so the test asks for a failure and not for a
  // particular message.
  for (size_t i = 60; i < 160; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  writeFile(zip, bytes);
  EXPECT_TRUE(unpackArchive(zip, tmp.file("dest")).failed());
}

}  // namespace
}  // namespace ombrix
