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
                         {"PaymentType", "creditcard"}, {"Track1", "%B5555555555554444^DOE/JANE^2901101000?"}, {"Amount", "1"}};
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


Fields With(Fields f, const std::string& name, const std::string& value) {
  for (auto& [n, v] : f) {
    if (n == name) {
      v = value;
      return f;
    }
  }
  f.emplace_back(name, value);
  return f;
}

Fields Typed(const std::string& type, const std::string& amount) {
  return With(Sale("4111111111111111", amount), "TransactionType", type);
}

// What the gateway refuses outright (STATUS_CODE 3) rather than declines.
TEST(LedgerRulesTest, AmountsAndVocabularies) {
  Ledger ledger(100, 500);
  ledger.SetTime(CivilTime{2026, 12, 13, 9, 0, 0});
  Rules rules;
  rules.max_amount = "500.00";
  ledger.SetRules(rules);
  const Fields velt_add = {{"GatewayUserName", "m"}, {"PaymentType", "creditcard"},
                           {"VELT_Action", "add_velt"}, {"CCNumber", "4111111111111111"},
                           {"CCExpDate", "1230"}};
  const struct {
    const char* name;
    Fields request;
    const char* status;
  } cases[] = {
      {"sale of nothing", Typed("sale", "0.00"), "3"},
      {"sale of 0", Typed("sale", "0"), "3"},
      {"credit of nothing", Typed("credit", "0.00"), "3"},
      {"authorisation of nothing", Typed("auth", "0.00"), "1"},
      {"validation", Typed("validate", "0.00"), "1"},
      {"validation without amount", Typed("validate", ""), "1"},
      {"validation of an amount", Typed("validate", "1.00"), "3"},
      {"at the limit", Typed("sale", "500.00"), "1"},
      {"over the limit", Typed("sale", "500.01"), "3"},
      {"offline without its code", Typed("offline", "5.00"), "3"},
      {"offline", With(Typed("offline", "5.00"), "AuthorizationCode", "OFF123"), "1"},
      {"capitalised Velt names", velt_add, "1"},
      {"both Velt spellings", With(velt_add, "Velt_Action", "add_velt"), "3"},
      {"Velt and Customer_Vault", With(velt_add, "Customer_Vault_ID", "500"), "3"},
      {"Customer_Vault with a Velt id", With(Typed("sale", "1.00"), "Velt_ID", "1"),
       "3"},
  };
  for (const auto& c : cases) {
    Fields request = c.request;
    if (std::string(c.name) == "Customer_Vault with a Velt id") {
      request.emplace_back("Customer_Vault_Action", "add_customer");
    }
    const Outcome o = ledger.Process(request);
    EXPECT_EQ(o.status_code, c.status) << c.name << ": " << o.status_msg;
  }
  const Outcome offline = ledger.Process(With(Typed("offline", "6.00"), "AuthorizationCode", "X9"));
  EXPECT_EQ(ledger.FindTransaction(offline.trans_id)->authorization_code, "X9");
  const Outcome velt = ledger.Process(velt_add);
  EXPECT_TRUE(velt.velt_vocabulary);
  EXPECT_TRUE(ledger.FindStoredRecord(velt.vault_id).has_value());
}

TEST(LedgerRulesTest, SameOrderWithinTheWindowIsADuplicate) {
  Ledger ledger(100, 500);
  Rules rules;
  rules.duplicate_window_seconds = 60;
  rules.decline_amounts = {"13.13"};
  ledger.SetRules(rules);
  ledger.SetTime(CivilTime{2026, 12, 31, 23, 59, 30});
  const Fields order = With(Sale("4111111111111111", "10.00"), "OrderID", "INV-1");
  const Outcome first = ledger.Process(order);
  ASSERT_EQ(first.status_code, "1");
  const Outcome again = ledger.Process(order);
  EXPECT_EQ(again.status_code, "3");
  EXPECT_EQ(again.status_msg, "Duplicate transaction REFID:" + first.trans_id);
  EXPECT_EQ(ledger.Process(With(order, "Amount", "10.01")).status_code, "1");
  EXPECT_EQ(ledger.Process(With(order, "TransactionType", "auth")).status_code, "1");
  EXPECT_EQ(ledger.Process(With(order, "OrderID", "INV-2")).status_code, "1");
  // A declined order may be sent again at once.
  const Fields declined = With(With(order, "OrderID", "INV-3"), "Amount", "13.13");
  EXPECT_EQ(ledger.Process(declined).status_code, "2");
  EXPECT_EQ(ledger.Process(declined).status_code, "2");
  // Sixty seconds later (across the year's end) it is a new order.
  ledger.SetTime(CivilTime{2027, 1, 1, 0, 0, 30});
  EXPECT_EQ(ledger.Process(order).status_code, "3");
  ledger.SetTime(CivilTime{2027, 1, 1, 0, 0, 31});
  EXPECT_EQ(ledger.Process(order).status_code, "1");
}

// The same payment again without an order id to tell it apart is a duplicate within the
// window: the card (or bank account), the amount and the time decide; 0 turns the check off.
TEST(LedgerRulesTest, SamePaymentWithinTheWindowIsADuplicateWithoutAnOrderId) {
  Ledger ledger(100, 500);
  Rules rules;
  rules.duplicate_window_seconds = 60;
  ledger.SetRules(rules);
  ledger.SetTime(CivilTime{2026, 6, 1, 12, 0, 0});
  const Fields sale = Sale("4111111111111111", "25.00");
  const Outcome first = ledger.Process(sale);
  ASSERT_EQ(first.status_code, "1") << first.status_msg;
  const Outcome again = ledger.Process(sale);
  EXPECT_EQ(again.status_code, "3");
  EXPECT_EQ(again.status_msg, "Duplicate transaction REFID:" + first.trans_id);
  // An order id on the repeat alone does not make it another payment.
  EXPECT_EQ(ledger.Process(With(sale, "OrderID", "INV-9")).status_code, "3");
  EXPECT_EQ(ledger.Process(Sale("5555555555554444", "25.00")).status_code, "1");
  EXPECT_EQ(ledger.Process(Sale("4111111111111111", "25.01")).status_code, "1");
  // A bank account the same way.
  const Fields check = {{"TransactionType", "sale"}, {"GatewayUserName", "m"},
                        {"PaymentType", "check"},    {"CheckName", "Pat"},
                        {"CheckABA", "021000021"},   {"CheckAccount", "6789"},
                        {"Amount", "40.00"}};
  EXPECT_EQ(ledger.Process(check).status_code, "1");
  EXPECT_EQ(ledger.Process(check).status_code, "3");
  EXPECT_EQ(ledger.Process(With(check, "CheckAccount", "6790")).status_code, "1");
  // After the window it is a new payment.
  ledger.SetTime(CivilTime{2026, 6, 1, 12, 1, 1});
  EXPECT_EQ(ledger.Process(sale).status_code, "1");
  // Switched off, the same payment at once is taken.
  rules.duplicate_window_seconds = 0;
  ledger.SetRules(rules);
  EXPECT_EQ(ledger.Process(sale).status_code, "1");
}

// PaymentType is required and exact, and a stored record is charged only under its own
// payment type; every value is taken as sent, without case folding or trimming.
TEST(LedgerRulesTest, PaymentTypeAndValuesAreExact) {
  Ledger ledger(100, 500);
  Rules rules;
  rules.duplicate_window_seconds = 0;
  rules.accounts = {Account{"m", "p", "", ""}};
  rules.any_credentials = false;
  ledger.SetRules(rules);
  ledger.SetTime(CivilTime{2026, 6, 1, 12, 0, 0});
  StoredRecord check_record;
  check_record.id = "900";
  check_record.payment = "check";
  check_record.check_name = "Paper Supply Co";
  check_record.check_aba = "021000021";
  check_record.check_account = "6789";
  ledger.AddStoredRecord(check_record);
  const Fields charge = {{"TransactionType", "sale"}, {"GatewayUserName", "m"},
                         {"GatewayPassword", "p"},    {"PaymentType", "check"},
                         {"Customer_Vault_ID", "900"}, {"Amount", "12.00"}};
  Fields no_type = Sale("4111111111111111", "1.00");
  no_type.erase(no_type.begin() + 3);  // PaymentType
  const struct {
    const char* name;
    Fields request;
    const char* status;
    const char* message;
  } cases[] = {
      {"stored check charged as a check", charge, "1", "APPROVED"},
      {"stored check charged as a card", With(charge, "PaymentType", "creditcard"), "3",
       "PaymentType creditcard does not match the stored record's check"},
      {"stored record without a payment type", With(charge, "PaymentType", ""), "3",
       "PaymentType is required"},
      {"no payment type", no_type, "3", "PaymentType is required"},
      {"payment type in capitals", With(Sale("4111111111111111", "1.00"), "PaymentType", "CreditCard"),
       "3", "Invalid payment type"},
      {"transaction type in capitals", With(Sale("4111111111111111", "1.00"), "TransactionType", "Sale"),
       "3", "Invalid Transaction Type: Sale"},
      {"transaction type with a blank", With(Sale("4111111111111111", "1.00"), "TransactionType", "sale "),
       "3", "Invalid Transaction Type: sale "},
      {"amount with a blank", Sale("4111111111111111", " 1.00"), "3", "Invalid amount"},
      {"stored record id with a blank", With(charge, "Customer_Vault_ID", "900 "), "3",
       "Invalid Customer Vault Id"},
      {"password in other case", With(Sale("4111111111111111", "1.00"), "GatewayPassword", "P"),
       "3", "Authentication Failed"},
      {"as sent", Sale("4111111111111111", "1.00"), "1", "APPROVED"},
  };
  for (const auto& c : cases) {
    const Outcome o = ledger.Process(c.request);
    EXPECT_EQ(o.status_code, c.status) << c.name << ": " << o.status_msg;
    EXPECT_EQ(o.status_msg, c.message) << c.name;
  }
  // With no account configured nothing passes, unless a test says any credentials do.
  rules.accounts.clear();
  ledger.SetRules(rules);
  EXPECT_EQ(ledger.Process(Sale("4111111111111111", "2.00")).status_msg, "Authentication Failed");
  EXPECT_FALSE(ledger.CheckCredentials("m", "p", nullptr, nullptr));
  rules.any_credentials = true;
  ledger.SetRules(rules);
  EXPECT_EQ(ledger.Process(Sale("4111111111111111", "2.00")).status_code, "1");
}

TEST(LedgerRulesTest, CaptureRefundAndSettlement) {
  Ledger ledger(100, 500);
  ledger.SetTime(CivilTime{2026, 12, 13, 9, 0, 0});
  auto on = [](const std::string& type, const std::string& id, const std::string& amount) {
    Fields f = {{"TransactionType", type}, {"GatewayUserName", "m"}, {"TransactionID", id}};
    if (!amount.empty()) f.emplace_back("Amount", amount);
    return f;
  };
  const Outcome auth = ledger.Process(Typed("auth", "20.00"));
  const Outcome sale = ledger.Process(Typed("sale", "30.00"));
  EXPECT_EQ(ledger.Process(on("capture", auth.trans_id, "20.01")).status_code, "3");
  EXPECT_EQ(ledger.Process(on("capture", sale.trans_id, "")).status_code, "3");
  EXPECT_EQ(ledger.Process(on("refund", sale.trans_id, "5.00")).status_code, "3");  // unsettled
  EXPECT_EQ(ledger.Process(on("capture", auth.trans_id, "15.00")).status_code, "1");
  EXPECT_EQ(ledger.Process(on("capture", auth.trans_id, "")).status_code, "3");  // only once
  ledger.Settle("PB-1");
  EXPECT_EQ(ledger.FindTransaction(auth.trans_id)->condition, "complete");

  const Outcome refund = ledger.Process(on("refund", sale.trans_id, "25.00"));
  ASSERT_EQ(refund.status_code, "1") << refund.status_msg;
  EXPECT_NE(refund.trans_id, sale.trans_id);
  const auto r = ledger.FindTransaction(refund.trans_id);
  EXPECT_EQ(r->type, "refund");
  EXPECT_EQ(r->refund_of, sale.trans_id);
  EXPECT_EQ(r->actions.front().amount, "25.00");
  EXPECT_EQ(ledger.Process(on("refund", sale.trans_id, "5.01")).status_code, "3");
  EXPECT_EQ(ledger.Process(on("refund", sale.trans_id, "5.00")).status_code, "1");
  ledger.Settle("PB-2");
  EXPECT_EQ(ledger.FindTransaction(refund.trans_id)->actions.back().processor_batch_id, "PB-2");

  const std::string reply = ledger.QueryReply(
      {{"username", "m"}, {"password", "p"}, {"start_date", "20261213000000"}});
  for (const char* type : {"auth", "capture", "settle", "sale", "refund"}) {
    EXPECT_NE(reply.find(std::string("<action_type>") + type + "</action_type>"),
              std::string::npos)
        << type;
  }
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every element the importers read is there, and a transaction can be listed twice.
TEST(LedgerRulesTest, ListsCarryEveryElementTheImportersRead) {
  Ledger ledger(100, 500);
  ledger.SetTime(CivilTime{2026, 12, 13, 9, 0, 0});
  const Outcome sale = ledger.Process(Typed("sale", "10.00"));
  const Fields query = {{"username", "m"}, {"password", "p"}, {"start_date", "20261213000000"}};
  const Fields api = {{"GatewayUsername", "m"}, {"GatewayPassword", "p"}, {"StartDate", "12/13/2026"}};
  const std::string reply = ledger.QueryReply(query);
  for (const char* name :
       {"transaction_id", "platform_id", "transaction_type", "condition", "order_id",
        "authorization_code", "ponumber", "order_description", "first_name", "last_name",
        "address_1", "address_2", "company", "city", "state", "postal_code", "country", "email",
        "phone", "fax", "cell_phone", "customertaxid", "customerid", "website",
        "shipping_first_name", "shipping_last_name", "shipping_address_1", "shipping_address_2",
        "shipping_company", "shipping_city", "shipping_state", "shipping_postal_code",
        "shipping_country", "shipping_email", "shipping_carrier", "tracking_number",
        "shipping_date", "shipping", "cc_number", "cc_hash", "cc_exp", "cavv", "cavv_result", "xid",
        "avs_response", "csc_response", "cardholder_auth", "check_account", "check_hash",
        "check_aba", "check_name", "account_holder_type", "account_type", "sec_code",
        "processor_id", "tax", "currency", "cc_bin", "action_type", "amount", "date", "success",
        "ip_address", "source", "username", "response_text", "batch_id", "processor_batch_id"}) {
    EXPECT_NE(reply.find(std::string("<") + name + ">"), std::string::npos) << name;
  }
  const std::string list = ledger.TransactionApiList(api);
  for (const char* name :
       {"id", "transactiontype", "orderid", "responseauthcode", "ponumber", "orderdescription",
        "firstname", "lastname", "address1", "address2", "company", "city", "state", "zip",
        "country", "email", "phone", "fax", "website", "shippingfirstname", "shippinglastname",
        "shippingaddress1", "shippingaddress2", "shippingcompany", "shippingcity",
        "shippingstate", "shippingzip", "shippingcountry", "shippingemail", "shippingcarrier",
        "trackingnumber", "shipping", "ccnumber", "ccexpdate", "tax", "amount",
        "transactiondate", "responsestatuscode", "ipaddress", "createuser",
        "responsestatusmsg"}) {
    EXPECT_NE(list.find(std::string("<") + name + ">"), std::string::npos) << name;
  }
  const std::string id = "<transaction_id>" + sale.trans_id + "</transaction_id>";
  EXPECT_EQ(Count(reply, id), 1u);
  Rules rules;
  rules.list_twice = {sale.trans_id};
  ledger.SetRules(rules);
  EXPECT_EQ(Count(ledger.QueryReply(query), id), 2u);
  EXPECT_EQ(Count(ledger.TransactionApiList(api), "<id>" + sale.trans_id + "</id>"), 2u);

  // A settlement is listed like the other actions, under its own type word.
  ledger.SetRules(Rules{});
  ledger.Settle("PB-1");
  EXPECT_EQ(Count(ledger.TransactionApiList(api), "<id>" + sale.trans_id + "</id>"), 2u);
  EXPECT_EQ(Count(ledger.TransactionApiList(api), "<transactiontype>settle</transactiontype>"),
            1u);
}

TEST(LedgerHistoryFileTest, SeedDumpAndSeedTheDumpAgain) {
  Ledger ledger(100, 500);
  ledger.SeedHistory(
      "# two\n"
      "transaction transaction_id=4100000001&type=sale&condition=complete&payment=creditcard&"
      "merchant=m&cc_number=4111111111111111&cc_exp=1230&contact.company=A%20%26%20B%0Ax\r\n"
      "action action_type=sale&amount=25.00&date=20261201093000\n"
      "action action_type=settle&amount=25.00&date=20261201230000&batch_id=41&processor_batch_id=P\n"
      "\n"
      "record id=700000050&payment=check&check_aba=021000021&check_account=12345678\n");
  const auto t = ledger.FindTransaction("4100000001");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Contact("company"), "A & B\nx");
  EXPECT_EQ(t->actions.size(), 2u);
  EXPECT_EQ(t->actions[0].username, "m");
  EXPECT_TRUE(ledger.FindStoredRecord("700000050").has_value());
  // New ids follow the seeded ones.
  ledger.SetTime(CivilTime{2026, 12, 13, 9, 0, 0});
  EXPECT_EQ(ledger.Process(Sale("4111111111111111", "1.00")).trans_id, "4100000002");
  EXPECT_EQ(ledger.Settle(""), "42");

  const std::string dump = ledger.DumpHistory();
  EXPECT_EQ(dump.find("4111111111111111"), std::string::npos);
  EXPECT_EQ(dump.find("12345678"), std::string::npos);
  EXPECT_NE(dump.find("cc_number=xxxxxxxxxxxx1111"), std::string::npos);
  Ledger again(100, 500);
  again.SeedHistory(dump);
  EXPECT_EQ(again.DumpHistory(), dump);
}

TEST(LedgerHistoryFileTest, RefusedFilesAddNothing) {
  const std::string good =
      "transaction transaction_id=1&type=sale&condition=complete&payment=creditcard&merchant=m\n"
      "action action_type=sale&amount=1.00&date=20261201093000\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"unknown field", good + "record id=2&payment=check&colour=red\n"},
      {"unknown kind", good + "batch id=1\n"},
      {"action first", "action action_type=sale&amount=1.00&date=20261201093000\n" + good},
      {"bad date", good + "action action_type=void&amount=1.00&date=20261301093000\n"},
      {"bad amount", good + "action action_type=void&amount=1&date=20261201093000\n"},
      {"bad type", good + "action action_type=Sale&amount=1.00&date=20261201093000\n"},
      {"field twice", good + "record id=2&id=3&payment=check\n"},
      {"id taken", good + good},
      {"record id taken", good + "record id=9&payment=check\nrecord id=9&payment=check\n"},
      {"no action", good + "transaction transaction_id=2&type=sale&condition=complete&"
                           "payment=check&merchant=m\n"},
      {"broken escape", good + "record id=2&payment=check&check_name=%4\n"},
      {"no equals", good + "record id\n"},
      {"id not digits", good + "record id=x1&payment=check\n"},
      {"line too long", good + "record id=2&payment=check&check_name=" +
                            std::string(70000, 'a') + "\n"},
  };
  for (const auto& c : cases) {
    Ledger ledger(100, 500);
    EXPECT_THROW(ledger.SeedHistory(c.text), std::invalid_argument) << c.name;
    EXPECT_TRUE(ledger.Transactions().empty()) << c.name;
  }
  Ledger ledger(100, 500);
  ledger.SeedHistory(good);
  EXPECT_THROW(ledger.SeedHistory(good), std::invalid_argument);  // taken by what is held
  EXPECT_EQ(ledger.Transactions().size(), 1u);
}

TEST(SimulatorFaultSpecTest, CommandLineFaults) {
  const auto [op, f] = ParseFaultSpec("query:delay=250,status=502,times=2,error=Down, for now");
  EXPECT_EQ(op, "query");
  EXPECT_EQ(f.delay, std::chrono::milliseconds(250));
  EXPECT_EQ(f.http_status, 502);
  EXPECT_EQ(f.times, 2);
  EXPECT_EQ(f.error_text, "Down, for now");
  EXPECT_EQ(ParseFaultSpec("ProcessTransaction:late=6000").second.late,
            std::chrono::milliseconds(6000));
  const auto [op2, g] = ParseFaultSpec("fetch_full:hang=1500,drop,truncate");
  EXPECT_EQ(op2, "fetch_full");
  EXPECT_TRUE(g.hang);
  EXPECT_EQ(g.hang_for, std::chrono::milliseconds(1500));
  EXPECT_TRUE(g.drop_connection);
  EXPECT_TRUE(g.truncate_body);
  // A fault that spoils only the requests holding a text: the others pass and are not counted.
  const auto [op3, m] = ParseFaultSpec("ProcessTransaction:drop,times=1,match=<Velt_ID>777004</Velt_ID>");
  Ledger ledger(100, 500);
  Rules rules;
  rules.faults[op3] = m;
  ledger.SetRules(rules);
  EXPECT_FALSE(ledger.TakeFault("ProcessTransaction", "<Velt_ID>777002</Velt_ID>"));
  const auto taken = ledger.TakeFault("ProcessTransaction", "<a/><Velt_ID>777004</Velt_ID>");
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->drop_connection);
  EXPECT_FALSE(ledger.TakeFault("ProcessTransaction", "<Velt_ID>777004</Velt_ID>"));  // once
  for (const char* bad : {"Query:drop", "query:status=99", "query:status=abc", "query:explode",
                          "query:delay", "query:late=x", "query:times=-1", "query:match=", "nothing"}) {
    EXPECT_THROW(ParseFaultSpec(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace sim::gateway
