// Both runs started from their windows, as a person starts them, against the simulated
// accounting application (demo company plus the customer's lists) and, for Harnow, the gateway
// simulator seeded with authorisations. Nothing of the company file or the gateway is scripted:
// the results are read back from both simulators and the side databases.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/custom/forms/harnow_form.h"
#include "app/custom/imports/quorrel.h"
#include "app/custom/forms/quorrel_form.h"
#include "app/payments/gateway_query.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/testing/gateway_host.h"
#include "app/testing/request_fixture.h"
#include "platform/ui/types.h"
#include "sim/gateway/simulator.h"

namespace {

namespace fs = std::filesystem;
namespace sdk = platform::sdk;
namespace ui = platform::ui;

const std::string kTestdata = std::string(KJ_CUSTOM_TESTDATA) + "/";
constexpr char kCard1[] = "4111111111111111";
constexpr char kCard2[] = "5555555555554444";

std::string Messages(const std::string& requests) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><TessaroMsgs version=\"6.0\" country=\"US\">"
         "<MsgsRq onError=\"stopOnError\">" + requests + "</MsgsRq></TessaroMsgs>";
}

std::string Customer(const std::string& name, const std::string& extra = "") {
  return "<CustomerAddRq><CustomerAdd><Name>" + name + "</Name>" + extra +
         "</CustomerAdd></CustomerAddRq>";
}

std::string CustomField(const std::string& customer, const std::string& field,
                        const std::string& value) {
  return "<DataExtModRq><DataExtMod><OwnerID>0</OwnerID><DataExtName>" + field +
         "</DataExtName><ListDataExtType>1</ListDataExtType><ListObjRef><FullName>" + customer +
         "</FullName></ListObjRef><DataExtValue>" + value + "</DataExtValue></DataExtMod>"
         "</DataExtModRq>";
}

std::vector<std::string> Lines(const sdk::Record& txn, std::string_view field) {
  std::vector<std::string> out;
  for (const sdk::Record* l : txn.Items(field)) {
    out.push_back(l->GetRef("ItemRef").value_or("") + " " + l->Get("Quantity").value_or("") +
                  " " + l->Get("Amount").value_or(""));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Harnow

// Three authorisations from the week before the run: order 1000 (shop customer 77, whose company
// file customer has account number 77), order 1001 (shop customer 78: no such account) and
// order 999 (below the starting order number).
constexpr char kAuthorisations[] =
    "transaction transaction_id=4200000001&type=auth&condition=pending&payment=creditcard"
    "&merchant=harnow&order_id=1000&authorization_code=111111&cc_number=4111111111111111"
    "&cc_exp=1230&contact.first_name=Ann&contact.last_name=O%27Hara&contact.address_1=1%20Elm"
    "&contact.city=Boston&contact.state=MA&contact.postal_code=02110\n"
    "action action_type=auth&amount=25.00&date=20261208093000&success=1&response_text=APPROVED\n"
    "transaction transaction_id=4200000002&type=auth&condition=pending&payment=creditcard"
    "&merchant=harnow&order_id=1001&authorization_code=222222&cc_number=5555555555554444"
    "&cc_exp=0628&contact.first_name=Bo&contact.last_name=Li\n"
    "action action_type=auth&amount=10.00&date=20261209100000&success=1&response_text=APPROVED\n"
    "transaction transaction_id=4200000003&type=auth&condition=pending&payment=creditcard"
    "&merchant=harnow&order_id=999&authorization_code=333333&cc_number=4111111111111111"
    "&cc_exp=1230&contact.first_name=Old\n"
    "action action_type=auth&amount=5.00&date=20261210100000&success=1&response_text=APPROVED\n";

class HarnowSimulatorTest : public kj::testing::RequestFixture {
 protected:
  HarnowSimulatorTest() {
    MakeDefaultLogFolder();  // as the set-up window leaves it
    sim::gateway::Rules rules;
    rules.accounts = {{"harnow", "pw-1", "sk-1", "ACCT-9"}};
    rules.card_fetch_key = a_PaymentFunctions::DefaultHarnowAccessKey();
    gateway_.SetRules(rules);
    gateway_.SetTime({2026, 12, 13, 12, 0, 0});
    gateway_.SeedHistory(kAuthorisations);
    for (const auto& [name, value] : {std::pair{"Username", "harnow"}, std::pair{"Password", "pw-1"},
                                      std::pair{"MachineKey", "MK-1"},
                                      std::pair{"QVZ_SecretKey", "sk-1"},
                                      std::pair{"QVZ_AcctNum", "ACCT-9"}}) {
      EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, name, value), 0);
    }
    company_->LoadFixture(Messages(Customer("O'Hara Lodge", "<AccountNumber>77</AccountNumber>")));
    company_->ClearJournal();

    exports_ = root() / "exports";
    fs::create_directories(exports_);
    std::ofstream(exports_ / "details.csv")
        << "orderdetailid,orderid,productcode,productname,quantity,productprice\n"
           "1,1000,Consulting,Design work,2,150\n2,1000,Cable Kit,\"Cable, 3 m\",1,12.5\n"
           "3,1002,Installation,Fitting,1,75\n4,999,Consulting,Old,1,1\n";
    std::ofstream(exports_ / "orders.csv")
        << "OrderID,CustomerID,BillingCompanyName,BillingFirstName,BillingLastName,"
           "BillingAddress1,BillingAddress2,BillingCity,BillingState,BillingPostalCode,"
           "BillingCountry,BillingPhoneNumber,ShipCompanyName,ShipFirstName,ShipLastName,"
           "ShipAddress1,ShipAddress2,ShipCity,ShipState,ShipPostalCode,ShipCountry,"
           "ShipPhoneNumber,ponum,custom_field_po,orderstatus,order_comments\n"
           "1000,77,,Ann,O'Hara,1 Elm,,Boston,MA,02110,US,,,Ann,O'Hara,1 Elm,,Boston,MA,02110,"
           "US,555-0100,PO-1,,New,Leave at door\n"
           "1001,78,,Bo,Li,,,,,,,,,,,,,,,,,,,,New,\n"
           "1002,77,,Ann,O'Hara,1 Elm,,Boston,MA,02110,US,,,,,,,,,,,,,PO-2,New,\n";
    std::ofstream(exports_ / "customers.csv")
        << "CustomerID,FirstName,LastName,CompanyName,BillingAddress1,BillingAddress2,City,"
           "State,PostalCode,Country,PhoneNumber,FaxNumber,EmailAddress,custom_field_custom1,"
           "custom_field_custom2,custom_field_custom3,custom_field_custom4,custom_field_custom5\n"
           "77,Ann,O'Hara,,1 Elm,,Boston,MA,02110,US,,,ann@example.com,,,,,\n"
           "78,Bo,Li,,,,,,,,,,bo@example.com,,,,,\n";
  }

  // The window opened for the company in a Harnow build, the three files chosen, OK pressed.
  void RunFromTheWindow() {
    auto& f = runtime_.Get<harnow_form>();
    f.SetCustomerBuildCode("Harnow");
    f.CompanyName.SetText(kCompany);
    f.Show(ui::vbModeless);
    f.SyncStartOrderNum.SetText("1000");
    host_.AnswerOpenFile((exports_ / "customers.csv").string())
        .AnswerOpenFile((exports_ / "orders.csv").string())
        .AnswerOpenFile((exports_ / "details.csv").string())
        .AnswerMessageBox(ui::vbOK);
    f.RunInvoicePayments.Click();
  }

  std::vector<std::string> GatewayOperations(std::uint64_t after = 0) const {
    std::vector<std::string> out;
    for (const auto& r : gateway_.RequestsAfter(after)) out.push_back(r.operation);
    return out;
  }

  std::string Side(const std::string& sql) const {
    auto out = kj::testing::Sqlite3(MakeDefaultLogFolder() / "democo_kj.db", sql);
    if (!out) ADD_FAILURE() << "sqlite3 shell missing";
    return out.value_or("");
  }

  sim::gateway::GatewaySimulator gateway_;
  kj::testing::ScopedGatewayHost pointer_{gateway_};
  fs::path exports_;
};

TEST_F(HarnowSimulatorTest, SalesOrdersVoidsAndStoredRecordsOnceThroughTwoRuns) {
  RunFromTheWindow();

  // The gateway: each new authorisation in range fetched and stored; the matched one voided.
  const auto matched = gateway_.FindTransaction("4200000001");
  const auto unmatched = gateway_.FindTransaction("4200000002");
  ASSERT_TRUE(matched && unmatched);
  EXPECT_EQ(matched->actions.back().action_type, "void");
  EXPECT_EQ(unmatched->actions.back().action_type, "auth");
  EXPECT_EQ(gateway_.FindTransaction("4200000003")->actions.size(), 1u);
  const auto first = gateway_.FindStoredRecord("700000001");
  const auto second = gateway_.FindStoredRecord("700000002");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->cc_number, kCard1);
  EXPECT_EQ(second->cc_number, kCard2);
  EXPECT_FALSE(gateway_.FindStoredRecord("700000003"));

  // The side database: one row per kept authorisation, the card number masked, both recorded.
  EXPECT_EQ(Side("select transaction_id||'|'||order_id||'|'||customername||'|'||cc_number||'|'||"
                 "customerid||'|'||sritem from gatewaydata order by transaction_id"),
            "4200000001|1000|O'Hara Lodge|4***********1111|700000001|Consulting, Cable Kit\n"
            "4200000002|1001||5***********4444|700000002|");
  EXPECT_EQ(Side("select transid||'|'||reftype||'|'||amount from transactions order by id"),
            "4200000001|SalesOrder|25.00\n4200000002|SalesOrder|10.00");

  // The company file: the matched order from its authorisation (its date), the order without
  // an authorisation from the imported rows (today); the stored record on the customer.
  const auto orders = Query(sdk::RequestKind::kSalesOrderQuery, [](sdk::Record&) {});
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].GetRef("CustomerRef"), "O'Hara Lodge");
  EXPECT_EQ(orders[0].Get("Memo"), "1000");
  EXPECT_EQ(orders[0].Get("PONumber"), "PO-1");
  EXPECT_EQ(orders[0].Get("TxnDate"), "2026-12-08");
  EXPECT_EQ(Lines(orders[0], "SalesOrderLine"),
            (std::vector<std::string>{"Consulting 2 300.00", "Cable Kit 1 12.50",
                                      "C Notes 1 0.00"}));
  EXPECT_EQ(orders[1].Get("Memo"), "1002");
  EXPECT_EQ(orders[1].Get("TxnDate"), "2026-12-13");
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "O'Hara Lodge", "VELTID"), "700000001");

  // What the user saw: the three file dialogs in the window's order, each starting in the
  // company's log folder, then the boxes.
  const auto& shown = host_.Shown();
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, "Please select CUSTOMERS file");
  EXPECT_EQ(shown[1].text, "Please select ORDERS file");
  EXPECT_EQ(shown[2].text, "Please select ORDER DETAIL file");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(shown[i].start, a_GlobalFunctions::LookupLogDir(kCompany) + "\\");
  }
  const std::vector<std::string> boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1],
            "A customer match could not be found for the following orders.  These orders were "
            "not imported:  \r\n1001");
  EXPECT_EQ(boxes[2], "Done!");
  EXPECT_NE(MessageArea().find("Void requested for Trans ID: 4200000001"), std::string::npos);

  // No file the run wrote holds a full card number.
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    if (!entry.is_regular_file()) continue;
    const std::string text = kj::testing::ReadFileBytes(entry.path());
    EXPECT_EQ(text.find(kCard1), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(kCard2), std::string::npos) << entry.path();
  }

  // The second run with the same files: the query only, and no order made twice.
  const std::uint64_t seen = gateway_.Requests().back().sequence;
  company_->ClearJournal();
  host_.ClearShown();
  RunFromTheWindow();
  EXPECT_EQ(GatewayOperations(seen), std::vector<std::string>{"query"});
  EXPECT_EQ(Query(sdk::RequestKind::kSalesOrderQuery, [](sdk::Record&) {}).size(), 2u);
  EXPECT_EQ(Side("select count(*) from transactions"), "2");
  EXPECT_EQ(host_.MessageBoxTexts().back(), "Done!");
}

// The company file refuses the stored-record id of the matched order's customer: the order is
// still made and recorded, the message window and a box before "Done!" say whose id to enter by
// hand, and nothing claims it was saved.
TEST_F(HarnowSimulatorTest, ARefusedStoredRecordIdIsShownAndListedAndTheOrderStillMade) {
  company_->RefuseNextOf(sdk::RequestKind::kDataExtMod, 1, sdk::values::kStatusNotFound,
                         "refused by the test");
  RunFromTheWindow();

  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "O'Hara Lodge", "VELTID"), "");
  EXPECT_EQ(Query(sdk::RequestKind::kSalesOrderQuery, [](sdk::Record&) {}).size(), 2u);
  EXPECT_EQ(Side("select transid||'|'||reftype from transactions order by id"),
            "4200000001|SalesOrder\n4200000002|SalesOrder");
  EXPECT_NE(MessageArea().find("Stored Record Not Saved (status 3120).  Customer: O'Hara Lodge.  "
                               "Transaction ID:4200000001"),
            std::string::npos)
      << MessageArea();
  const std::vector<std::string> boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[2],
            "The stored payment record could not be saved with the customer of the following "
            "orders.  Enter it in Tessaro by hand:  \r\n1000");
  EXPECT_EQ(boxes[3], "Done!");
  for (const std::string& box : boxes) {
    EXPECT_EQ(box.find("700000001"), std::string::npos) << box;  // the record id stays out
  }
}

// ---------------------------------------------------------------------------------------------
// Quorrel

class QuorrelSimulatorTest : public kj::testing::RequestFixture {
 protected:
  QuorrelSimulatorTest() {
    MakeDefaultLogFolder();  // as the set-up window leaves it
    std::string lists;
    for (const char* field : {"Broker ID", "Additional IDs"}) {
      lists += std::string("<DataExtDefAddRq><DataExtDefAdd><OwnerID>0</OwnerID><DataExtName>") +
               field + "</DataExtName><DataExtType>7</DataExtType><AssignToObject>12"
               "</AssignToObject></DataExtDefAdd></DataExtDefAddRq>";
    }
    lists += "<ItemOtherChargeAddRq><ItemOtherChargeAdd><Name>Parcor Charges</Name>"
             "</ItemOtherChargeAdd></ItemOtherChargeAddRq>";
    lists += Customer("Swift Freight LLC", "<CompanyName>Swift</CompanyName>") +
             CustomField("Swift Freight LLC", "Broker ID", "17");
    lists += Customer("Harbor") + CustomField("Harbor", "Broker ID", "3") +
             CustomField("Harbor", "Additional IDs", "17, 42");
    lists += Customer("Only Additional") + CustomField("Only Additional", "Additional IDs", "5");
    company_->LoadFixture(Messages(lists));
    company_->ClearJournal();
  }

  // The window opened for the company in a Quorrel build, the workbook chosen.
  cd_Quorrel_form& RunFromTheWindow(const std::string& workbook) {
    auto& f = runtime_.Get<cd_Quorrel_form>();
    f.SetCustomerBuildCode("Quorrel");
    f.CompanyName.SetText(kCompany);
    f.Show(ui::vbModeless);
    host_.AnswerOpenFile(workbook);
    f.RunInvoicePayments.Click();
    return f;
  }

  std::vector<std::string> Invoices() {
    std::vector<std::string> out;
    for (const sdk::Record& inv : Query(sdk::RequestKind::kInvoiceQuery, [](sdk::Record&) {})) {
      const auto customer = inv.GetRef("CustomerRef").value_or("");
      if (customer == "Acme Tools" || customer == "Blue Sky Bakery") continue;  // the demo's own
      std::string line = customer + " " + inv.Get("TxnDate").value_or("") + ":";
      for (const std::string& l : Lines(inv, "InvoiceLine")) line += " [" + l + "]";
      out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> ErrorsShown() {
    std::vector<std::string> out;
    for (const auto& d : host_.Shown()) {
      if (d.kind == ui::DialogKind::kMessageBox) out.push_back(d.text);
    }
    return out;
  }
};

TEST_F(QuorrelSimulatorTest, OneInvoicePerBrokerWithTheMissingCustomersCreated) {
  const auto& f = RunFromTheWindow(kTestdata + "charges.xls");

  EXPECT_EQ(Invoices(), (std::vector<std::string>{
                            "Swift Freight LLC 2026-11-13: [Parcor Charges 1 10.50] "
                            "[Parcor Charges 1 30.25] [Parcor Charges 1 1.00]",
                            "Harbor 2026-11-13: [Parcor Charges 1 4.00]",
                            "5-Acme Brokers 2026-11-13: [Parcor Charges 1 20.00]",
                            "9-O'Neil Logistics 2026-11-13: [Parcor Charges 1 7.75]"}));
  // The created customers carry their broker id; "Only Additional" (no Broker ID) was never
  // taken for broker 5.
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "5-Acme Brokers", "Broker ID"), "5");
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "9-O'Neil Logistics", "Broker ID"), "9");
  const auto created = ByName(sdk::RequestKind::kCustomerQuery, "5-Acme Brokers");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->Get("CompanyName"), "5-Acme Brokers");
  for (const sdk::Record& inv : Query(sdk::RequestKind::kInvoiceQuery, [](sdk::Record&) {})) {
    if (inv.GetRef("CustomerRef") != "Harbor") continue;
    EXPECT_EQ(inv.GetBool("IsToBeEmailed"), false);
    const sdk::Record* line = inv.Items("InvoiceLine").front();
    EXPECT_EQ(line->Get("Desc"),
              std::string("Invoice 1004.  ") + cd_quorrel::kBillingNote);
  }
  EXPECT_FALSE(f.Visible());
  // Only the row whose amount is no number was refused.
  const auto errors = ErrorsShown();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("cd_quorrel - Encountered error on Quorrel_WriteInvoiceToSQLite: ", 0),
            0u);
}

// The same workbook run again through the window adds no invoice: every charge is on one already.
TEST_F(QuorrelSimulatorTest, TheSameWorkbookRunAgainInvoicesNothingTwice) {
  RunFromTheWindow(kTestdata + "charges.xls");
  const std::vector<std::string> first = Invoices();
  ASSERT_EQ(first.size(), 4u);
  RunFromTheWindow(kTestdata + "charges.xls");
  EXPECT_EQ(Invoices(), first);
}

// A customer list that cannot be read would make every broker look new: nothing is created and
// no invoice written, and the user is told.
TEST_F(QuorrelSimulatorTest, UnreadableCustomersCreateNothing) {
  company_->FailNext(1, 3200, "The company file is busy.");
  RunFromTheWindow(kTestdata + "charges.xls");
  EXPECT_TRUE(Invoices().empty());
  EXPECT_FALSE(ByName(sdk::RequestKind::kCustomerQuery, "5-Acme Brokers"));
  const auto errors = ErrorsShown();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0],
            "cd_quorrel - Encountered error on Quorrel_LoadCustomersFromKJ: The customer query "
            "was refused: The company file is busy.");
}

// A write the company file refuses is reported; the other brokers are still billed.
TEST_F(QuorrelSimulatorTest, RefusedWritesAreReported) {
  struct Case {
    const char* marker;  // the first request holding it is refused
    const char* error;
    std::size_t invoices;
  } cases[] = {
      {"<DataExtMod>", "cd_quorrel - Encountered error on Quorrel_UpdateBrokerID: The Broker ID "
                       "of 5-Acme Brokers was refused: The request was refused.", 4},
      {"<InvoiceAdd>", "cd_quorrel - Encountered error on Quorrel_CreateInvoices: The invoice for "
                       "Swift Freight LLC was refused: The request was refused.", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    LockRequestsHolding(c.marker, 1, 3000);
    host_.ClearShown();
    RunFromTheWindow(kTestdata + "charges.xls");
    const auto errors = ErrorsShown();
    EXPECT_TRUE(std::find(errors.begin(), errors.end(), c.error) != errors.end())
        << ::testing::PrintToString(errors);
    EXPECT_EQ(Invoices().size(), c.invoices);
    // The next case starts without this one's invoices.
    for (const sdk::Record& inv : Query(sdk::RequestKind::kInvoiceQuery, [](sdk::Record&) {})) {
      const auto customer = inv.GetRef("CustomerRef").value_or("");
      if (customer == "Acme Tools" || customer == "Blue Sky Bakery") continue;
      RunOne(sdk::RequestKind::kTxnDel, [&](sdk::Record& d) {
        d.SetInt("TxnDelType", 12);
        d.Set("TxnID", *inv.Get("TxnID"));
      });
    }
  }
}

}  // namespace
