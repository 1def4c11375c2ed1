// tq_offset_in at the edges of a block, and for pointers of other objects.
#include <gtest/gtest.h>

#include <memory>

#include "core/byte_range.h"

namespace {

TEST(OffsetIn, TellsTheOffsetInsideTheBlockAndMinusOneElsewhere) {
  unsigned char block[64] = {};
  // A separate allocation, so its address lies outside the block whichever side of it the heap is
  // on.
  auto other = std::make_unique<unsigned char[]>(16);
  struct Case {
    const char *name;
    const unsigned char *p;
    const unsigned char *base;
    std::int64_t len;
    std::int64_t expected;
  };
  // Valid offsets run from 0 to len - 1, so 63 is inside a block of 64 and 64 is not. The case
  // before the block moves the base up by one instead of forming a pointer below the array.
  const Case cases[] = {
      {"the first byte", block, block, 64, 0},
      {"inside", block + 17, block, 64, 17},
      {"the last byte", block + 63, block, 64, 63},
      {"one past the end", block + 64, block, 64, -1},
      {"before the block", block, block + 1, 63, -1},
      {"an empty block", block, block, 0, -1},
      {"no block", block, nullptr, 64, -1},
      {"another object", other.get(), block, 64, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tq_offset_in(c.p, c.base, c.len), c.expected);
  }
}

}  // namespace
