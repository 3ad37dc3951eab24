// Windows files below a root folder. Each folder on the way is checked for a reparse
// point (a symbolic link or junction) before it is entered, so a link planted by an
// earlier archive entry cannot redirect a later write outside the root.
#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_common.h"
#include "platform/windows_text.h"

namespace ombrix::platform {
namespace {

bool isReparsePoint(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Creates the folder unless something of that name is there already (a folder, or what
// the walk then refuses: a link or a file).
Status makeFolder(const std::wstring& path, const std::string& text) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
  return writeError(static_cast<long>(code), "mkdir " + text + ": " + windowsError(code).text);
}

// Walks from the root through `names`, creating missing folders when asked; returns the
// wide path reached. A reparse point or a non-folder on the way fails the walk.
Result<std::wstring> walkFolders(const std::string& root, const std::vector<std::string>& names, size_t count,
                                 bool create) {
  std::error_code missing;
  std::filesystem::create_directories(toPath(root), missing);
  std::wstring path = toPath(root).wstring();
  // Where the root could not be made, making it once more gives the system's own code
  // (a full or locked disk) rather than a missing path further on.
  if (missing) {
    if (Status made = makeFolder(path, root); made.failed()) return made.error();
  }
  std::string walked = root;
  for (size_t i = 0; i < count; ++i) {
    path += L"\\" + toPath(names[i]).wstring();
    walked += "\\" + names[i];
    if (create) {
      if (Status made = makeFolder(path, walked); made.failed()) return made.error();
    }
    if (isReparsePoint(path)) return Error{"no se escribe a través del enlace simbólico " + walked};
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return lastError(walked);
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return Error{walked + ": no es una carpeta"};
  }
  return path;
}

struct Place {
  std::wstring path;  // the full wide path of the last name
  std::string text;   // the same, for error texts
};

Result<Place> openPlace(const std::string& root, const std::string& relative, bool create) {
  auto split = splitRelative(relative);
  if (split.failed()) return split.error();
  const std::vector<std::string>& names = split.value();
  if (names.empty()) return Error{"ruta no válida: " + relative};
  auto dir = walkFolders(root, names, names.size() - 1, create);
  if (dir.failed()) return dir.error();
  std::string text = root;
  for (const std::string& name : names) text += "\\" + name;
  return Place{dir.value() + L"\\" + toPath(names.back()).wstring(), text};
}

// Removes a file or a file link of that name; a folder stays and the creation that
// follows reports it.
void removeNonFolder(const Place& place) {
  DWORD attrs = GetFileAttributesW(place.path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    RemoveDirectoryW(place.path.c_str());  // a folder link: removes the link only
  } else if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    SetFileAttributesW(place.path.c_str(), FILE_ATTRIBUTE_NORMAL);  // read-only files too
    DeleteFileW(place.path.c_str());
  }
}

std::wstring withBackslashes(const std::string& target) {
  std::wstring w = toPath(target).wstring();
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  return w;
}

}  // namespace

char pathSeparator() { return '\\'; }
bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

Status makeFoldersBelow(const std::string& root, const std::string& relative) {
  auto names = splitRelative(relative);
  if (names.failed()) return names.error();
  return walkFolders(root, names.value(), names.value().size(), true).status();
}

Result<WritableFile> replaceFileBelow(const std::string& root, const std::string& relative,
                                      int /*permissions: Windows files have none to set*/) {
  auto place = openPlace(root, relative, true);
  if (place.failed()) return place.error();
  removeNonFolder(place.value());
  HANDLE h = CreateFileW(place.value().path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return writeError(static_cast<long>(code), "open " + place.value().text + ": " + windowsError(code).text);
  }
  return WritableFile(reinterpret_cast<std::intptr_t>(h));
}

Status createSymlinkBelow(const std::string& root, const std::string& relative, const std::string& target) {
  auto place = openPlace(root, relative, true);
  if (place.failed()) return place.error();
  removeNonFolder(place.value());
  // Without developer mode or the privilege this fails, and the error says so.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!CreateSymbolicLinkW(place.value().path.c_str(), withBackslashes(target).c_str(), flags)) {
    return lastError(place.value().text);
  }
  return {};
}

Status createHardLinkBelow(const std::string& root, const std::string& relative, const std::string& existing) {
  auto from = openPlace(root, existing, false);
  if (from.failed()) return from.error();
  auto to = openPlace(root, relative, true);
  if (to.failed()) return to.error();
  if (_wcsicmp(from.value().path.c_str(), to.value().path.c_str()) == 0) return {};
  if (isReparsePoint(from.value().path)) {
    return Error{"no se enlaza a través del enlace simbólico " + from.value().text};
  }
  removeNonFolder(to.value());
  if (!CreateHardLinkW(to.value().path.c_str(), from.value().path.c_str(), nullptr)) {
    return lastError("link " + from.value().text + " " + to.value().text);
  }
  return {};
}

}  // namespace ombrix::platform
#endif  // _WIN32
