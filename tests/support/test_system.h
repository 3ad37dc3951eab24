#pragma once
// The operating system's side of the test support's environment, folders and loopback
// sockets. The *_posix.cpp and *_windows.cpp files implement it. Sockets are the
// platform layer's handles: read, write, wait and close them with its socket calls.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ombrix::testing {

// Sets the variable for this process, or unsets it for nullopt.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);

// The system's own text for a failure, as the engine reports it: strerror(posixError)
// on POSIX, the message of windowsCode on Windows.
std::string systemErrorText(int posixError, unsigned long windowsCode);

// A program that waits the seconds of its one argument (fractions allowed) and exits:
// POSIX's sleep, looked up along PATH; on Windows, which has none, the test-built sleeper.
std::string sleepProgram();

// Sets this process's soft limit of open descriptors, which the programs it starts
// inherit; returns the limit it replaced, or 0 where no such limit applies (Windows).
size_t setDescriptorLimit(size_t limit);

// True when the tests run under Wine rather than Windows (never on POSIX): a few checks
// of what only Windows does step aside there, saying so.
bool runningUnderWine();

// A fresh folder with a name no one else has, under the system's temporary folder.
std::string makeUniqueTempFolder();

// A socket listening on 127.0.0.1 on an ephemeral port (stored in `port`), kept out of
// child processes; -1 on failure.
std::intptr_t listenLoopback(int& port);
// A loopback connection whose receive buffer is set to `bytes` before it connects, so the
// window it offers stays small: a client that stops reading stalls the server's sends
// after a few kilobytes. -1 on failure.
std::intptr_t connectLoopbackWithReceiveBuffer(int port, int bytes);
// The next connection a listening socket has waiting, kept out of child processes; -1 on failure.
std::intptr_t acceptConnection(std::intptr_t listener);

}  // namespace ombrix::testing
