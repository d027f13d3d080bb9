#include "app/payments/vault_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "app/payments/envelope.h"
#include "app/testing/fake_environment.h"

namespace a_PaymentFunctions {
namespace {

using testing::FakeEnvironment;

constexpr char kCompany[] = "Acme";

const kj::GatewayProfile& Qvz() { return kj::GatewayProfileOf(kj::GatewayKind::kQvz); }
const kj::GatewayProfile& Ol() { return kj::GatewayProfileOf(kj::GatewayKind::kOl); }

class VaultEntryTest : public ::testing::Test {
 protected:
  VaultEntryTest() {
    env.usernames[kCompany] = "u";
    env.passwords[kCompany] = "p";
  }
  FakeEnvironment env;
  const std::string creds = "<GatewayUserName>u</GatewayUserName><GatewayPassword>p</GatewayPassword>";
};

TEST_F(VaultEntryTest, FragmentsByKindAndPayment) {
  const SecretText card(std::string("4111 1111 1111 1111"));
  const SecretText none;
  VaultEntryRequest card_add;
  card_add.card_number = &card;
  card_add.card_expiry = " 12/30 ";
  card_add.check_name = "ignored for a card";
  card_add.first_name = "Ann & Bo";
  card_add.email = "a&b@x.test";

  VaultEntryRequest ol_update = card_add;
  ol_update.vault_id = "700000001";
  ol_update.card_expiry = "12-30";
  ol_update.first_name.reset();
  ol_update.email.reset();
  ol_update.phone = "";

  VaultEntryRequest check_from_names;
  check_from_names.card_number = &none;
  check_from_names.first_name = "Ann";
  check_from_names.last_name = "O<Neil>";
  check_from_names.check_aba = "021000021";
  check_from_names.check_account = "12345678";
  check_from_names.account_holder_type = "personal";
  check_from_names.account_type = "checking";
  check_from_names.sec_code = "WEB";

  VaultEntryRequest check_named = check_from_names;
  check_named.check_name = "Smith & Sons";
  check_named.first_name.reset();
  check_named.last_name.reset();

  VaultEntryRequest no_name;
  no_name.first_name = "";
  no_name.last_name = "";
  no_name.check_aba = "021000021";

  VaultEntryRequest qvz_update;
  qvz_update.vault_id = "55";

  const std::string check_tail =
      "<CheckABA>021000021</CheckABA><CheckAccount>12345678</CheckAccount>"
      "<AccountHolderType>personal</AccountHolderType><AccountType>checking</AccountType>"
      "<SecCode>WEB</SecCode>";
  const struct {
    const char* name;
    const kj::GatewayProfile& kind;
    const VaultEntryRequest& request;
    std::string want;
  } cases[] = {
      {"QVZ card add", Qvz(), card_add,
       creds + "<PaymentType>creditcard</PaymentType><Velt_Action>add_velt</Velt_Action>"
               "<CCNumber>4111111111111111</CCNumber><CCExpDate>1230</CCExpDate>"
               "<FirstName>Ann  and  Bo</FirstName><EMail>a&amp;b@x.test</EMail>"},
      {"OL card update", Ol(), ol_update,
       "<Customer_Vault_ID>700000001</Customer_Vault_ID>" + creds +
           "<PaymentType>creditcard</PaymentType>"
           "<Customer_Vault_Action>update_customer</Customer_Vault_Action>"
           "<CCNumber>4111111111111111</CCNumber><CCExpDate>1230</CCExpDate><Phone></Phone>"},
      {"QVZ update", Qvz(), qvz_update,
       "<Velt_ID>55</Velt_ID>" + creds +
           "<PaymentType>check</PaymentType><Velt_Action>update_velt</Velt_Action>"},
      {"check name from the names", Ol(), check_from_names,
       creds + "<PaymentType>check</PaymentType><Customer_Vault_Action>add_customer"
               "</Customer_Vault_Action><CheckName>Ann O&lt;Neil&gt;</CheckName>" +
           check_tail + "<FirstName>Ann</FirstName><LastName>O&lt;Neil&gt;</LastName>"},
      {"check name given", Ol(), check_named,
       creds + "<PaymentType>check</PaymentType><Customer_Vault_Action>add_customer"
               "</Customer_Vault_Action><CheckName>Smith  and  Sons</CheckName>" +
           check_tail},
      {"no check name", Ol(), no_name,
       creds + "<PaymentType>check</PaymentType><Customer_Vault_Action>add_customer"
               "</Customer_Vault_Action><FirstName></FirstName><LastName></LastName>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildVaultEntryFragment(env, c.kind, kCompany, c.request), c.want) << c.name;
  }
}

std::string ProcessReply(const std::string& result_elements) {
  return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\"><soap:Body><ProcessTransactionResponse xmlns=\"https://x/kelapi/\">"
         "<ProcessTransactionResult>" +
         result_elements +
         "</ProcessTransactionResult></ProcessTransactionResponse></soap:Body></soap:Envelope>";
}

// The id and the status come back apart: a refusal is never an id.
TEST_F(VaultEntryTest, ResultKeepsIdAndStatusApart) {
  const struct {
    const char* name;
    kj::GatewayKind kind;
    std::optional<HttpPostReply> reply;
    bool ok;
    const char* id;
    const char* display;
    bool reported;
  } cases[] = {
      {"QVZ added", kj::GatewayKind::kQvz,
       HttpPostReply{200, ProcessReply("<VELT_ID>700000009</VELT_ID><STATUS_CODE>1</STATUS_CODE>"),
                     "text/xml"},
       true, "700000009", "700000009", false},
      {"OL reads its own element", kj::GatewayKind::kOl,
       HttpPostReply{200,
                     ProcessReply("<VELT_ID>1</VELT_ID><CUSTOMER_VAULT_ID>42</CUSTOMER_VAULT_ID>"
                                  "<STATUS_CODE>1</STATUS_CODE>"),
                     "text/xml"},
       true, "42", "42", false},
      {"refused", kj::GatewayKind::kOl,
       HttpPostReply{200,
                     ProcessReply("<CUSTOMER_VAULT_ID>42</CUSTOMER_VAULT_ID><STATUS_CODE>3"
                                  "</STATUS_CODE><STATUS_MSG>Invalid ABA number</STATUS_MSG>"),
                     "text/xml"},
       false, "", "FAILURE: Invalid ABA number", false},
      {"no status", kj::GatewayKind::kOl, HttpPostReply{200, ProcessReply(""), "text/xml"}, false, "",
       "FAILURE: ", false},
      {"HTTP 500 fault", kj::GatewayKind::kQvz,
       HttpPostReply{500,
                     "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                     "<soap:Body><soap:Fault><faultstring>bad</faultstring></soap:Fault>"
                     "</soap:Body></soap:Envelope>",
                     "text/xml"},
       false, "", "", true},
      {"no reply", kj::GatewayKind::kQvz, std::nullopt, false, "", "", true},
  };
  const SecretText card(std::string("4111111111111111"));
  VaultEntryRequest request;
  request.card_number = &card;
  request.card_expiry = "1230";
  for (const auto& c : cases) {
    env.kind = c.kind;
    env.errors.clear();
    env.answer = nullptr;
    if (c.reply) env.answer = [&](const HttpPostRequest&) { return *c.reply; };
    const VaultEntryResult r = CreateUpdateVaultEntry(env, kCompany, request);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.id, c.id) << c.name;
    EXPECT_EQ(r.DisplayText(), c.display) << c.name;
    EXPECT_EQ(env.errors.size(), c.reported ? 1u : 0u) << c.name;
    for (const auto& e : env.errors) {
      EXPECT_EQ(e.message.rfind(
                    "a_PaymentFunctions - Encountered error on CreateUpdateVaultEntry: ", 0),
                0u);
      EXPECT_EQ(e.message.find("1111"), std::string::npos);
    }
  }
  // The request went as a ProcessTransaction call of the kind.
  env.kind = kj::GatewayKind::kQvz;
  env.answer = [&](const HttpPostRequest&) { return *cases[0].reply; };
  env.posts.clear();
  (void)CreateUpdateVaultEntry(env, kCompany, request);
  ASSERT_EQ(env.posts.size(), 1u);
  EXPECT_EQ(env.posts[0].body,
            CreateProcessTransactionEnvelope(env, BuildVaultEntryFragment(env, Qvz(), kCompany,
                                                                          request)));
}

}  // namespace
}  // namespace a_PaymentFunctions
