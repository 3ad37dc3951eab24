#include "net/connection_table.h"

#include <utility>

namespace ombrix::net {

ConnectionTable::ConnectionTable(size_t cap, Cut cut) : cap_(cap), cut_(std::move(cut)) {}

bool ConnectionTable::admit(Socket s, Clock::time_point now) {
  MutexLock lock(mu_);
  // Cut connections keep their descriptors until their threads close them; past twice
  // the cap the descriptors, not the connections, would run out. Those threads end within
  // moments, so a burst of newcomers waits for them rather than being turned away.
  auto until = Clock::now() + closingWait;
  while (!closed_ && entries_.size() >= 2 * cap_) {
    if (removed_.wait_until(mu_, until) == std::cv_status::timeout && entries_.size() >= 2 * cap_) return false;
  }
  if (closed_) return false;
  if (live_ >= cap_ && !cutOne(s)) return false;
  entries_[s] = Entry{ConnectionPhase::idle, now, false};
  ++live_;
  return true;
}

bool ConnectionTable::cutOne(Socket spare) {
  auto rank = [](const Entry& e) { return e.phase == ConnectionPhase::idle ? 0 : 1; };
  auto best = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& e = it->second;
    if (it->first == spare || e.cut || e.phase == ConnectionPhase::working) continue;
    if (best == entries_.end() || rank(e) < rank(best->second) ||
        (rank(e) == rank(best->second) && e.since < best->second.since)) {
      best = it;
    }
  }
  if (best == entries_.end()) return false;
  best->second.cut = true;
  --live_;
  cut_(best->first);
  return true;
}

void ConnectionTable::setPhase(Socket s, ConnectionPhase phase, Clock::time_point now) {
  MutexLock lock(mu_);
  auto it = entries_.find(s);
  if (it == entries_.end()) return;
  it->second.phase = phase;
  it->second.since = now;
}

void ConnectionTable::remove(Socket s) {
  MutexLock lock(mu_);
  auto it = entries_.find(s);
  if (it == entries_.end()) return;
  if (!it->second.cut) --live_;
  entries_.erase(it);
  removed_.notify_all();
}

bool ConnectionTable::isCut(Socket s) const {
  MutexLock lock(mu_);
  auto it = entries_.find(s);
  return it != entries_.end() && it->second.cut;
}

void ConnectionTable::cutAll() {
  MutexLock lock(mu_);
  closed_ = true;
  removed_.notify_all();  // a newcomer waiting for room leaves at once
  for (auto& [sock, entry] : entries_) {
    if (entry.cut) continue;
    entry.cut = true;
    --live_;
    cut_(sock);
  }
}

size_t ConnectionTable::size() const {
  MutexLock lock(mu_);
  return entries_.size();
}

}  // namespace ombrix::net
