// POSIX files below a root folder. Every step descends with openat and O_NOFOLLOW from an
// open folder, so no symbolic link below the root is ever followed, whatever an earlier
// archive entry planted there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>

#include "platform/platform.h"
#include "platform/platform_common.h"

namespace ombrix::platform {
namespace {

// An open folder descriptor, closed when it goes.
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Folder& operator=(Folder&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

enum class Create { Missing, Never };

Error pathError(const std::string& path, int code) { return Error{path + ": " + std::strerror(code)}; }

bool isLink(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Creates the folder unless something of that name is there already (a folder, or what
// the walk then refuses: a link or a file). A failure tells a full or locked disk by the
// system's own code.
Status makeFolder(int dir, const std::string& name, const std::string& text) {
  if (::mkdirat(dir, name.c_str(), 0755) == 0 || errno == EEXIST) return {};
  int code = errno;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return {};
  return writeError(code, "mkdir " + text + ": " + std::strerror(code));
}

Result<Folder> openRoot(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    std::error_code made;
    std::filesystem::create_directories(root, made);
    // A full or locked disk is told by the creation, not by the open that follows it.
    if (made) return writeError(made.value(), "mkdir " + root + ": " + made.message());
    fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return pathError(root, errno);
  return Folder(fd);
}

// Descends from the root through `names`, creating missing folders when asked. A link
// or anything else that is not a folder on the way fails the walk.
Result<Folder> openFolder(const std::string& root, std::span<const std::string> names, Create create) {
  auto opened = openRoot(root);
  if (opened.failed()) return opened.error();
  Folder dir = std::move(opened.value());
  std::string walked = root;
  for (const std::string& name : names) {
    walked += "/" + name;
    if (create == Create::Missing) {
      if (Status made = makeFolder(dir.fd(), name, walked); made.failed()) return made.error();
    }
    int next = ::openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && isLink(dir.fd(), name)) {
      return Error{"no se escribe a través del enlace simbólico " + walked};
    }
    if (next < 0) return pathError(walked, errno);
    dir = Folder(next);
  }
  return dir;
}

// The folder that holds the last name of `relative` (created when missing), and that name.
struct Place {
  Folder dir;
  std::string name;
  std::string path;  // root and relative, for error texts
};

Result<Place> openPlace(const std::string& root, const std::string& relative, Create create) {
  auto split = splitRelative(relative);
  if (split.failed()) return split.error();
  const std::vector<std::string>& names = split.value();
  if (names.empty()) return Error{"ruta no válida: " + relative};
  auto dir = openFolder(root, std::span(names).first(names.size() - 1), create);
  if (dir.failed()) return dir.error();
  std::string path = root;
  for (const std::string& name : names) path += "/" + name;
  return Place{std::move(dir.value()), names.back(), path};
}

// Removes a file or link of that name so the caller can create a fresh one; a folder
// stays and the creation that follows reports it.
void removeNonFolder(const Place& place) { ::unlinkat(place.dir.fd(), place.name.c_str(), 0); }

}  // namespace

char pathSeparator() { return '/'; }
bool isPathSeparator(char c) { return c == '/'; }

Status makeFoldersBelow(const std::string& root, const std::string& relative) {
  auto names = splitRelative(relative);
  if (names.failed()) return names.error();
  return openFolder(root, names.value(), Create::Missing).status();
}

Result<WritableFile> replaceFileBelow(const std::string& root, const std::string& relative, int permissions) {
  auto place = openPlace(root, relative, Create::Missing);
  if (place.failed()) return place.error();
  Place& p = place.value();
  removeNonFolder(p);
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(p.dir.fd(), p.name.c_str(), flags, permissions);
  if (fd < 0) return writeError(errno, "open " + p.path + ": " + std::strerror(errno));
  return WritableFile(fd);
}

Status createSymlinkBelow(const std::string& root, const std::string& relative, const std::string& target) {
  auto place = openPlace(root, relative, Create::Missing);
  if (place.failed()) return place.error();
  Place& p = place.value();
  removeNonFolder(p);
  if (::symlinkat(target.c_str(), p.dir.fd(), p.name.c_str()) != 0) return pathError(p.path, errno);
  return {};
}

Status createHardLinkBelow(const std::string& root, const std::string& relative, const std::string& existing) {
  auto from = openPlace(root, existing, Create::Never);
  if (from.failed()) return from.error();
  auto to = openPlace(root, relative, Create::Missing);
  if (to.failed()) return to.error();
  Place& src = from.value();
  Place& dst = to.value();
  if (src.path == dst.path) return {};  // removing the name first would lose the file
  removeNonFolder(dst);
  // Flags 0: a link named as the source is linked itself, never followed.
  if (::linkat(src.dir.fd(), src.name.c_str(), dst.dir.fd(), dst.name.c_str(), 0) != 0) {
    return Error{"link " + src.path + " " + dst.path + ": " + std::strerror(errno)};
  }
  return {};
}

}  // namespace ombrix::platform
