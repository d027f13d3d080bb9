// The command builders' bytes, two-pass sizing and refusals.
#include "commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using BuildFn = std::function<int32_t(WireDeskCommands*, std::uint8_t*, std::uint32_t*)>;

// Runs the command builders through their operations table and compares the exact bytes. The
// fixture makes a fresh builder for each test and frees it with Destroy(1). Run performs the two
// passes a real caller would, and the tests below use it for the byte table or call the builders
// directly for the refusals.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = wiredesk::NewCommands(); }
  void TearDown() override { c_->operations->Destroy(c_, 1); }

  Bytes Run(const BuildFn& build) {
    std::uint32_t size = 0;
    EXPECT_EQ(build(c_, nullptr, &size), 0);
    // The buffer is exactly as long as the first pass answered and is preset to EE, so a byte the
    // builder fails to write shows up in the comparison.
    Bytes out(size, 0xEE);
    std::uint32_t again = size;
    EXPECT_EQ(build(c_, out.data(), &again), 0);
    EXPECT_EQ(again, size);
    return out;
  }
  WireDeskCommands* c_ = nullptr;
};

TEST_F(CommandsTest, TemplatesWithTheirParameters) {
  const WireDeskCommandsOperations& o = *c_->operations;
  using namespace std::placeholders;
  // Builder 4 copies the units as they lie in memory, so the expected 01 02 03 04 05 06 holds on a
  // little-endian machine.
  const std::uint16_t data[3] = {0x0201, 0x0403, 0x0605};
  struct Case {
    const char* what;
    BuildFn build;
    Bytes expected;
  };
  // The odd arguments show how values are cut. 12 / 5 gives 02 in builder 5, 0x1A5 keeps only A5
  // in builder 7, and in builder 9 4500 / 100 = 45 is capped at 08 while 250 / 100 gives 02.
  // 0x10064 loses its upper half first, so 0x64 = 100 gives 01.
  const std::vector<Case> cases = {
      {"1", [&](auto* s, auto* b, auto* n) { return o.Build01(s, b, n); }, {0x1D, 0x28, 0x47, 0x02, 0x00, 0x51, 0x30}},
      {"2", [&](auto* s, auto* b, auto* n) { return o.Build02(s, b, n); }, {0x1D, 0x28, 0x47, 0x02, 0x00, 0x52, 0x30}},
      {"3", [&](auto* s, auto* b, auto* n) { return o.Build03(s, b, n); }, {0x1D, 0x28, 0x47, 0x02, 0x00, 0x55, 0x30}},
      {"4 with three units: count 07 00",
       [&](auto* s, auto* b, auto* n) { return o.Build04(s, b, n, data, 3); },
       {0x1D, 0x28, 0x7A, 0x07, 0x00, 0x2A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
      {"4 without data", [&](auto* s, auto* b, auto* n) { return o.Build04(s, b, n, nullptr, 0); },
       {0x1D, 0x28, 0x7A, 0x01, 0x00, 0x2A}},
      {"5 with 43: 43/5 is capped at 8", [&](auto* s, auto* b, auto* n) { return o.Build05(s, b, n, 43); },
       {0x1D, 0x28, 0x7A, 0x03, 0x00, 0x2D, 0x30, 0x08}},
      {"5 with 12", [&](auto* s, auto* b, auto* n) { return o.Build05(s, b, n, 12); },
       {0x1D, 0x28, 0x7A, 0x03, 0x00, 0x2D, 0x30, 0x02}},
      {"6", [&](auto* s, auto* b, auto* n) { return o.Build06(s, b, n, 77); }, {0x1D, 0x28, 0x7A, 0x02, 0x00, 0x2E, 0x30}},
      {"7 first 0, third odd", [&](auto* s, auto* b, auto* n) { return o.Build07(s, b, n, 0, 0x1A5, 1); },
       {0x1D, 0x28, 0x7A, 0x09, 0x00, 0x3F, 0x00, 0x00, 0x31, 0x07, 0xA5, 0x30, 0x00, 0x00}},
      {"7 keeps 30 and 03", [&](auto* s, auto* b, auto* n) { return o.Build07(s, b, n, 5, 2, 2); },
       {0x1D, 0x28, 0x7A, 0x09, 0x00, 0x3F, 0x00, 0x00, 0x30, 0x03, 0x02, 0x30, 0x00, 0x00}},
      {"8", [&](auto* s, auto* b, auto* n) { return o.Build08(s, b, n, 0x101, 0x02, 0x3FF); },
       {0x1D, 0x28, 0x7A, 0x04, 0x00, 0x48, 0x01, 0x02, 0xFF}},
      {"9 with 4500 as third: 8, not 45", [&](auto* s, auto* b, auto* n) { return o.Build09(s, b, n, 0x11, 0x22, 4500, 250); },
       {0x10, 0x14, 0x03, 0x22, 0x04, 0x11, 0x08, 0x02}},
      {"9 takes the low 16 bits before dividing", [&](auto* s, auto* b, auto* n) { return o.Build09(s, b, n, 1, 2, 0x10064, 0); },
       {0x10, 0x14, 0x03, 0x02, 0x04, 0x01, 0x01, 0x00}},
      {"10", [&](auto* s, auto* b, auto* n) { return o.Build10(s, b, n); },
       {0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}},
      {"11 with counter 20", [&](auto* s, auto* b, auto* n) { return o.Build11(s, b, n, 20); },
       {0x1D, 0x67, 0x32, 0x00, 0x14, 0x00}},
      {"12 with counter 0x0123", [&](auto* s, auto* b, auto* n) { return o.Build12(s, b, n, 0x123); },
       {0x1D, 0x67, 0x30, 0x00, 0x23, 0x01}},
      {"13", [&](auto* s, auto* b, auto* n) { return o.Build13(s, b, n, 0x101); }, {0x10, 0x14, 0x07, 0x01}},
      {"14", [&](auto* s, auto* b, auto* n) { return o.Build14(s, b, n, 0x41); }, {0x1D, 0x49, 0x41}},
      {"15 with 0x41 and 0x1234", [&](auto* s, auto* b, auto* n) { return o.Build15(s, b, n, 0x41, 0x1234); },
       {0x1B, 0x28, 0x73, 0x04, 0x00, 0x31, 0x41, 0x34, 0x12}},
      {"16", [&](auto* s, auto* b, auto* n) { return o.Build16(s, b, n); },
       {0x1D, 0x28, 0x48, 0x03, 0x00, 0x31, 0x30, 0x02}},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.build), c.expected) << "builder " << c.what;
}

TEST_F(CommandsTest, SmallBuffersAndNullSizes) {
  const WireDeskCommandsOperations& o = *c_->operations;
  Bytes buffer(8, 0xEE);
  std::uint32_t size = 5;  // the command needs 6
  // Five bytes are too few for six: the call still returns 0, corrects size to 6 and leaves the
  // buffer alone. A caller must compare the size and not rely on the return value.
  EXPECT_EQ(o.Build11(c_, buffer.data(), &size, 20), 0);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(buffer, Bytes(8, 0xEE));
  EXPECT_EQ(o.Build11(c_, buffer.data(), nullptr, 20), -1);
  EXPECT_EQ(o.Build16(c_, buffer.data(), nullptr), -1);
  EXPECT_EQ(buffer, Bytes(8, 0xEE));
  // Builder 4 answers -1 for a null size only: any count and a null data pointer are built.
  const std::uint16_t unit = 0;
  size = 0;
  // The null buffer makes this the sizing pass: 6 + 2 * 32768 = 65542 bytes. The size it answers
  // is then used for the buffer and the second pass.
  EXPECT_EQ(o.Build04(c_, nullptr, &size, &unit, 0x8000), 0);
  EXPECT_EQ(size, 6u + 2 * 0x8000);
  Bytes big(size, 0xEE);
  EXPECT_EQ(o.Build04(c_, big.data(), &size, nullptr, 0x8000), 0);
  EXPECT_EQ(big[3], 0x01);  // 2n + 1 = 0x10001 in the 16-bit count field
  EXPECT_EQ(big[4], 0x00);
  EXPECT_EQ(big[6], 0x00);  // no data: units of zero
  // The last byte shows that the zero fill reaches the end of the buffer and not just its first
  // unit.
  EXPECT_EQ(big.back(), 0x00);
  // A length beyond 32 bits never fits.
  size = UINT32_MAX;
  // The length is 6 + 2 * 0x80000000 = 4294967302, above UINT32_MAX. Worked out in 32 bits it
  // would wrap to 6 and seem to fit. The size passed claims far more than the eight bytes really
  // there, so the test depends on nothing being written.
  EXPECT_EQ(o.Build04(c_, buffer.data(), &size, &unit, 0x80000000u), 0);
  EXPECT_EQ(size, UINT32_MAX);
  EXPECT_EQ(buffer, Bytes(8, 0xEE));
  EXPECT_EQ(o.Build04(c_, buffer.data(), nullptr, &unit, 1), -1);
}

}  // namespace
