#pragma once
// What the fake llama-server reports about its own process at start: how the engine
// launched it, as the operating system shows it.
#include <string>

namespace ombrix::fakes {

// Lines "NAME VALUE\n", first "pid N". Must run before the process opens anything, so
// what it lists as inherited is only what the launcher passed on.
//   POSIX:   pid, ppid, nice, cwd, stdin/stdout/stderr (where fds 0-2 lead), fds (open
//            descriptors above 2, none: empty).
//   Windows: pid, ppid, priority (the priority class), cwd.
std::string processFacts();

}  // namespace ombrix::fakes
