// Extraction: the engine's unpackArchive of an archive of about 100 MB with a few hundred entries
// in nested folders, against `bsdtar -xf` of the same archive into a fresh folder,
// alternately. The archive is made at bench time from generated files: most of each file
// is random (like the compressed sections of a release's binaries), the rest repeats
// text (like its scripts and licences). Both the zip and the tar.gz form are measured.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/extract.h"
#include "support/bench.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int fileCount = 320;

// ~128 MB of content: sizes from 4 KiB up to ~800 KiB, three quarters random bytes.
std::int64_t makeTree(const std::string& root) {
  std::uint64_t x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::int64_t total = 0;
  for (int i = 0; i < fileCount; ++i) {
    size_t size = 4096 + (next() % (800 << 10));
    std::string content(size, '\0');
    size_t random = size * 3 / 4;
    for (size_t at = 0; at + 8 <= random; at += 8) {
      std::uint64_t v = next();
      std::memcpy(content.data() + at, &v, 8);
    }
    static const std::string text = "llama.cpp server build · MIT licence · ggml tensor library\n";
    for (size_t at = random; at < size; ++at) content[at] = text[at % text.size()];
    std::string dir = root + "/bin" + std::to_string(i % 8) + "/lib" + std::to_string(i % 3);
    bench::writeFile(dir + "/file" + std::to_string(i) + ".bin", content);
    total += static_cast<std::int64_t>(size);
  }
  return total;
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

double engineMs(const std::string& archive, const std::string& out) {
  auto t0 = bench::Clock::now();
  ombrix::Status s = ombrix::unpackArchive(archive, out);
  double ms = bench::millisSince(t0);
  bench::removeAll(out);
  return s.succeeded() ? ms : NAN;
}

double bsdtarMs(const std::string& archive, const std::string& out) {
  fs::create_directories(out);
  auto t0 = bench::Clock::now();
  bench::Process p({"/usr/bin/bsdtar", "-xf", archive, "-C", out});
  bool ok = p.waitExit(120s);
  double ms = bench::millisSince(t0);
  bench::removeAll(out);
  return ok ? ms : NAN;
}

void measure(const std::string& name, const std::string& archive, const std::string& out, int n) {
  std::vector<double> e, b;
  for (int i = 0; i < n; ++i) {
    // Alternate which goes first: the write-back of one run's files slows the next run.
    if (i % 2 == 0) e.push_back(engineMs(archive, out));
    b.push_back(bsdtarMs(archive, out));
    if (i % 2 == 1) e.push_back(engineMs(archive, out));
  }
  bench::report({name, bench::median(e), bench::median(b), "ms", "<= 1.2x bsdtar -xf"});
}

}  // namespace

int main() {
  if (!sh("command -v bsdtar >/dev/null 2>&1")) {
    std::fprintf(stderr, "bsdtar is missing (apt-get install libarchive-tools)\n");
    return 1;
  }
  bench::TempDir tmp;
  std::int64_t content = makeTree(tmp.file("src"));
  std::string zip = tmp.file("release.zip"), tgz = tmp.file("release.tar.gz");
  if (!sh("bsdtar --format zip -cf " + zip + " -C " + tmp.file("src") + " .") ||
      !sh("bsdtar -czf " + tgz + " -C " + tmp.file("src") + " .")) {
    return 1;
  }
  bench::removeAll(tmp.file("src"));
  int n = bench::runs(5);
  measure("extract.zip", zip, tmp.file("out"), n);
  measure("extract.tar_gz", tgz, tmp.file("out"), n);
  std::error_code ec;
  bench::note(std::to_string(n) + " runs each; " + std::to_string(fileCount) + " files in 24 folders, " +
              std::to_string(content >> 20) + " MiB unpacked, zip " + std::to_string(fs::file_size(zip, ec) >> 20) +
              " MiB, tar.gz " + std::to_string(fs::file_size(tgz, ec) >> 20) + " MiB");
}
