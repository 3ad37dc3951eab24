// Windows files opened for reading: archives being unpacked and files being digested.
#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace ombrix::platform {
namespace {

HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Result<size_t> ReadableFile::read(char* data, size_t size) {
  DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(asHandle(handle_), data, want, &got, nullptr)) return lastError("");
  return static_cast<size_t>(got);
}

Result<std::int64_t> ReadableFile::seek(std::int64_t offset, From from) {
  DWORD method = from == From::Start ? FILE_BEGIN : from == From::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER pos{};
  if (!SetFilePointerEx(asHandle(handle_), distance, &pos, method)) return lastError("");
  return static_cast<std::int64_t>(pos.QuadPart);
}

void ReadableFile::close() {
  if (handle_ != -1) CloseHandle(asHandle(std::exchange(handle_, -1)));
}

Result<ReadableFile> openForRead(const std::string& path) {
  // Shared for reading and writing so a file being downloaded can still be digested.
  HANDLE h = CreateFileW(toPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
  return ReadableFile(reinterpret_cast<std::intptr_t>(h));
}

}  // namespace ombrix::platform
#endif  // _WIN32
