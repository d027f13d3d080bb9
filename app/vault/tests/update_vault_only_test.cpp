// The stored-record window end to end: opened by the application's menu pick, read from the
// simulated company file, sending over HTTPS to the loopback gateway simulator, writing back
// into the company file, the audit trail in padss.txt.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "app/listener/menu_listener.h"
#include "app/payments/envelope.h"
#include "app/payments/program_environment.h"
#include "app/shell/app_error.h"
#include "app/shell/log_format.h"
#include "app/shell/settings.h"
#include "app/testing/gateway_host.h"
#include "app/testing/request_fixture.h"
#include "app/vault/update_vault_only_form.h"
#include "platform/sdk/events.h"
#include "platform/ui/snapshot.h"
#include "sim/gateway/simulator.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;
using sdk::RequestKind;

using kj::testing::ScopedGatewayHost;

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KJ_VAULT_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class UpdateVaultOnlyTest : public kj::testing::RequestFixture {
 protected:
  UpdateVaultOnlyTest() : pointer_(sim_) {
    logs_ = MakeDefaultLogFolder();
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "pw");
    sim_.AddStoredRecord({"777001", "creditcard", "4111111111111111", "1229", "", "", "", {}});
  }

  // The window as the menu pick opens it for the demo company, for a build of `brand` and `kind`.
  UpdateVaultOnly& Open(const std::string& brand = "Plenar",
                        kj::GatewayKind kind = kj::GatewayKind::kQvz) {
    auto& f = runtime_.Get<UpdateVaultOnly>();
    if (!f.IsLoaded()) {
      f.build.brand = brand;
      f.build.gateway_kind = kind;
    }
    listener_ = std::make_unique<KJMenuListener>(runtime_, [] {});
    sdk::EventMsgSet event;
    event.event = sdk::Event{std::nullopt, sdk::MenuEvent{"C:\\Books\\DemoCo.qbw", "UpdateVault"}};
    listener_->inform(sdk::RenderEventXml(event));
    host_.ClearShown();
    return f;
  }

  // The kinds other than QVZ keep the value in a field named "VaultID".
  void DefineVaultIDField() {
    Add(RequestKind::kDataExtDefAdd, [](sdk::Record& f) {
      f.Set("OwnerID", "0");
      f.Set("DataExtName", "VaultID");
      f.Set("DataExtType", "7");
      f.Add("AssignToObject", "12");
    });
    RunOne(RequestKind::kDataExtMod, [](sdk::Record& f) {
      f.Set("OwnerID", "0");
      f.Set("DataExtName", "VaultID");
      f.Set("ListDataExtType", "1");
      f.SetRef("ListObjRef", "Acme Tools");
      f.Set("DataExtValue", "777001:1111");
    });
  }

  void KeyCard(UpdateVaultOnly& f, const std::string& number = "4012888888881881") {
    f.PaymentMethods.SetText("Visa");
    f.PaymentType[UpdateVaultOnly::kPayCard].SetValue(true);
    f.CCNumber.SetText(number);
    f.ExpDate.SetText("11/30");
    f.CVV.SetText("999");
  }

  void Choose(UpdateVaultOnly& f, const std::string& customer) {
    f.CustomerList.SetListIndex(f.CustomerList.FindExact(customer));
  }

  // The request body the gateway got last, and the body that `golden` makes once masked as
  // the simulator keeps it.
  std::string LastBody() {
    const auto requests = sim_.Requests();
    return requests.empty() ? "" : requests.back().body;
  }
  std::string Expected(const std::string& golden) {
    return sim::gateway::MaskedForRecord(
        "/kelapi/rox.asmx",
        a_PaymentFunctions::BuildSoapEnvelope(
            "ProcessTransaction", "https://" + sim_.host() + "/kelapi/", Golden(golden)));
  }

  std::string Audit() { return kj::testing::ReadFileBytes(logs_ / "padss.txt"); }
  std::string Box(std::size_t i = 0) {
    return host_.Shown().size() > i ? host_.Shown()[i].text : "<no box>";
  }
  std::string IdIn(const std::string& box, const std::string& label) {
    const auto at = box.find(label + ": ");
    if (at == std::string::npos) return "";
    const auto from = at + label.size() + 2;
    return box.substr(from, box.find("\r\n", from) - from);
  }
  std::optional<std::string> PreferredMethod(const std::string& customer) {
    const auto c = ByName(RequestKind::kCustomerQuery, customer);
    if (!c) return std::nullopt;
    return c->GetRef("PreferredPaymentMethodRef");
  }

  sim::gateway::GatewaySimulator sim_;
  ScopedGatewayHost pointer_;
  std::filesystem::path logs_;
  std::unique_ptr<KJMenuListener> listener_;
};

TEST_F(UpdateVaultOnlyTest, QvzAddForAnExistingCustomer) {
  auto& f = Open();
  Choose(f, "Corner Cafe");  // no stored record yet: an add
  EXPECT_EQ(f.VaultID.Text(), "");
  KeyCard(f);
  f.Billing_FirstName.SetText("Lee");
  f.Billing_LastName.SetText("Wong");
  f.Command2.Click();

  EXPECT_EQ(LastBody(), Expected("qvz_add_card.txt"));
  const std::string box = Box();
  EXPECT_EQ(box.rfind("The transaction was successful.  Details are shown below.\r\n\r\n"
                      "STATUS_CODE: 1\r\nSTATUS_MSG: Customer Added\r\nTRANS_ID: \r\n",
                      0),
            0u)
      << box;
  EXPECT_EQ(host_.Shown()[0].title, "Plenar Transaction Results");
  const std::string id = IdIn(box, "VELT_ID");
  ASSERT_EQ(id, "700000001");
  ASSERT_TRUE(sim_.FindStoredRecord(id).has_value());
  EXPECT_EQ(sim_.FindStoredRecord(id)->cc_number, "4012888888881881");

  EXPECT_EQ(DataExt(RequestKind::kCustomerQuery, "Corner Cafe", "VELTID"), id + ":1881");
  EXPECT_EQ(PreferredMethod("Corner Cafe"), "Visa");
  EXPECT_NE(Audit().find("Create/Update Token | SUCCESS | UpdateVaultOnly Form | Vault ID=" + id),
            std::string::npos)
      << Audit();
  // "Update ... and New": cleared, lists read again, shown.
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.VaultID.Text(), "");
  EXPECT_EQ(f.CCNumber.Text(), "");
  EXPECT_EQ(f.CustomerList.Entries().front(), "");
  EXPECT_EQ(host_.Shown().size(), 1u);
}

TEST_F(UpdateVaultOnlyTest, OlUpdateKeepsTheAddressLinesTheWindowDidNotShow) {
  DefineVaultIDField();
  auto& f = Open("Ostrel", kj::GatewayKind::kOl);
  EXPECT_EQ(f.Caption(), "Ostrel KJ - Update Vault Record.");
  EXPECT_EQ(f.Command1.Caption(), "Update Vault and Close");
  Choose(f, "Acme Tools");
  EXPECT_EQ(f.VaultID.Text(), "777001");
  EXPECT_NE(f.Label1.Caption().find(" Last 4 of Account: 1111"), std::string::npos);
  // Its bill address is the company's name, then the street: the street shows in the first box.
  EXPECT_EQ(f.Billing_Address1.Text(), "12 Main St");
  EXPECT_EQ(f.Billing_Country.Text(), "US");
  // The stored card shows only its last four digits.
  EXPECT_EQ(f.Snapshot().ToText().find("4111111111111111"), std::string::npos);

  f.Billing_Phone.SetText("217-555-0199");
  f.Billing_City.SetText("Shelbyville");
  f.UpdateCustRecord.SetValue(ui::vbChecked);
  f.Command1.Click();

  EXPECT_EQ(LastBody(), Expected("ol_update_card.txt"));
  EXPECT_EQ(IdIn(Box(), "CUSTOMER_VAULT_ID"), "777001");
  EXPECT_FALSE(f.IsLoaded());  // "and Close"
  const auto acme = ByName(RequestKind::kCustomerQuery, "Acme Tools");
  ASSERT_TRUE(acme.has_value());
  EXPECT_EQ(acme->Get("Phone"), "217-555-0199");
  const sdk::Record* bill = acme->Find("BillAddress");
  ASSERT_NE(bill, nullptr);
  EXPECT_EQ(bill->Get("Addr1"), "Acme Tools Inc");
  EXPECT_EQ(bill->Get("Addr2"), "12 Main St");
  EXPECT_EQ(bill->Get("City"), "Shelbyville");
  const sdk::Record* ship = acme->Find("ShipAddress");
  ASSERT_NE(ship, nullptr);
  EXPECT_EQ(ship->Get("Addr1"), "Acme Tools Inc");
  EXPECT_EQ(ship->Get("Addr2"), "40 Dock Rd");
  EXPECT_EQ(DataExt(RequestKind::kCustomerQuery, "Acme Tools", "VaultID"), "777001:1111");
  EXPECT_NE(Audit().find("SUCCESS | UpdateVaultOnly Form | Vault ID=777001"), std::string::npos);
}

// A change carries what the window read or the user changed: names the window never showed
// (this customer has no bill address, so none were read) stay as the company file has them.
TEST_F(UpdateVaultOnlyTest, CustomerChangeLeavesWhatTheWindowDidNotRead) {
  auto& f = Open();
  Choose(f, "Corner Cafe");
  EXPECT_EQ(f.Billing_FirstName.Text(), "");
  KeyCard(f);
  f.Billing_Phone.SetText("217-555-0142");
  f.UpdateCustRecord.SetValue(ui::vbChecked);
  f.Command2.Click();
  const auto cafe = ByName(RequestKind::kCustomerQuery, "Corner Cafe");
  ASSERT_TRUE(cafe.has_value());
  EXPECT_EQ(cafe->Get("Phone"), "217-555-0142");
  EXPECT_EQ(cafe->Get("FirstName"), "Lee");
  EXPECT_EQ(cafe->Get("LastName"), "Wong");
  EXPECT_EQ(cafe->Find("BillAddress"), nullptr);
  EXPECT_EQ(host_.Shown().size(), 1u) << host_.Shown().back().text;
}

// "Update ... Credit Card Info" alone writes the card and the payment method; a card without a
// readable expiry is reported and the customer keeps its card.
TEST_F(UpdateVaultOnlyTest, CardInfoUpdateWritesTheCardOrReportsItsExpiry) {
  auto& f = Open();
  Choose(f, "Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  KeyCard(f);
  f.UpdateBillingInfo.SetValue(ui::vbChecked);
  f.Command2.Click();
  auto card = [this]() -> std::optional<sdk::Record> {
    const auto acme = ByName(RequestKind::kCustomerQuery, "Acme Tools");
    const sdk::Record* c = acme ? acme->Find("CreditCardInfo") : nullptr;
    if (c == nullptr) return std::nullopt;
    return *c;
  };
  ASSERT_TRUE(card().has_value());
  EXPECT_EQ(card()->Get("CreditCardNumber"), "4012888888881881");
  EXPECT_EQ(card()->GetInt("ExpirationMonth"), 11);
  EXPECT_EQ(card()->GetInt("ExpirationYear"), 2030);
  EXPECT_EQ(card()->Get("NameOnCard"), "Jane Doe");
  ASSERT_EQ(host_.Shown().size(), 1u) << host_.Shown().back().text;

  // A bank account stored while the card box still holds a number without an expiry.
  host_.ClearShown();
  Choose(f, "Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  f.PaymentMethods.SetListIndex(f.PaymentMethods.FindExact("E-Check"));
  f.RoutingNumber.SetText("021000021");
  f.AccountNumber.SetText("55501234");
  f.CheckName.SetText("Acme Tools Inc");
  f.SecCode.SetText("CCD");
  f.ExpDate.SetText("");
  f.UpdateBillingInfo.SetValue(ui::vbChecked);
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().size(), 2u);
  EXPECT_EQ(Box(1).rfind("UpdateVaultOnly - Encountered error on UpdateBilling: Type mismatch", 0),
            0u)
      << Box(1);
  EXPECT_EQ(card()->Get("CreditCardNumber"), "4012888888881881");
  EXPECT_EQ(DataExt(RequestKind::kCustomerQuery, "Acme Tools", "VELTID"), "777001:1234");
}

TEST_F(UpdateVaultOnlyTest, NewCustomerWithABankAccount) {
  auto& f = Open();
  f.CreateNewCustomer.SetValue(ui::vbChecked);
  EXPECT_TRUE(f.NewCustName.Visible());
  EXPECT_FALSE(f.CustomerList.Visible());
  EXPECT_FALSE(f.UpdateCustRecord.Visible());
  f.NewCustName.SetText("Delta Dental");
  f.PaymentMethods.SetListIndex(f.PaymentMethods.FindExact("E-Check"));
  EXPECT_TRUE(f.ACHFrame.Visible());
  f.RoutingNumber.SetText("021000021");
  f.AccountNumber.SetText("123456789");
  f.CheckName.SetText("Delta & Co");
  f.SecCode.SetText("CCD");
  f.Billing_FirstName.SetText("Dee");
  f.Billing_LastName.SetText("Ta");
  f.Command1.Click();

  EXPECT_EQ(LastBody(), Expected("qvz_add_check.txt"));
  EXPECT_EQ(f.IsLoaded(), false);
  const std::string id = IdIn(Box(), "VELT_ID");
  ASSERT_FALSE(id.empty()) << Box();
  EXPECT_EQ(sim_.FindStoredRecord(id)->check_account, "123456789");
  ASSERT_TRUE(ByName(RequestKind::kCustomerQuery, "Delta Dental").has_value());
  EXPECT_EQ(DataExt(RequestKind::kCustomerQuery, "Delta Dental", "VELTID"), id + ":6789");
  EXPECT_EQ(PreferredMethod("Delta Dental"), "E-Check");
}

TEST_F(UpdateVaultOnlyTest, CindralStoresTheZeroAuthorisationAsToken) {
  DefineVaultIDField();
  auto& f = Open("Cindral", kj::GatewayKind::kCd);
  EXPECT_TRUE(f.CindralLogo.Visible());
  // Cindral's tokens are cards: its bank-account methods are not offered.
  EXPECT_EQ(f.PaymentMethods.Entries(),
            (std::vector<std::string>{"", "check", "MasterCard", "Visa"}));
  EXPECT_EQ(f.SecCode.Text(), "TEL");
  Choose(f, "Blue Sky Bakery");
  KeyCard(f, "4111111111111111");
  f.Billing_Phone.SetText("608-555-0111");
  f.Command2.Click();

  EXPECT_EQ(LastBody(), Expected("cd_zero_auth.txt"));
  const std::string box = Box();
  const std::string trans_id = IdIn(box, "TRANS_ID");
  ASSERT_FALSE(trans_id.empty()) << box;
  EXPECT_EQ(IdIn(box, "CUSTOMER_VAULT_ID"), trans_id);
  const auto t = sim_.FindTransaction(trans_id);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->type, "auth");
  EXPECT_EQ(t->actions.at(0).amount, "0.00");
  EXPECT_EQ(DataExt(RequestKind::kCustomerQuery, "Blue Sky Bakery", "VaultID"), trans_id + ":1111");
  EXPECT_EQ(PreferredMethod("Blue Sky Bakery"), "Visa");
}

TEST_F(UpdateVaultOnlyTest, RefusalLeavesTheWindowFilledAndTheBooksAlone) {
  auto& f = Open();
  Choose(f, "Corner Cafe");
  KeyCard(f, "4111111111111112");  // fails the gateway's number check
  f.Command2.Click();

  EXPECT_EQ(Box().rfind("The transaction was NOT successful.  Please review below for details."
                        "\r\n\r\nSTATUS_CODE: 3\r\n",
                        0),
            0u)
      << Box();
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.CCNumber.Text(), "4111111111111112");
  EXPECT_EQ(f.CustomerList.Text(), "Corner Cafe");
  EXPECT_EQ(DataExt(RequestKind::kCustomerQuery, "Corner Cafe", "VELTID"), "");
  EXPECT_NE(Audit().find("Create/Update Token | FAILURE | UpdateVaultOnly Form | Tokenization "
                         "Failure"),
            std::string::npos);
}

// Ticking "Create New" after reading a customer with a stored record adds a record for the new
// customer instead of updating the other customer's.
TEST_F(UpdateVaultOnlyTest, CreateNewNeverTakesOverAnotherCustomersRecord) {
  auto& f = Open();
  Choose(f, "Acme Tools");
  ASSERT_EQ(f.VaultID.Text(), "777001");
  f.CreateNewCustomer.SetValue(ui::vbChecked);
  EXPECT_EQ(f.VaultID.Text(), "");
  f.NewCustName.SetText("Acme West");
  f.Billing_Phone.SetText("217-555-0123");
  KeyCard(f);
  f.Command2.Click();

  const std::string id = IdIn(Box(), "VELT_ID");
  ASSERT_EQ(id, "700000001") << Box();
  // Two records at the gateway: the other customer's is as it was.
  ASSERT_TRUE(sim_.FindStoredRecord("777001").has_value());
  EXPECT_EQ(sim_.FindStoredRecord("777001")->cc_number, "4111111111111111");
  EXPECT_EQ(sim_.FindStoredRecord(id)->cc_number, "4012888888881881");
  EXPECT_EQ(DataExt(RequestKind::kCustomerQuery, "Acme Tools", "VELTID"), "777001:1111");
  EXPECT_EQ(DataExt(RequestKind::kCustomerQuery, "Acme West", "VELTID"), id + ":1881");

  // Unticking brings the read customer's id back while that customer is still chosen.
  Choose(f, "Acme Tools");
  f.CreateNewCustomer.SetValue(ui::vbChecked);
  f.CreateNewCustomer.SetValue(ui::vbUnchecked);
  EXPECT_EQ(f.VaultID.Text(), "777001");
}

// A builder that fails sends nothing: an empty request is never posted.
TEST_F(UpdateVaultOnlyTest, FailingRequestBuilderSendsNothing) {
  class NoSettings : public a_PaymentFunctions::GatewayEnvironmentWrapper {
   public:
    using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
    std::string LookupGatewayPassword(const std::string&) override {
      throw kj::AppError(5, "modRegistry", "Invalid procedure call or argument");
    }
  };
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  NoSettings broken(program);
  auto& f = runtime_.Get<UpdateVaultOnly>();
  f.build = {"Plenar", kj::GatewayKind::kQvz, &broken};
  Open();
  Choose(f, "Corner Cafe");
  KeyCard(f);
  f.Command2.Click();
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_EQ(Box(),
            "UpdateVaultOnly - Encountered error on BuildXML: Invalid procedure call or "
            "argument");
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(Audit().find("Create/Update Token"), std::string::npos);
}

// No reply: both buttons report it under their own name and nothing is written.
TEST_F(UpdateVaultOnlyTest, UnreachableGatewayIsReportedByEitherButton) {
  auto& f = Open();
  sim_.Stop();
  for (bool close : {true, false}) {
    host_.ClearShown();
    Choose(f, "Corner Cafe");
    KeyCard(f);
    (close ? f.Command1 : f.Command2).Click();
    EXPECT_EQ(Box().rfind(std::string("UpdateVaultOnly - Encountered error on ") +
                              (close ? "Command1_Click: " : "Command2_Click: "),
                          0),
              0u)
        << Box();
    EXPECT_TRUE(f.Visible());
    EXPECT_EQ(f.CCNumber.Text(), "4012888888881881");
  }
  EXPECT_EQ(DataExt(RequestKind::kCustomerQuery, "Corner Cafe", "VELTID"), "");
  EXPECT_EQ(Audit().find("Create/Update Token"), std::string::npos);
}

// A reply that is not the gateway's answer (a maintenance page) is reported like no reply:
// nothing is recorded, no audit line, the window keeps its entries.
TEST_F(UpdateVaultOnlyTest, UnreadableReplyChangesNothing) {
  sim::gateway::Rules rules;
  rules.canned_reply =
      sim::gateway::CannedReply{200, "text/html", "<html><body>Back soon</body></html>"};
  sim_.SetRules(rules);
  auto& f = Open();
  Choose(f, "Corner Cafe");
  KeyCard(f);
  f.Command2.Click();
  EXPECT_EQ(Box().rfind("UpdateVaultOnly - Encountered error on Command2_Click: The gateway's "
                        "reply could not be read",
                        0),
            0u)
      << Box();
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.CCNumber.Text(), "4012888888881881");
  EXPECT_EQ(DataExt(RequestKind::kCustomerQuery, "Corner Cafe", "VELTID"), "");
  EXPECT_EQ(Audit().find("Create/Update Token"), std::string::npos);
}

TEST_F(UpdateVaultOnlyTest, ValidationMessagesStopTheSubmit) {
  auto& f = Open();
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(Box(),
            "You must select a customer.  \r\nYou must select a payment method.  \r\n"
            "Credit Card Number is required.\r\nExpiration Date is required.\r\n");
  EXPECT_EQ(host_.Shown()[0].title, "Plenar KJ");
  EXPECT_TRUE(sim_.Requests().empty());
}

// A card that expired is refused at the window: nothing is stored at the gateway that every
// later charge would be declined on. A card that runs out this month is still taken.
TEST_F(UpdateVaultOnlyTest, ExpiredCardIsRefusedBeforeAnythingIsSent) {
  kj::ScopedLogTimeOverride today([] { return kj::LogDateTime{2027, 3, 15, 10, 0, 0}; });
  auto& f = Open();
  Choose(f, "Corner Cafe");
  KeyCard(f);
  f.ExpDate.SetText("0227");
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(Box(), "Expiration Date is in the past.\r\n");
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_EQ(DataExt(RequestKind::kCustomerQuery, "Corner Cafe", "VELTID"), "");

  host_.ClearShown();
  f.ExpDate.SetText("0327");
  f.Command2.Click();
  EXPECT_EQ(sim_.Requests().size(), 1u);
  EXPECT_NE(Box().find("STATUS_CODE: 1"), std::string::npos) << Box();
}

// Every customer is listed, an inactive one too: its stored record can be kept up to date.
TEST_F(UpdateVaultOnlyTest, ListsInactiveCustomersToo) {
  const auto cafe = ByName(RequestKind::kCustomerQuery, "Corner Cafe");
  ASSERT_TRUE(cafe.has_value());
  RunOne(RequestKind::kCustomerMod, [&](sdk::Record& f) {
    f.Set("ListID", cafe->Get("ListID").value_or(""));
    f.Set("EditSequence", cafe->Get("EditSequence").value_or(""));
    f.SetBool("IsActive", false);
  });
  auto& f = Open();
  EXPECT_NE(f.CustomerList.FindExact("Corner Cafe"), -1);
  EXPECT_NE(f.CustomerList.FindExact("Acme Tools"), -1);
  EXPECT_EQ(f.CustomerList.Entries().front(), "");
}

// A reply without some optional fields lists only what came.
TEST_F(UpdateVaultOnlyTest, ResultBoxDropsFieldsTheReplyLacks) {
  sim::gateway::Rules rules;
  rules.omit_reply_elements = {"STATUS_MSG", "AUTH_CODE", "TRANS_ID"};
  sim_.SetRules(rules);
  auto& f = Open();
  Choose(f, "Corner Cafe");
  KeyCard(f);
  f.Command2.Click();
  EXPECT_EQ(Box().substr(Box().find("STATUS_CODE")),
            "STATUS_CODE: 1\r\nTRANS_ID: \r\nAVS_CODE: \r\nAVS_MSG: \r\nCVV2_CODE: \r\n"
            "CVV2_MSG: \r\nINVOICE#: \r\nVELT_ID: 700000001\r\n");
}

// After the gateway's acceptance each write the application refuses is reported, not passed
// over, and the writes after it still run.
TEST_F(UpdateVaultOnlyTest, RefusedWritesAfterAcceptanceAreReported) {
  struct Case {
    const char* refused;  // the first request holding this is refused
    bool new_customer;
    bool update_customer;
    std::string report;
  };
  auto accepted = [](int n) {
    return "UpdateVaultOnly - Encountered error on ProcessVaultUpdate: The gateway accepted the "
           "stored record (ID: " +
           std::to_string(700000001 + n) + ") but ";
  };
  const Case cases[] = {
      // The customer is not there: nothing more is written for it.
      {"<CustomerAddRq", true, false,
       accepted(0) + "the customer was not added to Tessaro, so nothing was recorded on it: "},
      {"<DataExtModRq", false, false,
       accepted(1) + "the stored record was not saved with the customer: "},
      {"<CustomerModRq", false, false,
       accepted(2) + "the payment method was not recorded on the customer: "},
      {"<CustomerModRq", false, true,
       "UpdateVaultOnly - Encountered error on UpdateCustInfo: Tessaro did not change the "
       "customer Corner Cafe (status 3100"},
  };
  for (const Case& c : cases) {
    runtime_.UnloadAll();
    auto& f = Open();
    if (c.new_customer) {
      f.CreateNewCustomer.SetValue(ui::vbChecked);
      f.NewCustName.SetText("Echo Farms");
    } else {
      Choose(f, "Corner Cafe");
      f.UpdateCustRecord.SetValue(c.update_customer ? ui::vbChecked : ui::vbUnchecked);
    }
    KeyCard(f);
    LockRequestsHolding(c.refused, 1, 3100);
    f.Command1.Click();
    std::vector<std::string> reports;
    for (const auto& shown : host_.Shown()) {
      if (shown.text.rfind("UpdateVaultOnly - Encountered error", 0) == 0) {
        reports.push_back(shown.text);
      }
    }
    ASSERT_EQ(reports.size(), 1u) << c.refused;
    EXPECT_EQ(reports[0].rfind(c.report, 0), 0u) << reports[0];
    EXPECT_EQ(reports[0].find("4012888888881881"), std::string::npos);
    // The audit line is written whatever failed after the acceptance.
    const std::string id = IdIn(Box(), "VELT_ID");
    EXPECT_NE(Audit().find("SUCCESS | UpdateVaultOnly Form | Vault ID=" + id), std::string::npos)
        << c.refused;
  }
}

// A name longer than the application takes is added cut, and the stored record goes to that
// customer, not to the name as typed.
TEST_F(UpdateVaultOnlyTest, LongNewNameGetsItsRecordUnderTheNameAdded) {
  auto& f = Open();
  const std::string typed = "Northwestern Agricultural Supply Cooperative";  // 44 characters
  f.CreateNewCustomer.SetValue(ui::vbChecked);
  f.NewCustName.SetText(typed);
  KeyCard(f);
  f.Command2.Click();
  const std::string added = typed.substr(0, 41);
  ASSERT_TRUE(ByName(RequestKind::kCustomerQuery, added).has_value());
  EXPECT_EQ(DataExt(RequestKind::kCustomerQuery, added, "VELTID"), "700000001:1881");
  EXPECT_EQ(PreferredMethod(added), "Visa");
  EXPECT_EQ(host_.Shown().size(), 1u) << host_.Shown().back().text;
}

// What the window shows by option, new-customer tick and payment method.
TEST_F(UpdateVaultOnlyTest, FieldsFollowTheChoices) {
  auto& f = Open();
  EXPECT_EQ(f.Caption(), "Plenar KJ - Update Velt Record.");
  EXPECT_EQ(f.Command2.Caption(), "Update Velt and New");
  EXPECT_EQ(f.SecCode.Entries(), (std::vector<std::string>{"", "CCD", "POP", "PPD", "TEL", "WEB"}));
  EXPECT_EQ(f.SecCode.Text(), "");
  EXPECT_EQ(f.PaymentMethods.Entries(),
            (std::vector<std::string>{"", "check", "E-Check", "MasterCard", "Visa"}));
  for (const auto& [method, ach] :
       {std::pair{"E-Check", true}, {"check", false}, {"Visa", false}, {"MasterCard", false}}) {
    f.PaymentMethods.SetListIndex(f.PaymentMethods.FindExact(method));
    EXPECT_EQ(f.ACHFrame.Visible(), ach) << method;
    EXPECT_EQ(f.CCFrame.Visible(), !ach) << method;
  }
  f.UpdateBillingInfo.SetValue(ui::vbChecked);
  f.CreateNewCustomer.SetValue(ui::vbChecked);
  EXPECT_FALSE(f.UpdateBillingInfo.Visible());
  EXPECT_FALSE(f.UpdateBillingInfo.Checked());
  f.CreateNewCustomer.SetValue(ui::vbUnchecked);
  EXPECT_TRUE(f.UpdateBillingInfo.Visible());
  EXPECT_FALSE(f.UpdateBillingInfo.Checked());
  EXPECT_TRUE(f.CustomerList.Visible());

  f.CCNumber.SetText("4111 1111 1111 1111");
  EXPECT_EQ(f.CCNumber.Text(), "4111111111111111");
  f.ExpDate.SetText("12/2-9");
  EXPECT_EQ(f.ExpDate.Text(), "1229");

  // Typing into the customer list completes the first match and reads that customer.
  f.CustomerList.TypeKey('a');
  EXPECT_EQ(f.CustomerList.Text(), "Acme Tools");
  EXPECT_EQ(f.VaultID.Text(), "777001");
  f.CustomerList.TypeKey('q');  // continues no entry: nothing changes
  EXPECT_EQ(f.CustomerList.Text(), "Acme Tools");

  // A second pick keeps the lists and clears the entries.
  f.CustomerList.AddItem("Zeta Added");
  Open();
  EXPECT_EQ(f.CustomerList.FindExact("Zeta Added") >= 0, true);
  EXPECT_EQ(f.CCNumber.Text(), "");
  EXPECT_EQ(f.CustomerList.Text(), "");
}

}  // namespace
