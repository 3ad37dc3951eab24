// Who listens on a loopback port, from the system's tables of TCP listeners with the id
// of the process that owns each (IPv4 and IPv6; a dual-stack socket is in the IPv6 one).
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace ombrix::platform {
namespace {

// One table of listeners; it can grow between asking its size and reading it, so the
// size asked for is retried a few times.
Result<std::vector<unsigned char>> listenerTable(ULONG family) {
  std::vector<unsigned char> buffer(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return buffer;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return windowsError(rc);
    buffer.resize(static_cast<size_t>(size) + 1024);
  }
  return windowsError(ERROR_INSUFFICIENT_BUFFER);
}

std::uint16_t portOf(DWORD field) { return ntohs(static_cast<u_short>(field & 0xffff)); }

bool takesLoopbackV4(DWORD networkOrder) {
  ULONG addr = ntohl(networkOrder);
  return addr == INADDR_LOOPBACK || addr == INADDR_ANY;
}

// "::", or "::ffff:127.0.0.1" / "::ffff:0.0.0.0".
bool takesLoopbackV6(const UCHAR (&a)[16]) {
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const unsigned char zero[16] = {};
  if (std::memcmp(a, zero, 16) == 0) return true;
  if (std::memcmp(a, mapped, 12) != 0) return false;
  bool any = a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 0;
  bool loopback = a[12] == 127 && a[13] == 0 && a[14] == 0 && a[15] == 1;
  return any || loopback;
}

// The matching listeners: all of them, those owned by the child, and those whose owner the
// system could not tell. Windows always names the owner of a listening socket; Wine gives
// 0 (the idle process's id, which owns none).
struct Tally {
  int found = 0;
  int own = 0;
  int unknown = 0;
  void count(DWORD owner, DWORD pid) {
    ++found;
    if (owner == 0) ++unknown;
    else if (pid != 0 && owner == pid) ++own;
  }
};

void tallyV4(const MIB_TCPTABLE_OWNER_PID* table, std::uint16_t port, DWORD pid, Tally& tally) {
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (row.dwState != MIB_TCP_STATE_LISTEN || portOf(row.dwLocalPort) != port) continue;
    if (!takesLoopbackV4(row.dwLocalAddr)) continue;
    tally.count(row.dwOwningPid, pid);
  }
}

void tallyV6(const MIB_TCP6TABLE_OWNER_PID* table, std::uint16_t port, DWORD pid, Tally& tally) {
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    if (row.dwState != MIB_TCP_STATE_LISTEN || portOf(row.dwLocalPort) != port) continue;
    if (!takesLoopbackV6(row.ucLocalAddr)) continue;
    tally.count(row.dwOwningPid, pid);
  }
}

}  // namespace

Result<PortUse> loopbackPortUse(std::uint16_t port, const Child& child) {
  auto v4 = listenerTable(AF_INET);
  if (v4.failed()) return v4.error();
  // The child's handle is held while `child` lives, so its id cannot pass to another process.
  DWORD pid = child && !childEnded(child) ? static_cast<DWORD>(childId(child)) : 0;
  Tally tally;
  tallyV4(reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.value().data()), port, pid, tally);
  // A system without IPv6 has no such table; that is no failure.
  if (auto v6 = listenerTable(AF_INET6); v6.succeeded()) {
    tallyV6(reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.value().data()), port, pid, tally);
  }
  if (tally.found == 0) return PortUse::free;
  // A listener of unknown owner is taken for the live child's only when the child is asked
  // about: a port held before any launch still counts as another program's.
  return pid != 0 && tally.own + tally.unknown == tally.found ? PortUse::child : PortUse::other;
}

}  // namespace ombrix::platform

#endif  // _WIN32
