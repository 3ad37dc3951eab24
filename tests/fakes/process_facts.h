#pragma once
// What the fake llama-server reports about its own process at start: how the engine
// launched it, as the operating system shows it.
#include <string>
#include <vector>

namespace ombrix::fakes {

// Lines "NAME VALUE\n", first "pid N". Must run before the process opens anything, so
// what it lists as inherited is only what the launcher passed on.
//   POSIX:   pid, ppid, nice, cwd, stdin/stdout/stderr (where fds 0-2 lead), fds (open
//            descriptors above 2, none: empty).
//   Windows: pid, ppid, priority (the priority class), cwd, job (1 when the process is
//            in a job object), console_window (1 when its console has a window),
//            console_host (1 when a conhost.exe serves its console), show (the window
//            state the launcher asked for, "default" when none), stdin/stdout/stderr
//            ("null" for the null device, "console", "none", else "other NAME"), and
//            when FAKE_LLAMA_HANDLE_PROBE holds a handle value, handle_probe: "written"
//            when a line could be written through that handle (it was inherited),
//            "closed" otherwise.
std::string processFacts();

// The arguments after the program name as the process received them, in UTF-8. Windows
// reads them from the wide command line: the C runtime's argv would pass them through
// the ANSI code page and lose what it cannot represent.
std::vector<std::string> commandArguments(int argc, char** argv);

}  // namespace ombrix::fakes
