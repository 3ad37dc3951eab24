#pragma once
// Builds zip and tar.gz archives at test time with libarchive's writer, so extraction is
// tested against archives made the way release tools make them.
#include <string>
#include <utility>
#include <vector>

namespace ombrix::testing {

struct ArchiveItem {
  enum class Type { File, Folder, Symlink, HardLink };
  enum class Method { Deflated, Stored };  // zip only
  std::string name;
  std::string data;  // File: the content
  int mode = 0644;
  Type type = Type::File;
  std::string target;  // Symlink: the link's content; HardLink: the name it repeats
  Method method = Method::Deflated;
  // A sparse tar file stores only these regions of `data` (offset, length); the rest
  // must be zeros.
  std::vector<std::pair<long long, long long>> sparseRegions;
};

ArchiveItem fileItem(std::string name, std::string data, int mode = 0644);
ArchiveItem storedItem(std::string name, std::string data);
ArchiveItem folderItem(std::string name);
ArchiveItem symlinkItem(std::string name, std::string target);
ArchiveItem hardLinkItem(std::string name, std::string target);
ArchiveItem sparseItem(std::string name, long long size, const std::vector<std::pair<long long, std::string>>& regions);

enum class ArchiveFormat { Zip, TarGz };

// Writes the items in order; names are UTF-8. Fails the current test on a writer error.
void writeArchive(const std::string& path, ArchiveFormat format, const std::vector<ArchiveItem>& items);

}  // namespace ombrix::testing
