/*
 * Checks the comparison of needed and free bytes on fixed numbers through roomFor, then through
 * ensureRoom on a real folder, whose free space is unknown beforehand.
 */
#include "installer/disk_room.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/test_support.h"

namespace ombrix {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(DiskRoom, FailsOnlyWhenTheNeedExceedsTheFreeBytesAndSaysBothInMegabytes) {
  struct Case {
    // Needed rounds up to a tenth and free rounds down, so 12 MiB + 1 needed reads 12,1. In the
    // 12,3 case, 3 * MiB / 10 drops 0.8 of a byte; without the + 1 it would read 12,2.
    std::uint64_t needed, freeBytes;
    const char* error;  // "" when it fits
  } cases[] = {
      {0, 0, ""},
      {200 * MiB, 200 * MiB, ""},
      {1, UINT64_MAX, ""},
      {200 * MiB, 12 * MiB + 3 * MiB / 10 + 1,
       "no hay espacio en el disco: hacen falta 200,0 MB y quedan 12,3 MB libres"},
      // Neither side is rounded towards the other, so the two never read the same.
      {12 * MiB + 1, 12 * MiB, "no hay espacio en el disco: hacen falta 12,1 MB y quedan 12,0 MB libres"},
      {MiB - 1, MiB - 2, "no hay espacio en el disco: hacen falta 1,0 MB y quedan 0,9 MB libres"},
      {1, 0, "no hay espacio en el disco: hacen falta 0,1 MB y quedan 0,0 MB libres"},
      {UINT64_MAX, 1126 * MiB, "no hay espacio en el disco: hacen falta 17592186044416,0 MB y quedan 1126,0 MB libres"},
  };
  for (const auto& c : cases) {
    Status s = roomFor(c.needed, c.freeBytes);
    EXPECT_EQ(s.failed() ? s.text() : "", c.error) << c.needed << " / " << c.freeBytes;
  }
}

TEST(DiskRoom, ComparesWithTheFreeBytesOfTheFoldersDisk) {
  testing::TempDir dir;
  EXPECT_TRUE(ensureRoom(dir.path(), 1).succeeded());
  Status s = ensureRoom(dir.path(), UINT64_MAX);
  ASSERT_TRUE(s.failed());
  // Only the start is compared, since the free amount that follows depends on the machine.
  EXPECT_EQ(s.text().rfind("no hay espacio en el disco: hacen falta 17592186044416,0 MB y quedan ", 0), 0u) << s.text();
}

}  // namespace
}  // namespace ombrix
