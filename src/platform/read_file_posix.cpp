// POSIX files opened for reading: archives being unpacked and files being digested.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace ombrix::platform {

// A short count is a normal result and 0 means end of file, so a caller that needs all the bytes
// must call again.
Result<size_t> ReadableFile::read(char* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), data, size);
    if (n >= 0) return static_cast<size_t>(n);
    // EINTR means a signal came before any byte was read, so retrying loses nothing.
    if (errno != EINTR) return Error{std::strerror(errno)};
  }
}

// The result counts from the file's start whatever the origin: seek(0, From::Current) reports the
// position without moving it.
Result<std::int64_t> ReadableFile::seek(std::int64_t offset, From from) {
  int whence = from == From::Start ? SEEK_SET : from == From::Current ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
  if (pos < 0) return Error{std::strerror(errno)};
  return static_cast<std::int64_t>(pos);
}

void ReadableFile::close() {
  // The handle becomes -1 before the descriptor is closed, so a repeated call does nothing.
  if (handle_ != -1) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

Result<ReadableFile> openForRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{"open " + path + ": " + std::strerror(errno)};
  return ReadableFile(fd);
}

}  // namespace ombrix::platform
