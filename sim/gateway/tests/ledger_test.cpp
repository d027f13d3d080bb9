#include "ledger.h"

#include <gtest/gtest.h>

namespace sim::gateway {
namespace {

TEST(LedgerParsingTest, UserDatesAsTheSyncFormTypesThem) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> stamp;
  } cases[] = {
      {"3/5/2026", 20260305000000},
      {"03/05/2026", 20260305000000},
      {"3/5/26", 20260305000000},
      {"12/31/2026 11:30 PM", 20261231233000},
      {"12/31/2026 12:05:09 AM", 20261231000509},
      {"1/2/2026 13:14:15", 20260102131415},
      {"2026-03-05", 20260305000000},
      {"2/29/2024", 20240229000000},
      {"2/29/2026", std::nullopt},  // not a leap year
      {"13/1/2026", std::nullopt},
      {"3/5/202", std::nullopt},
      {"3/5/2026 25:00", std::nullopt},
      {"3/5/2026 13:00 PM", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto t = ParseUserDate(c.text);
    ASSERT_EQ(t.has_value(), c.stamp.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(t->Stamp(), *c.stamp) << c.text;
    }
  }
}

TEST(LedgerParsingTest, QueryStampsAreFourteenDigitsOfARealTime) {
  EXPECT_EQ(ParseStamp("20260305000000")->Stamp(), 20260305000000);
  EXPECT_EQ(ParseStamp("20261231235959")->Stamp(), 20261231235959);
  for (const char* bad : {"2026030500000", "202603050000000", "20260230000000", "20260305240000",
                          "2026-03-05T00", ""}) {
    EXPECT_FALSE(ParseStamp(bad).has_value()) << bad;
  }
}

TEST(LedgerParsingTest, FormBodiesDecodeAndMapToRequestElements) {
  const Fields form = ParseForm(
      "username=merchant&password=p%26w%3D1&type=sale&ccnumber=4111111111111111&"
      "track_2=%3B4111111111111111%3D2812101%3F&company=A+B&empty=&novalue&SecCode=WEB&"
      "sec_code=WEB&software_token_kj=tok");
  EXPECT_EQ(Get(form, "password"), "p&w=1");
  EXPECT_EQ(Get(form, "company"), "A B");
  EXPECT_TRUE(Has(form, "novalue"));
  const Fields request = FormToRequest(form);
  EXPECT_EQ(Get(request, "GatewayUserName"), "merchant");
  EXPECT_EQ(Get(request, "TransactionType"), "sale");
  EXPECT_EQ(Get(request, "Track2"), ";4111111111111111=2812101?");
  EXPECT_EQ(Get(request, "SecCode"), "WEB");
  EXPECT_EQ(Get(request, "SoftwareToken"), "tok");
  EXPECT_FALSE(Has(request, "novalue"));
}

TEST(LedgerParsingTest, NumbersLeaveMasked) {
  EXPECT_EQ(Mask("4111111111111111"), "xxxxxxxxxxxx1111");
  EXPECT_EQ(Mask("123"), "123");
  EXPECT_EQ(Mask(""), "");
}

Fields Sale(const std::string& card, const std::string& amount) {
  return {{"TransactionType", "sale"}, {"GatewayUserName", "m"}, {"GatewayPassword", "p"},
          {"PaymentType", "creditcard"}, {"CCNumber", card},       {"CCExpDate", "1230"},
          {"Amount", amount}};
}

TEST(LedgerTest, SwipedTracksGiveTheCard) {
  Ledger ledger(100, 500);
  ledger.SetTime(CivilTime{2026, 12, 13, 9, 0, 0});
  const Fields track2 = {{"TransactionType", "sale"}, {"GatewayUserName", "m"},
                         {"PaymentType", "creditcard"}, {"MagData", ""},
                         {"Track2", ";4111111111111111=2812101?"}, {"Amount", "1.00"}};
  const Outcome a = ledger.Process(track2);
  ASSERT_EQ(a.status_code, "1") << a.status_msg;
  EXPECT_EQ(ledger.FindTransaction(a.trans_id)->cc_exp, "1228");
  const Fields track1 = {{"TransactionType", "sale"}, {"GatewayUserName", "m"},
                         {"Track1", "%B5555555555554444^DOE/JANE^2901101000?"}, {"Amount", "1"}};
  const Outcome b = ledger.Process(track1);
  ASSERT_EQ(b.status_code, "1") << b.status_msg;
  EXPECT_EQ(ledger.FindTransaction(b.trans_id)->cc_number, "5555555555554444");
  EXPECT_EQ(ledger.FindTransaction(b.trans_id)->cc_exp, "0129");
}

TEST(LedgerTest, SettlementAndReturnsAddActions) {
  Ledger ledger(100, 500);
  ledger.SetTime(CivilTime{2026, 12, 13, 9, 0, 0});
  const Outcome sale = ledger.Process(Sale("4111111111111111", "10.00"));
  Fields check = {{"TransactionType", "sale"}, {"GatewayUserName", "m"},
                  {"PaymentType", "check"},    {"CheckName", "Pat"},
                  {"CheckABA", "021000021"},   {"CheckAccount", "123456789"},
                  {"Amount", "20"}};
  const Outcome ach = ledger.Process(check);
  ASSERT_EQ(ach.status_code, "1") << ach.status_msg;
  Fields auth = Sale("4111111111111111", "5");
  auth[0].second = "auth";
  const Outcome held = ledger.Process(auth);

  const std::string batch = ledger.Settle("PB-77");
  EXPECT_EQ(ledger.FindTransaction(sale.trans_id)->actions.back().action_type, "settle");
  EXPECT_EQ(ledger.FindTransaction(sale.trans_id)->actions.back().batch_id, batch);
  EXPECT_EQ(ledger.FindTransaction(sale.trans_id)->actions.back().processor_batch_id, "PB-77");
  EXPECT_EQ(ledger.FindTransaction(sale.trans_id)->condition, "complete");
  // An authorisation is not settled.
  EXPECT_EQ(ledger.FindTransaction(held.trans_id)->actions.size(), 1u);
  EXPECT_NE(ledger.Settle(""), batch);

  EXPECT_TRUE(ledger.ReturnCheck(ach.trans_id));
  EXPECT_EQ(ledger.FindTransaction(ach.trans_id)->actions.back().action_type, "check_return");
  EXPECT_FALSE(ledger.ReturnCheck(sale.trans_id));
  EXPECT_FALSE(ledger.ReturnCheck("nope"));

  // A settled sale can no longer be voided.
  const Outcome v = ledger.Process({{"TransactionType", "void"}, {"GatewayUserName", "m"},
                                    {"TransactionID", sale.trans_id}});
  EXPECT_EQ(v.status_code, "3");
}

}  // namespace
}  // namespace sim::gateway
