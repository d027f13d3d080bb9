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
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ScrubCardNumbers(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kj
