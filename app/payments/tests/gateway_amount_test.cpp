// The one reader of the amounts the gateway writes and the one writer of the amounts it is sent:
// the forms a reply or a list may hold, and every amount sent reading back as itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/payments/regional.h"

namespace kj::regional {
namespace {

TEST(GatewayAmountTest, ReadsEveryFormTheGatewayWritesAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> cents;
    bool inexact = false;
  };
  for (const Case& c : std::vector<Case>{
           {"151.00", 15100},
           {" 151.00", 15100},  // padded
           {"151.00 ", 15100},
           {"+151.00", 15100},  // signed
           {"-151.00", -15100},
           {"(151.00)", -15100},
           {"$151.00", 15100},
           {"$ +1,000.5 ", 100050},
           {"1,234.50", 123450},
           {"151", 15100},
           {"151.5", 15150},
           {".5", 50},
           {"151.000", 15100},  // zeros past the cents
           {"0.00", 0},
           {"151.005", std::nullopt, true},  // no whole number of cents
           {"", std::nullopt},
           {"  ", std::nullopt},
           {"+", std::nullopt},
           {".", std::nullopt},
           {"++151", std::nullopt},
           {"+-151", std::nullopt},
           {"151-", std::nullopt},
           {"1 51", std::nullopt},
           {"12,34", std::nullopt},  // not a thousands separator
           {"1,2345.00", std::nullopt},
           {"1e2", std::nullopt},
           {"0x10", std::nullopt},
           {"151.00.00", std::nullopt},
           {"1234567890123456", std::nullopt},  // beyond any amount the books hold
       }) {
    bool inexact = !c.inexact;
    EXPECT_EQ(GatewayCents(c.text, &inexact), c.cents) << '"' << c.text << '"';
    EXPECT_EQ(inexact, c.inexact) << '"' << c.text << '"';
  }
}

TEST(GatewayAmountTest, WritesCentsPlainlyAndReadsThemBack) {
  struct Case {
    std::int64_t cents;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0, "0.00"},
                                         {5, "0.05"},
                                         {15100, "151.00"},
                                         {123450, "1234.50"},
                                         {-50, "-0.50"},
                                         {100000000000, "1000000000.00"}}) {
    EXPECT_EQ(GatewayAmount(c.cents), c.text);
    EXPECT_EQ(GatewayCents(GatewayAmount(c.cents)), c.cents) << c.text;
  }
}

}  // namespace
}  // namespace kj::regional
