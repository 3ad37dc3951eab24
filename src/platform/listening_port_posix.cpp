// Who listens on a loopback port, from Linux's /proc: the kernel's tables of TCP sockets
// give the listening sockets' inodes, and the child's open descriptors show which of
// them it holds. Only the child's own descriptors are read, never other processes'.
#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace ombrix::platform {
namespace {

constexpr const char* listenState = "0A";  // TCP_LISTEN as the tables print it

std::uint32_t hexWord(const std::string& text) {
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// The kernel prints each 32-bit word of an address as the number it holds in memory, so
// ntohl turns it back into network order whatever this machine's byte order is.
bool takesLoopbackV4(const std::string& hex) {
  std::uint32_t addr = ntohl(hexWord(hex));
  return addr == INADDR_LOOPBACK || addr == INADDR_ANY;
}

// "::", or "::ffff:127.0.0.1" / "::ffff:0.0.0.0" (a v6 socket bound to a v4 address).
bool takesLoopbackV6(const std::string& hex) {
  if (hex.size() != 32) return false;
  std::array<std::uint32_t, 4> w{};
  for (size_t i = 0; i < 4; ++i) w[i] = ntohl(hexWord(hex.substr(i * 8, 8)));
  if (w[0] != 0 || w[1] != 0) return false;
  if (w[2] == 0 && w[3] == 0) return true;
  return w[2] == 0xffff && (w[3] == INADDR_LOOPBACK || w[3] == INADDR_ANY);
}

// Adds the inodes of the listeners on `port` that take 127.0.0.1's connections. A table
// that is missing is fine only for IPv6, which a kernel may be built without.
Status collectListeners(const char* table, bool v6, std::uint16_t port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  if (!in) {
    if (v6) return {};
    return Error{std::string(table) + ": " + std::strerror(errno)};
  }
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    size_t colon = local.find(':');
    if (state != listenState || colon == std::string::npos) continue;
    if (hexWord(local.substr(colon + 1)) != port) continue;
    std::string addr = local.substr(0, colon);
    if (v6 ? takesLoopbackV6(addr) : takesLoopbackV4(addr)) inodes.insert(inode);
  }
  return {};
}

// The socket inodes among the process's open descriptors; none when it cannot be read
// (the process has ended).
std::set<std::string> socketsOf(long pid) {
  std::set<std::string> inodes;
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return inodes;
  while (dirent* entry = readdir(dir)) {
    char target[64];
    std::string link = folder + "/" + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string text(target, static_cast<size_t>(n));
    const std::string prefix = "socket:[";
    if (text.rfind(prefix, 0) == 0 && text.back() == ']') {
      inodes.insert(text.substr(prefix.size(), text.size() - prefix.size() - 1));
    }
  }
  closedir(dir);
  return inodes;
}

}  // namespace

Result<PortUse> loopbackPortUse(std::uint16_t port, const Child& child) {
  std::set<std::string> listeners;
  if (Status s = collectListeners("/proc/net/tcp", false, port, listeners); s.failed()) return s.error();
  if (Status s = collectListeners("/proc/net/tcp6", true, port, listeners); s.failed()) return s.error();
  if (listeners.empty()) return PortUse::free;
  if (!child) return PortUse::other;
  std::set<std::string> own = socketsOf(childId(child));
  // Read before asking whether the child lives: while it is unreaped its id is its own,
  // so the descriptors read were the child's.
  if (childEnded(child)) return PortUse::other;
  for (const auto& inode : listeners) {
    if (!own.count(inode)) return PortUse::other;
  }
  return PortUse::child;
}

}  // namespace ombrix::platform
