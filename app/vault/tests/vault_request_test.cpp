// What the stored-record window sends and shows, without a form: the requests as the gateway
// reads them, the entry check and the result text.
#include "app/vault/vault_request.h"

#include <gtest/gtest.h>

#include "app/payments/gateway_reply.h"

namespace kj::vault {
namespace {

std::string El(const std::string& name, const std::string& value) {
  return "<" + name + ">" + value + "</" + name + ">";
}

engine::PaymentEntries CardEntries() {
  engine::PaymentEntries e;
  e.card = {"4111111111111111", "1229", "123"};
  e.billing = {"Jane",         "Doe",
               "A & B",        {"12 Main St", "Suite <2>", "Springfield", "IL", "62701", "US"},
               "217-555-0100", "jane@example.com"};
  e.shipping = {"Sam", "Roe", "Dock & Co", {"40 Dock Rd", "", "Springfield", "IL", "62702", "US"},
                "",    ""};
  return e;
}

// The parties as every request ends them: names and street texts with " and " for "&", values
// escaped, the one e-mail box serving shipping too.
std::string Parties() {
  return El("FirstName", "Jane") + El("LastName", "Doe") + El("Company", "A  and  B") +
         El("Address1", "12 Main St") + El("Address2", "Suite &lt;2&gt;") +
         El("City", "Springfield") + El("State", "IL") + El("Zip", "62701") + El("Country", "US") +
         El("Phone", "217-555-0100") + El("EMail", "jane@example.com") +
         El("ShippingFirstName", "Sam") + El("ShippingLastName", "Roe") +
         El("ShippingCompany", "Dock  and  Co") + El("ShippingAddress1", "40 Dock Rd") +
         El("ShippingAddress2", "") + El("ShippingCity", "Springfield") +
         El("ShippingState", "IL") + El("ShippingZip", "62702") + El("ShippingCountry", "US") +
         El("ShippingEmail", "jane@example.com");
}

const std::string kCard =
    El("CCNumber", "4111111111111111") + El("CCExpDate", "1229") + El("CVV", "123");

TEST(VaultRequestTest, RequestsByKindAndEntries) {
  struct Case {
    const char* name;
    GatewayKind kind;
    engine::PaymentEntries entries;
    std::string expected;
  };
  engine::PaymentEntries update = CardEntries();
  update.stored.id = "777001";
  engine::PaymentEntries add_check = CardEntries();
  add_check.method = engine::PaymentMethodKind::kCheck;
  add_check.bank = {"Delta  and  Co", "021000021", "123456789", "business", "checking", "CCD"};
  engine::PaymentEntries no_number = CardEntries();
  no_number.card.number.clear();
  engine::PaymentEntries no_check_name = add_check;
  no_check_name.bank.name.clear();
  const std::string head = El("GatewayUserName", "demo") + El("GatewayPassword", "pw");
  const Case cases[] = {
      // The update names its record once, after the action: a gateway refuses a field given
      // twice.
      {"QVZ update of a card", GatewayKind::kQvz, update,
       head + El("PaymentType", "creditcard") + El("Velt_Action", "update_velt") +
           El("Velt_ID", "777001") + kCard + Parties() + El("Billing_Code", "QVZ_KJ")},
      {"OL add of a bank account", GatewayKind::kOl, add_check,
       head + El("PaymentType", "check") + El("Customer_Vault_Action", "add_customer") +
           El("Customer_Vault_ID", "") + El("CheckName", "Delta  and  Co") +
           El("CheckABA", "021000021") + El("CheckAccount", "123456789") +
           El("AccountHolderType", "business") + El("AccountType", "checking") +
           El("SecCode", "CCD") + Parties() + El("EngineCode", "OL") + El("Billing_Code", "OL_KJ")},
      {"card without a number", GatewayKind::kOl, no_number,
       head + El("PaymentType", "creditcard") + El("Customer_Vault_Action", "add_customer") +
           El("Customer_Vault_ID", "") + Parties() + El("EngineCode", "OL") +
           El("Billing_Code", "OL_KJ")},
      {"bank account without a name", GatewayKind::kQvz, no_check_name,
       head + El("PaymentType", "check") + El("Velt_Action", "add_velt") + El("Velt_ID", "") +
           Parties() + El("Billing_Code", "QVZ_KJ")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteVaultRequest({c.entries, GatewayProfileOf(c.kind), "demo", "pw"}), c.expected)
        << c.name;
  }
}

TEST(VaultRequestTest, ZeroAuthorisationIsAlwaysACardAndIgnoresTheStoredRecord) {
  const GatewayProfile& cd = GatewayProfileOf(GatewayKind::kCd);
  engine::PaymentEntries card = CardEntries();
  card.stored.id = "555";  // never named: the token is the authorisation's own id
  const std::string head = El("TransactionType", "auth") + El("GatewayUserName", "demo") +
                           El("GatewayPassword", "pw") + El("PaymentType", "creditcard");
  EXPECT_EQ(WriteZeroAuthRequest({card, cd, "demo", "pw"}),
            head + kCard + El("Amount", "0") + Parties() + El("EngineCode", "CD"));

  // The ACH option: still a card request, and without a card number no payment fields at all.
  engine::PaymentEntries ach = CardEntries();
  ach.method = engine::PaymentMethodKind::kCheck;
  ach.card.number.clear();
  ach.bank = {"Delta", "021000021", "123456789", "business", "checking", "CCD"};
  EXPECT_EQ(WriteZeroAuthRequest({ach, cd, "demo", "pw"}),
            head + El("Amount", "0") + Parties() + El("EngineCode", "CD"));
}

TEST(VaultRequestTest, EntryChecksInTheWindowsOrder) {
  struct Case {
    const char* name;
    VaultEntries v;
    std::string expected;
  };
  VaultEntries empty_card;
  VaultEntries empty_ach;
  empty_ach.customer = {true, "", false, ""};
  empty_ach.payment_method = "E-Check";
  empty_ach.entries.method = engine::PaymentMethodKind::kCheck;
  auto card_with = [](std::string exp, std::string email = "", std::string phone = "") {
    VaultEntries v;
    v.customer.chosen = "Acme Tools";
    v.payment_method = "Visa";
    v.entries.card = {"4111111111111111", std::move(exp), ""};
    v.entries.billing.email = std::move(email);
    v.entries.billing.phone = std::move(phone);
    return v;
  };
  VaultEntries taken = card_with("1229");
  taken.customer = {true, "Acme Tools", true, ""};
  VaultEntries long_name = card_with("1229");
  long_name.gateway_entries = {{"Billing First Name", "FirstName", std::string(51, 'a')}};
  const std::string bad_exp = "Expiration Date appears to be invalid.\r\n";
  const Case cases[] = {
      {"every box empty, card", empty_card,
       "You must select a customer.  \r\nYou must select a payment method.  \r\n"
       "Credit Card Number is required.\r\nExpiration Date is required.\r\n"},
      {"every box empty, ACH, new customer", empty_ach,
       "You must enter a customer name.  \r\nName On Account is required.\r\n"
       "Account Number is required.\r\nRouting Number is required.\r\n"
       "Account Holder Type is required.\r\nAccount Type is required.\r\n"
       "SEC Code is required.\r\n"},
      {"name in use", taken, "The customer name you entered is already in use.  \r\n"},
      {"expiry 1299", card_with("1299"), ""},
      {"expiry 0012", card_with("0012"), ""},
      {"expiry 1399", card_with("1399"), bad_exp},
      {"expiry 123", card_with("123"), bad_exp},
      {"expiry of letters", card_with("ab12"), bad_exp},
      {"e-mail without a dot", card_with("1229", "jane@example"),
       "The e-mail address does not appear to be valid.\r\n"},
      {"phone of ten digits", card_with("1229", "", "(217) 555-0100"), ""},
      {"phone of seven digits", card_with("1229", "", "555-0100"),
       "The phone number does not appear to be valid.\r\n"},
      // The company file takes 25 characters of a first name where the gateway takes 50.
      {"over-long entry", long_name, "Billing First Name can be at most 25 characters long.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateVaultEntries(c.v), c.expected) << c.name;
}

TEST(VaultRequestTest, ExpiryBeforeThisMonthIsRefused) {
  const struct {
    const char* exp;
    const char* expected;
  } cases[] = {
      {"0226", "Expiration Date is in the past.\r\n"},
      {"1225", "Expiration Date is in the past.\r\n"},
      {"0326", ""},  // good to the end of this month
      {"0426", ""},
      {"0099", ""},  // month 00 is left to the gateway, as the keyed window leaves it
      {"1399", "Expiration Date appears to be invalid.\r\n"},
  };
  for (const auto& c : cases) {
    VaultEntries v;
    v.customer = {false, "", false, "Acme Tools"};
    v.payment_method = "Visa";
    v.entries.card = {"4111111111111111", c.exp, ""};
    v.this_month = std::chrono::year(2026) / std::chrono::March;
    EXPECT_EQ(ValidateVaultEntries(v), c.expected) << c.exp;
  }
}

TEST(VaultRequestTest, ResultLinesListWhatTheReplyCarried) {
  a_PaymentFunctions::GatewayReply r;
  r.status_code = "1";
  r.status_msg = "Customer Added";
  r.trans_id = "";
  r.vault_id = "700000001";
  r.auth_code = "123456";
  const std::set<std::string, std::less<>> some = {"STATUS_CODE", "STATUS_MSG", "AUTH_CODE",
                                                   "VELT_ID"};
  EXPECT_EQ(VaultResultLines(r, some, GatewayProfileOf(GatewayKind::kQvz)),
            "STATUS_CODE: 1\r\nSTATUS_MSG: Customer Added\r\nTRANS_ID: \r\n"
            "AUTH_CODE: 123456\r\nVELT_ID: 700000001\r\n");
  // Nothing but the status: the two lines that always stand; OL names no id it did not get.
  EXPECT_EQ(VaultResultLines(r, {"STATUS_CODE"}, GatewayProfileOf(GatewayKind::kOl)),
            "STATUS_CODE: 1\r\nTRANS_ID: \r\n");
  // Tokens: the transaction id is the record's, shown always.
  r.trans_id = "4000000009";
  EXPECT_EQ(VaultResultLines(r, {"STATUS_CODE", "TRANS_ID", "ORDERID"},
                             GatewayProfileOf(GatewayKind::kCd)),
            "STATUS_CODE: 1\r\nTRANS_ID: 4000000009\r\nINVOICE#: \r\n"
            "CUSTOMER_VAULT_ID: 4000000009\r\n");
}

TEST(VaultRequestTest, IdAfterAnAcceptedRequest) {
  a_PaymentFunctions::GatewayReply r;
  r.trans_id = "4000000009";
  r.vault_id = "700000001";
  const GatewayProfile& qvz = GatewayProfileOf(GatewayKind::kQvz);
  const GatewayProfile& cd = GatewayProfileOf(GatewayKind::kCd);
  EXPECT_EQ(StoredRecordIdAfter(r, {"VELT_ID"}, qvz, "1"), "700000001");
  EXPECT_EQ(StoredRecordIdAfter(r, {"TRANS_ID"}, qvz, "1"), "1");  // no id element: kept
  EXPECT_EQ(StoredRecordIdAfter(r, {"TRANS_ID"}, cd, "1"), "4000000009");
  EXPECT_EQ(StoredRecordIdAfter(r, {"CUSTOMER_VAULT_ID"}, cd, "1"), "1");
}

}  // namespace
}  // namespace kj::vault
