#include "app/shell/secret_mask.h"

#include <gtest/gtest.h>

namespace kj {
namespace {

TEST(SecretMaskTest, LastFourAtMost) {
  EXPECT_EQ(MaskSecret("4111111111111111"), "************1111");
  EXPECT_EQ(MaskSecret("123456789"), "*****6789");
  EXPECT_EQ(MaskSecret("12345"), "*2345");
  EXPECT_EQ(MaskSecret("1234"), "****");  // never the whole secret
  EXPECT_EQ(MaskSecret("12"), "**");
  EXPECT_EQ(MaskSecret(""), "");
  EXPECT_EQ(MaskPassword("hunter2"), "********");
  EXPECT_EQ(MaskPassword(""), "********");
}

TEST(SecretMaskTest, ScrubMasksCardNumbersInFreeText) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"card 4111111111111111 ok", "card ************1111 ok"},
      {"<CardNumber>5500000000000004</CardNumber>", "<CardNumber>************0004</CardNumber>"},
      {"4111 1111 1111 1111", "**** **** **** 1111"},
      {"4111-1111-1111-1111 exp 1225", "****-****-****-1111 exp 1225"},
      {"4111111111111111 1225", "************1111 1225"},
      // Not card numbers: too short, or failing the check digit, stay as they are.
      {"TransID: 1234567890", "TransID: 1234567890"},
      {"4111111111111112", "4111111111111112"},
      {"amount 1,234.56", "amount 1,234.56"},
      // Two numbers in one run of groups; short groups before a number; a group longer than any
      // card number is never part of one.
      {"4111111111111111 5500000000000004", "************1111 ************0004"},
      {"41111111111111111111 4111111111111111", "41111111111111111111 ************1111"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ScrubCardNumbers(c.in), c.out) << c.in;
}

// A dump of digits with single blanks between them is one long run; the scrub must handle it in
// one pass (it used to try every pair of groups: some 10^11 steps for these two megabytes).
TEST(SecretMaskTest, LongDigitRichDumpIsScrubbedInOnePass) {
  // No span of sevens passes the Luhn check, so nothing of the run is masked.
  std::string dump;
  for (int i = 0; i < 1000000; ++i) dump += "7 ";
  dump += "7, card 4111 1111 1111 1111";
  const std::string scrubbed = ScrubCardNumbers(dump);
  ASSERT_EQ(scrubbed.size(), dump.size());
  EXPECT_EQ(scrubbed.substr(scrubbed.size() - 19), "**** **** **** 1111");
  EXPECT_EQ(scrubbed.substr(0, scrubbed.size() - 19), dump.substr(0, dump.size() - 19));
}

}  // namespace
}  // namespace kj
