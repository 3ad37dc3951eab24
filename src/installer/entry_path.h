#pragma once
// Where an archive entry would land, decided from the text of the paths alone before
// anything touches the disk. Both "/" and the platform's own separator separate names.
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

// `path` cleaned lexically: runs of separators become one platform separator, "."
// elements go, ".." removes the element before it (above a root it is dropped, at the
// start of a relative path it stays), no trailing separator; "" becomes ".".
std::string cleanPath(std::string_view path);

// The entry `name` joined to `dest` and cleaned, as a path relative to the cleaned `dest`;
// nullopt when it does not lie strictly below it (../x, a/../../x, "", ".", "./"), or
// when one of its names is one that Windows would not store as written:
// - a device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 and COM/LPT with a
//   superscript 1-3), in any case, alone or with an extension ("nul.txt", "com1.tar.gz");
//   writing it would reach the device instead of a file;
// - a name ending in a dot or a blank ("a.", "x "): Windows drops them, so the name
//   would land on another entry's file;
// - a name holding a colon: an alternate data stream ("name:stream") or a drive ("C:x").
// The same names are refused on every system: the archives come from Windows builds, and
// one rule keeps what is unpacked the same everywhere.
// A name that starts with a separator is taken relative to `dest`.
std::optional<std::string> containedPath(const std::string& dest, std::string_view name);

// Whether a symbolic link at `linkPath` (relative to `dest`) may point at `target`: the
// target is relative, its ".." elements all come first, and it resolves strictly below
// `dest`. Links are never created inside links, so those leading ".." climb real folders
// and the text alone tells where the link leads; a ".." after a name could climb out of
// a folder reached through another link, so it is refused.
bool linkStaysInside(const std::string& dest, const std::string& linkPath, std::string_view target);

}  // namespace ombrix
