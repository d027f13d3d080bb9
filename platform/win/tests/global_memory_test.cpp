/*
 * Checks the life of a memory block named by an HGLOBAL: allocated zeroed, reached through
 * GlobalLock, read as text and freed, with 0 returned when allocation is refused.
 */
#include "platform/win/global_memory.h"

#include <gtest/gtest.h>

namespace platform::win {
namespace {

TEST(GlobalMemory, BlockIsZeroedSizedAndFreedOnce) {
  const HGLOBAL h = GlobalAlloc(GMEM_FIXED, 16);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(GlobalSize(h), 16u);
  for (std::uint8_t b : GlobalLock(h)) EXPECT_EQ(b, 0);
  EXPECT_EQ(GlobalFree(h), 0u);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_TRUE(GlobalLock(h).empty());
  EXPECT_EQ(GlobalFree(h), h);  // a second free names no block
}

TEST(GlobalMemory, TextNeedsItsNulInsideTheBlock) {
  const HGLOBAL text = GlobalAllocText("ENDORSED");
  EXPECT_EQ(GlobalReadText(text).value_or("?"), "ENDORSED");
  // Three bytes all set to 'A' leave no terminator, so the read must give no value instead of
  // running past the block.
  const HGLOBAL raw = GlobalAlloc(GMEM_FIXED, 3);
  for (std::uint8_t& b : GlobalLock(raw)) b = 'A';
  EXPECT_FALSE(GlobalReadText(raw).has_value());
  EXPECT_FALSE(GlobalReadText(0).has_value());
  GlobalFree(text);
  GlobalFree(raw);
}

// The shift asks for 1 TiB; size_t{1} keeps it from being done in int, which is too narrow.
TEST(GlobalMemory, RefusesAbsurdSizes) { EXPECT_EQ(GlobalAlloc(GMEM_FIXED, std::size_t{1} << 40), 0u); }

}  // namespace
}  // namespace platform::win
