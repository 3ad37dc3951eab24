/*
 * Makes test archives and digests by running the system's tar and sha256sum on files in a
 * temporary folder, then returning what they produced as bytes. Both functions return an empty
 * string when their command fails to deliver.
 */
#include "support/archive_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"

namespace ombrix::testing {

std::string makeTarGz(const std::map<std::string, std::string>& files) {
  TempDir staging;
  // The tree has its own subfolder so that out.tar.gz, written beside it, is not packed into
  // itself.
  std::string root = staging.file("root");
  std::filesystem::create_directories(root);
  for (const auto& [name, content] : files) {
    writeFile(root + "/" + name, content);
    if (name.find("llama-server") != std::string::npos) {
      std::filesystem::permissions(root + "/" + name, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
    }
  }
  std::string out = staging.file("out.tar.gz");
  std::string cmd = "tar czf '" + out + "' -C '" + root + "' .";
  if (std::system(cmd.c_str()) != 0) return "";
  return readFile(out);
}

std::string sha256Hex(const std::string& bytes) {
  TempDir dir;
  writeFile(dir.file("f"), bytes);
  std::string cmd = "sha256sum '" + dir.file("f") + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  // sha256sum prints the digest first and the file name after it, so the first 64 characters
  // suffice; fewer count as failure.
  char hex[65] = {};
  size_t n = fread(hex, 1, 64, p);
  pclose(p);
  return n == 64 ? std::string(hex, 64) : "";
}

}  // namespace ombrix::testing
