#include "net/connection_table.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ombrix::net {
namespace {

using namespace std::chrono_literals;
using Phase = ConnectionPhase;

TEST(ConnectionTable, AFullTableCutsIdleBeforeSlowClientsOldestFirstAndNeverAWorkingOne) {
  struct Case {
    const char* what;
    std::vector<Phase> open;  // connection k (socket k + 1) entered this phase k seconds in
    long cut;                 // the socket cut for newcomer 100; 0: the newcomer is refused
  };
  const Case cases[] = {
      {"the oldest idle", {Phase::idle, Phase::idle, Phase::idle}, 1},
      {"idle before an older slow client", {Phase::hearing, Phase::working, Phase::idle}, 3},
      {"the oldest slow client when none is idle", {Phase::working, Phase::hearing, Phase::hearing}, 2},
      {"none when every one is being answered", {Phase::working, Phase::working, Phase::working}, 0},
  };
  for (const auto& c : cases) {
    std::vector<ConnectionTable::Socket> cuts;
    ConnectionTable table(c.open.size(), [&](ConnectionTable::Socket s) { cuts.push_back(s); });
    auto start = ConnectionTable::Clock::now();
    for (size_t k = 0; k < c.open.size(); ++k) {
      auto s = static_cast<ConnectionTable::Socket>(k + 1);
      ASSERT_TRUE(table.admit(s, start));
      table.setPhase(s, c.open[k], start + std::chrono::seconds(k));
    }
    bool admitted = table.admit(100, start + 1min);
    EXPECT_EQ(admitted, c.cut != 0) << c.what;
    EXPECT_EQ(cuts, c.cut ? std::vector<ConnectionTable::Socket>{c.cut} : std::vector<ConnectionTable::Socket>{})
        << c.what;
  }
}

TEST(ConnectionTable, CutConnectionsMakeRoomButStillCountUntilRemoved) {
  std::vector<ConnectionTable::Socket> cuts;
  ConnectionTable table(2, [&](ConnectionTable::Socket s) { cuts.push_back(s); });
  auto now = ConnectionTable::Clock::now();
  ASSERT_TRUE(table.admit(1, now));
  ASSERT_TRUE(table.admit(2, now));
  ASSERT_TRUE(table.admit(3, now));  // cuts 1
  ASSERT_TRUE(table.admit(4, now));  // cuts 2
  EXPECT_EQ(cuts, (std::vector<ConnectionTable::Socket>{1, 2}));
  // Two cut connections still hold their descriptors: no more room until they go, and a
  // newcomer waits for that only so long.
  EXPECT_FALSE(table.admit(5, now));
  // One that closes while the newcomer waits lets it in.
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    table.remove(1);
  });
  EXPECT_TRUE(table.admit(5, now));  // cuts 3
  closer.join();
  table.remove(2);
  EXPECT_EQ(table.size(), 3u);
  table.cutAll();
  EXPECT_EQ(cuts, (std::vector<ConnectionTable::Socket>{1, 2, 3, 4, 5}));
}

// A connection accepted just before the server closed may reach the table only after it:
// entered then, nothing would ever cut it, and a reply its client does not read would
// hold the closing server for the whole reply limit.
TEST(ConnectionTable, AClosedTableAdmitsNoOneNotEvenANewcomerAlreadyWaitingForRoom) {
  std::vector<ConnectionTable::Socket> cuts;
  ConnectionTable table(1, [&](ConnectionTable::Socket s) { cuts.push_back(s); });
  auto now = ConnectionTable::Clock::now();
  ASSERT_TRUE(table.admit(1, now));
  ASSERT_TRUE(table.admit(2, now));  // cuts 1, which still holds its descriptor
  bool waiterAdmitted = true;
  auto waited = ConnectionTable::Clock::duration{};
  std::thread waiter([&] {
    auto asked = ConnectionTable::Clock::now();
    waiterAdmitted = table.admit(3, now);  // waits for 1 to go
    waited = ConnectionTable::Clock::now() - asked;
  });
  std::this_thread::sleep_for(50ms);
  table.cutAll();
  waiter.join();
  EXPECT_FALSE(waiterAdmitted);
  EXPECT_LT(waited, ConnectionTable::closingWait);  // let go at the close, not at the wait's end
  EXPECT_FALSE(table.admit(4, now));
  table.remove(1);
  table.remove(2);
  EXPECT_FALSE(table.admit(5, now));
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(cuts, (std::vector<ConnectionTable::Socket>{1, 2}));
}

}  // namespace
}  // namespace ombrix::net
