#include "common/byte_size.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(ReadableSize, DecimalUnitsWithOneDecimalAfterAComma) {
  struct Case {
    std::int64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "0,0 MB"},
      {-5, "0,0 MB"},
      {49'999, "0,0 MB"},
      {50'000, "0,1 MB"},
      {21'600'000, "21,6 MB"},
      {21'649'999, "21,6 MB"},
      {21'650'000, "21,7 MB"},
      {999'949'999, "999,9 MB"},
      {999'950'000, "1,0 GB"},  // never "1000,0 MB"
      {1'117'320'736, "1,1 GB"},
      {1'150'000'000, "1,2 GB"},
      {9'223'372'036'854'775'807, "9223372036,9 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(readableSize(c.bytes), c.shown) << c.bytes;
}

}  // namespace
}  // namespace ombrix
