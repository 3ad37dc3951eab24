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
// nullopt when it does not lie strictly below it (../x, a/../../x, "", ".", "./").
// A name that starts with a separator is taken relative to `dest`.
std::optional<std::string> containedPath(const std::string& dest, std::string_view name);

// Whether a symbolic link at `linkPath` (relative to `dest`) may point at `target`: the
// target is relative, its ".." elements all come first, and it resolves strictly below
// `dest`. Links are never created inside links, so those leading ".." climb real folders
// and the text alone tells where the link leads; a ".." after a name could climb out of
// a folder reached through another link, so it is refused.
bool linkStaysInside(const std::string& dest, const std::string& linkPath, std::string_view target);

}  // namespace ombrix
