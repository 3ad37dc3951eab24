/*
 * Checks the text readableSize gives a byte count, from negative counts to the largest 64-bit
 * value.
 */
#include "common/byte_size.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

// Halves round up: 50'000 bytes are 0.05 MB and show as 0,1, while 49'999 show as 0,0.
TEST(ReadableSize, DecimalUnitsWithACommaAsThePanelWritesThem) {
  struct Case {
    std::int64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "0,0 MB"},
      {-5, "0,0 MB"},
      {49'999, "0,0 MB"},
      {50'000, "0,1 MB"},
      {4'500'000, "4,5 MB"},
      {9'949'999, "9,9 MB"},
      {9'950'000, "10 MB"},  // never "10,0 MB" beside "10 MB"
      {21'600'000, "22 MB"},
      {46'400'000, "46 MB"},
      {999'499'999, "999 MB"},
      {999'500'000, "1,0 GB"},  // never "1000 MB"
      {1'117'320'736, "1,1 GB"},
      {1'150'000'000, "1,2 GB"},
      {9'223'372'036'854'775'807, "9223372036,9 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(readableSize(c.bytes), c.shown) << c.bytes;
}

}  // namespace
}  // namespace ombrix
