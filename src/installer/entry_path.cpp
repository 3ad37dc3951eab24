/*
 * Decides where an archive entry lands using string work alone, without consulting the disk.
 * cleanPath reduces a path to one canonical spelling, and that lets relativeBelow test containment
 * by comparing prefixes. containedPath joins and cleans first, then judges the names that remain,
 * so a name cancelled by ".." is not checked. linkStaysInside turns a link's target into a path
 * below the destination and hands it to containedPath, so links and entries obey the same rules.
 */
#include "installer/entry_path.h"

#include <cctype>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"

namespace ombrix {
namespace {

// "C:" at the start of a path where drive letters exist (the platform separates with "\").
size_t volumeLength(std::string_view path) {
  bool drives = platform::pathSeparator() == '\\';
  // isalpha is undefined for negative values, which a plain char may hold for non-ASCII bytes.
  bool letter = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0]));
  return drives && letter && path[1] == ':' ? 2 : 0;
}

bool startsWithUp(std::string_view cleaned) {
  // The separator check keeps ordinary names such as "..data" from counting as a climb.
  return cleaned == ".." ||
         (cleaned.size() > 2 && cleaned.substr(0, 2) == ".." && platform::isPathSeparator(cleaned[2]));
}

// Windows opens these devices whatever the extension, and ignores blanks before it.
bool isDeviceName(std::string_view name) {
  static const char* const devices[] = {
      "CON",         "PRN",         "AUX",         "NUL",         "CONIN$", "CONOUT$",     "COM0",
      "COM1",        "COM2",        "COM3",        "COM4",        "COM5",   "COM6",        "COM7",
      "COM8",        "COM9",        "LPT0",        "LPT1",        "LPT2",   "LPT3",        "LPT4",
      "LPT5",        "LPT6",        "LPT7",        "LPT8",        "LPT9",   "COM\xC2\xB9", "COM\xC2\xB2",
      "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3",  // ¹ ² ³
  };
  // Cutting at the first dot, then trimming blanks, turns "nul .tar.gz" into "nul".
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const char* device : devices) {
    if (text::equalFoldASCII(stem, device)) return true;
  }
  return false;
}

bool specialOnWindows(std::string_view name) {
  // `name` must not be empty, because back() is undefined on an empty view.
  return isDeviceName(name) || name.back() == '.' || name.back() == ' ' || name.find(':') != std::string_view::npos;
}

// `target` relative to `base`, both cleaned; nullopt unless it lies strictly below.
std::optional<std::string> relativeBelow(const std::string& base, const std::string& target) {
  if (base == ".") {
    // Every path is below the current folder unless it climbs out of it or is it.
    if (target == "." || startsWithUp(target)) return std::nullopt;
    return target;
  }
  std::string prefix = base;
  // With the separator added, "/opt/app" does not match "/opt/app2/x". A root already ends in one.
  if (!platform::isPathSeparator(prefix.back())) prefix += platform::pathSeparator();
  if (target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  return target.substr(prefix.size());
}

}  // namespace

std::string cleanPath(std::string_view path) {
  size_t vol = volumeLength(path);
  std::string out(path.substr(0, vol));
  // Rootedness is judged after the drive, so "C:\x" is rooted and "C:x" is not.
  path.remove_prefix(vol);
  bool rooted = !path.empty() && platform::isPathSeparator(path.front());
  std::vector<std::string_view> kept;
  for (std::string_view name : platform::pathNames(path)) {
    if (name == ".") continue;
    if (name != "..") {
      kept.push_back(name);
    } else if (!kept.empty() && kept.back() != "..") {
      // In "a/../../x" the first ".." removes "a"; the second finds nothing to remove and is kept,
      // giving "../x".
      kept.pop_back();
    } else if (!rooted) {
      kept.push_back(name);
    }
  }
  if (rooted) out += platform::pathSeparator();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += platform::pathSeparator();
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::optional<std::string> containedPath(const std::string& dest, std::string_view name) {
  std::string base = cleanPath(dest);
  // The added separator makes an absolute `name` land below `base`.
  auto relative = relativeBelow(base, cleanPath(base + platform::pathSeparator() + std::string(name)));
  if (!relative) return std::nullopt;
  // Only the names below the destination are judged: the destination is trusted as given.
  for (std::string_view part : platform::pathNames(*relative)) {
    if (specialOnWindows(part)) return std::nullopt;
  }
  return relative;
}

bool linkStaysInside(const std::string& dest, const std::string& linkPath, std::string_view target) {
  if (target.empty() || platform::isPathSeparator(target.front()) || volumeLength(target) > 0) {
    return false;
  }
  // A "." does not end the leading run, so "./../x" passes this loop.
  bool pastUps = false;
  for (std::string_view name : platform::pathNames(target)) {
    if (name == ".." && pastUps) return false;
    if (name != ".." && name != ".") pastUps = true;
  }
  // A target is read from the link's own folder: for "lib/a.so", "../b.so" gives "b.so", while
  // "../../b.so" leaves the destination.
  std::string folder = cleanPath(linkPath + platform::pathSeparator() + "..");
  return containedPath(dest, folder + platform::pathSeparator() + std::string(target)).has_value();
}

}  // namespace ombrix
