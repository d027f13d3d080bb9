// The swipe window end to end: a "SwipePayment" menu pick opens it, the simulated reader swipes a
// card, "Process and New" or "Process and Close" sends it to the loopback gateway simulator over
// HTTPS, and the payment lands in the simulated company file, the side database (read back by
// sqlite3) and the audit trail (padss.txt). The requests are compared with golden texts as the
// gateway received them (testdata/; its record masks passwords, CVV and track data, and the
// simulator's host is written HOST).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/accounting/round_trip.h"
#include "app/engine/customer_update.h"
#include "app/engine/postings.h"
#include "app/shell/log_format.h"
#include "app/ledger/charge_ledger.h"
#include "app/sidedb/side_database.h"
#include "platform/db/database.h"
#include "app/listener/menu_listener.h"
#include "app/shell/app_error.h"
#include "app/shell/settings.h"
#include "app/swipe/swipe_form.h"
#include "app/testing/files.h"
#include "app/testing/gateway_host.h"
#include "app/testing/request_fixture.h"
#include "platform/devices/simulated_card_reader.h"
#include "platform/sdk/events.h"
#include "sim/gateway/simulator.h"

namespace {

// These tests resolve a charge as if its request could no longer land (the window's own test
// is the ledger's): the lost answer's question is asked at once.
const bool kNoInFlightWindow = ::setenv("KJ_IN_FLIGHT_SECONDS", "0", 1) == 0;

namespace sdk = platform::sdk;
namespace ui = platform::ui;
namespace dev = platform::devices;
using Texts = std::vector<std::string>;

using kj::testing::ScopedGatewayHost;

// A loopback port that accepts connections and never answers.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  std::string Host() const { return "localhost:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KJ_SWIPE_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The writes into the company file, oldest first, without look-ups and displays.
Texts Writes(const Texts& requests) {
  Texts out;
  for (const auto& r : requests) {
    if ((r.ends_with("Add") || r.ends_with("Mod")) && r != "TxnDisplayMod") out.push_back(r);
  }
  return out;
}

class SwipeSubmitTest : public kj::testing::RequestFixture {
 protected:
  SwipeSubmitTest() : pointer_(sim_) {
    logs_ = MakeDefaultLogFolder();
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "pw");
    sim::gateway::Rules rules;
    rules.decline_amounts = {"13.13"};
    sim_.SetRules(rules);
  }

  // The window as the host's menu pick opens it for the demo company, with the reader attached.
  SwipeForm& OpenFromMenu(const std::string& brand = "Plenar",
                          kj::GatewayKind kind = kj::GatewayKind::kQvz) {
    auto& f = runtime_.Get<SwipeForm>();
    f.build = {brand, kind};
    if (!program_reader_) f.UseReader(reader_);
    listener_ = std::make_unique<KJMenuListener>(runtime_, [] {});
    sdk::EventMsgSet event;
    event.event = sdk::Event{std::nullopt, sdk::MenuEvent{"C:\\Books\\DemoCo.qbw", "SwipePayment"}};
    listener_->inform(sdk::RenderEventXml(event));
    return f;
  }

  // A customer chosen (or a new one named), the phone the company file keeps too short for the
  // check replaced, and a card swiped through the encrypting reader with its CVV typed. The swipe
  // comes last: choosing a customer or an option clears the entries, the read included.
  SwipeForm& SwipedFor(const std::string& customer, int apply_method, bool new_customer = false) {
    auto& f = OpenFromMenu();
    f.ApplyMethod[apply_method].Click();
    if (new_customer) {
      f.CreateNewCustomer.Click();
      f.NewCustName.SetText(customer);
    } else {
      f.CustomerList.ChooseText(customer);
    }
    if (!f.Billing_Phone.Text().empty()) f.Billing_Phone.SetText("217-555-0100");
    auto* reader = program_reader_ ? dynamic_cast<dev::SimulatedCardReader*>(&f.Reader())
                                   : reader_.get();
    if (reader == nullptr) ADD_FAILURE() << "the window's reader is not the simulated one";
    if (reader != nullptr) reader->Swipe(dev::EncryptingCardRead("4111111111111111", "2912", "DOE/JANE"));
    f.PaymentMethods.ChooseText("Visa");
    f.CVV.SetText("123");
    host_.ClearShown();
    return f;
  }

  std::string Sql(const std::string& sql) {
    return kj::testing::Sqlite3(logs_ / "democo_kj.db", sql).value_or("<no sqlite3>");
  }
  std::string Audit() { return kj::testing::ReadFileBytes(logs_ / "padss.txt"); }
  // The last request the gateway received, its host written HOST and the six digits drawn for
  // a program reference's sale written XXXXXX (the rest of it, payer, day and time, as sent).
  std::string LastRequest() {
    const auto requests = sim_.Requests();
    if (requests.empty()) return "";
    std::string body = requests.back().body;
    for (std::size_t at; (at = body.find(sim_.host())) != std::string::npos;) {
      body.replace(at, sim_.host().size(), "HOST");
    }
    const std::size_t from = body.find("<OrderID>");
    if (from != std::string::npos) {
      const std::size_t begin = from + 9;
      const std::string id = body.substr(begin, body.find('<', begin) - begin);
      if (kj::engine::IsProgramOrderId(id) && id.size() == kj::engine::kProgramOrderIdLength) {
        body.replace(begin + id.size() - 6, 6, "XXXXXX");
      }
    }
    return body;
  }
  std::string ResultBox() {
    for (const auto& d : host_.Shown()) {
      if (d.title && d.title->ends_with(" Transaction Results")) return d.text;
    }
    return "";
  }
  static std::string Line(const std::string& box, const std::string& label) {
    const auto at = box.find(label + ": ");
    if (at == std::string::npos) return "";
    const auto from = at + label.size() + 2;
    return box.substr(from, box.find("\r\n", from) - from);
  }
  std::optional<sdk::Record> PaymentByRef(const std::string& ref) {
    auto found = Query(sdk::RequestKind::kReceivePaymentQuery,
                       [&](sdk::Record& f) { f.Add("RefNumber", ref); });
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  sim::gateway::GatewaySimulator sim_;
  ScopedGatewayHost pointer_;
  std::filesystem::path logs_;
  std::unique_ptr<KJMenuListener> listener_;
  // The window keeps the reader it made itself (KJ_CARD_READER), as in the program.
  bool program_reader_ = false;
  std::shared_ptr<dev::SimulatedCardReader> reader_ = std::make_shared<dev::SimulatedCardReader>();
};

// The window as the program's menu opens it, with the reader the setting names rather than one a
// test hands in: the simulated reader is found and opened, and a card swiped through it charges.
TEST_F(SwipeSubmitTest, ProgramWindowFindsTheSimulatedReaderAndASwipeCharges) {
  ::setenv("KJ_CARD_READER", "simulated", 1);
  struct Unset {
    ~Unset() { ::unsetenv("KJ_CARD_READER"); }
  } unset;
  program_reader_ = true;
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplyOpenInvoices);
  EXPECT_EQ(f.Caption(), "Plenar KJ - Swipe Credit Card");
  EXPECT_TRUE(f.Reader().ReaderOpen());
  EXPECT_FALSE(f.SwipeData.Text().empty());
  f.Command2.Click();
  const std::string box = ResultBox();
  ASSERT_EQ(box.rfind("The transaction was successful.", 0), 0u)
      << (host_.Shown().empty() ? "" : host_.Shown()[0].Describe());
  EXPECT_EQ(sim_.FindTransaction(Line(box, "TRANS_ID"))->actions.at(0).amount, "151.00");
}

// With the simulated reader the window offers a test card to swipe (the browser page has no other
// way to swipe it): the number asked for is swiped through the reader, a wrong one is refused,
// and the sale charges that card. Without a reader the button is not there.
TEST_F(SwipeSubmitTest, TestCardButtonSwipesTheSimulatedReader) {
  ::setenv("KJ_CARD_READER", "simulated", 1);
  struct Unset {
    ~Unset() { ::unsetenv("KJ_CARD_READER"); }
  } unset;
  program_reader_ = true;
  SwipeForm& f = OpenFromMenu();
  ASSERT_TRUE(f.cmdTestSwipe.Visible());
  f.ApplyMethod[SwipeForm::kApplyOpenInvoices].Click();
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  host_.ClearShown();
  host_.AnswerInputBox("4012-8888");
  f.cmdTestSwipe.Click();
  ASSERT_EQ(host_.Shown().size(), 2u);
  EXPECT_EQ(host_.Shown()[1].text, "A card number is 12 to 19 digits.");
  EXPECT_EQ(f.SwipeData.Text(), "");
  host_.AnswerInputBox("4012888888881881");
  f.cmdTestSwipe.Click();
  EXPECT_FALSE(f.SwipeData.Text().empty());
  EXPECT_EQ(f.Reader().ReadableTrack(1).substr(0, 18), "%B4012000000001881");
  f.PaymentMethods.ChooseText("Visa");
  f.CVV.SetText("123");
  host_.ClearShown();
  f.Command2.Click();
  const std::string box = ResultBox();
  ASSERT_EQ(box.rfind("The transaction was successful.", 0), 0u)
      << (host_.Shown().empty() ? "" : host_.Shown()[0].Describe());
  EXPECT_EQ(sim_.FindTransaction(Line(box, "TRANS_ID"))->actions.at(0).amount, "151.00");
}

TEST_F(SwipeSubmitTest, NoReaderNoTestCardButton) {
  ::setenv("KJ_CARD_READER", "none", 1);
  struct Unset {
    ~Unset() { ::unsetenv("KJ_CARD_READER"); }
  } unset;
  program_reader_ = true;
  SwipeForm& f = OpenFromMenu();
  EXPECT_EQ(f.Caption(), "Plenar KJ - Swipe Credit Card - No Swiper Detected");
  EXPECT_FALSE(f.cmdTestSwipe.Visible());
}

// Acme Tools' open invoices, paid with a swiped card; the changed phone goes into its record.
TEST_F(SwipeSubmitTest, SaleAppliedToOpenInvoicesFromMenuToCompanyFile) {
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplyOpenInvoices);
  ASSERT_EQ(f.Amount.Text(), "151");
  ASSERT_EQ(f.TotalDue.Text(), "$151.00");
  ASSERT_EQ(f.Billing_Address1.Text(), "12 Main St");  // line 2 of the bill address
  f.UpdateCustRecord.SetValue(ui::vbChecked);
  f.Command2.Click();

  const std::string box = ResultBox();
  ASSERT_EQ(
      box.rfind("The transaction was successful.  Details are shown below.\r\n\r\nSTATUS_CODE: "
                "1\r\n",
                0),
      0u)
      << (host_.Shown().empty() ? "" : host_.Shown()[0].Describe());
  const std::string id = Line(box, "TRANS_ID");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(LastRequest(), Golden("encrypted_open_invoices_qvz.xml"));
  EXPECT_EQ(sim_.FindTransaction(id)->actions.at(0).amount, "151.00");
  EXPECT_NE(box.find("\r\nVELT_ID: \r\n"), std::string::npos);

  // The customer's changed phone, then the payment; the record keeps its company line.
  EXPECT_EQ(Writes(Requests()), (Texts{"CustomerMod", "ReceivePaymentAdd"}));
  const auto acme = ByName(sdk::RequestKind::kCustomerQuery, "Acme Tools");
  ASSERT_TRUE(acme.has_value());
  EXPECT_EQ(acme->Get("Phone"), "217-555-0100");
  EXPECT_EQ(acme->Find("BillAddress")->Get("Addr1"), "Acme Tools Inc");
  EXPECT_EQ(acme->Find("BillAddress")->Get("Addr2"), "12 Main St");
  EXPECT_EQ(acme->Find("BillAddress")->Get("Country"), "USA");
  const auto p = PaymentByRef("G" + id);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Get("Memo"), "TransID: " + id);
  EXPECT_EQ(p->GetCents("TotalAmount"), 15100);
  EXPECT_EQ(p->GetRef("PaymentMethodRef"), "Visa");
  EXPECT_EQ(p->Items("AppliedToTxn").size(), 2u);

  EXPECT_EQ(Sql("select refnum, reftype, transid, batchid, amount from transactions"),
            p->Get("TxnID").value_or("?") + "|Manual-RP|" + id + "|0|151.00");
  EXPECT_NE(Audit().find("| demo | Process Swipe Transaction | SUCCESS | SwipeForm Form | "
                         "Transaction ID=" +
                         id),
            std::string::npos);
  // Process and New: shown again, emptied, the read gone.
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.Amount.Text(), "");
  EXPECT_EQ(f.SwipeData.Text(), "");
  EXPECT_EQ(f.Encrypted(), "");
  EXPECT_EQ(f.CustomerList.ListCount(), 4);
  EXPECT_EQ(host_.Shown().size(), 1u) << host_.Shown().back().Describe();
}

// The swipe window's sale is checked in the company file before it is sent, as the keyed
// window's: an invoice number the customer does not hold is refused, and a credit of the
// customer's own "G" payment that no invoice took is asked about first (the default, No, sends
// nothing).
TEST_F(SwipeSubmitTest, AnotherCustomersInvoiceOrAnUnappliedCreditSendsNothing) {
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplySpecificInvoice);
  f.OpenInvoices.SetText("1003");  // Blue Sky Bakery's
  f.Amount.SetText("75.00");
  f.Command2.Click();
  ASSERT_EQ(host_.MessageBoxTexts(),
            (Texts{"Nothing was charged: 'Acme Tools' holds no invoice numbered 1003 in the "
                   "company file.  Choose one of the customer's own."}));

  ASSERT_NE(Add(sdk::RequestKind::kReceivePaymentAdd,
                [](sdk::Record& p) {
                  p.SetRef("CustomerRef", "Acme Tools");
                  p.Set("RefNumber", "G5550002");
                  p.SetCents("TotalAmount", 500);
                }),
            "");
  auto& g = SwipedFor("Acme Tools", SwipeForm::kApplyOpenInvoices);
  host_.AnswerMessageBox(ui::MessageBoxDefaultAnswer(ui::vbYesNo + ui::vbDefaultButton2));
  g.Command2.Click();
  ASSERT_EQ(host_.MessageBoxTexts().size(), 2u);
  EXPECT_EQ(host_.MessageBoxTexts()[0],
            "Acme Tools holds a credit of 5.00 from Transaction ID 5550002: refund it or "
            "apply it.\r\n\r\nCharge Acme Tools 146.00 anyway?");
  EXPECT_EQ(host_.MessageBoxTexts()[1].rfind("Nothing was charged: Acme Tools holds a credit", 0),
            0u)
      << host_.MessageBoxTexts()[1];
  EXPECT_TRUE(sim_.Requests().empty());
}

// Gateway sales a kept manual review links to the customer would pay its invoices once the
// review is posted: a charge of those invoices asks first (No the default) and names the review;
// a sale to a new sales receipt pays no invoice and is not asked about.
TEST_F(SwipeSubmitTest, SalesWaitingInAKeptReviewAreAskedAboutBeforeTheInvoicesAreCharged) {
  {
    auto side = platform::db::Database::Create(logs_ / "democo_kj.db");
    for (const std::string_view statement : kj::sidedb::kCreateStatements) {
      side.Execute(statement);
    }
    side.Execute("insert into reviewrun(batchid,startdate,listeddate) values(7,'12/01/2026',"
                 "'12/13/2026 09:15:00')");
    for (int i = 0; i < 12; ++i) {
      side.Execute("insert into reviewrecords(customername,transaction_id,action_type,success,"
                   "amount,actiontype,skip) values(?,?,'sale','1','12.50','Receive Payment','')",
                   {i == 11 ? "ACME TOOLS" : "Acme Tools", std::to_string(4100 + i)});
    }
    // Another customer's sale and one the review skips are not Acme Tools' money.
    side.Execute("insert into reviewrecords(customername,transaction_id,action_type,success,"
                 "amount,skip) values('Corner Cafe','4200','sale','1','9.00','')");
    side.Execute("insert into reviewrecords(customername,transaction_id,action_type,success,"
                 "amount,skip) values('Acme Tools','4201','sale','1','9.00','X')");
  }
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplyOpenInvoices);
  host_.AnswerMessageBox(ui::MessageBoxDefaultAnswer(ui::vbYesNo + ui::vbDefaultButton2));
  f.Command2.Click();
  ASSERT_FALSE(host_.MessageBoxTexts().empty());
  const std::string asked = host_.MessageBoxTexts()[0];
  EXPECT_NE(asked.find("12 gateway sales of 150.00 in all linked to 'Acme Tools' wait in the "
                       "manual review kept from the reconciliation listed 12/13/2026 09:15:00"),
            std::string::npos)
      << asked;
  EXPECT_NE(asked.find("Charge Acme Tools 151.00 anyway?"), std::string::npos) << asked;
  EXPECT_EQ(host_.Shown()[0].buttons, ui::vbYesNo + ui::vbQuestion + ui::vbDefaultButton2);
  EXPECT_TRUE(sim_.Requests().empty());

  auto& g = SwipedFor("Acme Tools", SwipeForm::kApplyNewSalesReceipt);
  g.ItemList.ChooseText("Consulting");
  g.Amount.SetText("20.00");
  g.Command2.Click();
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u)
      << (host_.Shown().empty() ? "" : host_.Shown()[0].Describe());
  EXPECT_EQ(sim_.Transactions().size(), 1u);
}

// A kept sale whose amount the review does not give is still the customer's money: the question
// counts it and says the sum is at least what could be read, never a sum that leaves it out.
TEST_F(SwipeSubmitTest, AKeptSaleWithoutAReadableAmountMakesTheSumAtLeast) {
  {
    auto side = platform::db::Database::Create(logs_ / "democo_kj.db");
    for (const std::string_view statement : kj::sidedb::kCreateStatements) {
      side.Execute(statement);
    }
    side.Execute("insert into reviewrun(batchid,startdate,listeddate) values(7,'12/01/2026',"
                 "'12/13/2026 09:15:00')");
    side.Execute("insert into reviewrecords(customername,transaction_id,action_type,success,"
                 "amount,skip) values('Acme Tools','4100','sale','1','12.50',''),"
                 "('Acme Tools','4101','sale','1','',''),('Acme Tools','4102','sale','1','x1','')");
  }
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplyOpenInvoices);
  host_.AnswerMessageBox(ui::MessageBoxDefaultAnswer(ui::vbYesNo + ui::vbDefaultButton2));
  f.Command2.Click();
  ASSERT_FALSE(host_.MessageBoxTexts().empty());
  const std::string asked = host_.MessageBoxTexts()[0];
  EXPECT_NE(asked.find("3 gateway sales of at least 12.50 linked to 'Acme Tools' wait"),
            std::string::npos)
      << asked;
  EXPECT_TRUE(sim_.Requests().empty());
}

TEST_F(SwipeSubmitTest, NewSalesReceiptAndProcessAndClose) {
  auto& f = SwipedFor("Corner Cafe", SwipeForm::kApplyNewSalesReceipt);
  // Corner Cafe has no stored record: the window ticked AddToVault for it; not this time.
  ASSERT_TRUE(f.AddToVault.Checked());
  f.AddToVault.SetValue(ui::vbUnchecked);
  f.ItemList.ChooseText("Consulting");
  f.Amount.SetText("1234.5");
  f.OrderDescription.SetText("Lunch & coffee");
  f.Command1.Click();
  const std::string id = Line(ResultBox(), "TRANS_ID");
  ASSERT_FALSE(id.empty()) << ResultBox();
  EXPECT_EQ(Writes(Requests()), (Texts{"SalesReceiptAdd"}));
  const auto receipts = Query(sdk::RequestKind::kSalesReceiptQuery,
                              [&](sdk::Record& q) { q.Add("RefNumber", "G" + id); });
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].GetRef("CustomerRef"), "Corner Cafe");
  EXPECT_EQ(receipts[0].Items("SalesReceiptLine").at(0)->GetCents("Amount"), 123450);
  // The window shows the regional text; the gateway gets the plain number.
  EXPECT_EQ(sim_.FindTransaction(id)->actions.at(0).amount, "1234.50");
  EXPECT_NE(sim_.Requests().back().body.find("<Amount>1234.50</Amount>"), std::string::npos);
  EXPECT_EQ(Sql("select reftype, amount from transactions"), "Manual-SR|1234.50");
  EXPECT_EQ(sim_.FindTransaction(id)->order_description, "Lunch  and  coffee");
  EXPECT_FALSE(runtime_.IsLoaded<SwipeForm>());
}

TEST_F(SwipeSubmitTest, NewCustomerWithTheCardStoredAtTheGateway) {
  auto& f = SwipedFor("Harbor Books", SwipeForm::kApplyNewSalesReceipt, /*new_customer=*/true);
  f.Billing_FirstName.SetText("Mia");
  f.Billing_LastName.SetText("Chen");
  f.Billing_Company.SetText("Harbor Books LLC");
  f.ItemList.ChooseText("Consulting");
  f.Amount.SetText("80");
  f.AddToVault.SetValue(ui::vbChecked);
  f.Command2.Click();
  const std::string box = ResultBox();
  const std::string id = Line(box, "TRANS_ID");
  const std::string vault = Line(box, "VELT_ID");
  ASSERT_FALSE(id.empty()) << box;
  ASSERT_FALSE(vault.empty()) << box;
  EXPECT_EQ(LastRequest(), Golden("encrypted_new_customer_qvz.xml"));
  EXPECT_EQ(Writes(Requests()),
            (Texts{"CustomerAdd", "DataExtMod", "CustomerMod", "SalesReceiptAdd"}));
  const auto c = ByName(sdk::RequestKind::kCustomerQuery, "Harbor Books");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Get("FirstName"), "Mia");
  EXPECT_EQ(c->GetRef("PreferredPaymentMethodRef"), "Visa");
  EXPECT_EQ(c->Get("CompanyName"), "Harbor Books LLC");
  // The bare id: a swipe gives no last four to keep with it.
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Harbor Books", "VELTID"), vault);
  EXPECT_EQ(Sql("select reftype, transid from transactions"), "Manual-SR|" + id);
}

// The build whose brand posts its form, with a plain reader: the tracks and the typed expiry go
// as form fields, the reply is shown once as it came, then the result box.
TEST_F(SwipeSubmitTest, FormPostBrandSendsTheFormAndShowsTheReplyOnce) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "Encrypted", "1");
  // This kind keeps the stored-record id in a field of its own name.
  Query(sdk::RequestKind::kDataExtDefAdd, [](sdk::Record& f) {
    f.Set("OwnerID", "0").Set("DataExtName", "VaultID").SetInt("DataExtType", 7);
    f.Add("AssignToObject", "12");
  });
  company_->ClearJournal();
  auto& f = OpenFromMenu("Ostrel Merchants", kj::GatewayKind::kOl);
  f.ApplyMethod[SwipeForm::kApplySpecificInvoice].Click();
  f.CustomerList.ChooseText("Acme Tools");
  f.OpenInvoices.ChooseText("1002");
  f.Billing_Phone.SetText("217-555-0100");
  reader_->Swipe(dev::PlainCardRead("4111111111111111", "2912", "DOE/JANE"));
  f.PaymentMethods.ChooseText("Visa");
  f.ExpDate.SetText("12/29");
  host_.ClearShown();
  f.Command2.Click();

  ASSERT_EQ(host_.Shown().size(), 2u) << host_.Shown().back().text;
  const auto& reply = host_.Shown()[0];
  EXPECT_FALSE(reply.title.has_value());
  EXPECT_EQ(reply.text.rfind("response=1&responsetext=", 0), 0u) << reply.text;
  const std::string box = ResultBox();
  const std::string id = Line(box, "TRANS_ID");
  ASSERT_FALSE(id.empty()) << box;
  EXPECT_NE(reply.text.find("transactionid=" + id), std::string::npos);
  EXPECT_EQ(sim_.Requests().back().path, "/api/transact.php");
  EXPECT_EQ(LastRequest(), Golden("plain_chosen_invoice_form_post.txt"));
  EXPECT_EQ(Line(box, "AVS_MSG").empty(), Line(box, "AVS_CODE").empty());
  // No stored id under this kind's field for Acme Tools: the window asked the gateway to store
  // the card, and the id it gave goes to the customer with the preferred method, then the payment.
  EXPECT_FALSE(Line(box, "CUSTOMER_VAULT_ID").empty()) << box;
  EXPECT_EQ(Writes(Requests()), (Texts{"DataExtMod", "CustomerMod", "ReceivePaymentAdd"}));
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Acme Tools", "VaultID"),
            Line(box, "CUSTOMER_VAULT_ID"));
  const auto t = sim_.FindTransaction(id);
  EXPECT_EQ(t->cc_number.substr(t->cc_number.size() - 4), "1111");
  EXPECT_EQ(t->cc_exp, "1229");
  EXPECT_EQ(t->order_id, "1002");
  const auto p = PaymentByRef("G" + id);
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->Items("AppliedToTxn").size(), 1u);
  EXPECT_EQ(p->Items("AppliedToTxn")[0]->Get("RefNumber"), "1002");
  EXPECT_EQ(Sql("select reftype, amount from transactions"), "Manual-RP|51.00");
}

TEST_F(SwipeSubmitTest, DeclineLeavesTheWindowFilledAndAuditsFailure) {
  auto& f = SwipedFor("Corner Cafe", SwipeForm::kApplyNewSalesReceipt);
  f.ItemList.ChooseText("Consulting");
  f.Amount.SetText("13.13");
  f.Command2.Click();
  EXPECT_EQ(ResultBox().rfind("The transaction was NOT successful.  Please review below for "
                              "details.\r\n\r\nSTATUS_CODE: 2\r\n",
                              0),
            0u)
      << ResultBox();
  EXPECT_NE(Audit().find("| Process Swipe Transaction | FAILURE | SwipeForm Form | Transaction "
                         "Failure"),
            std::string::npos);
  EXPECT_TRUE(Writes(Requests()).empty());
  EXPECT_FALSE(std::filesystem::exists(logs_ / "democo_kj.db"));
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.Amount.Text(), "13.13");
  EXPECT_EQ(f.ItemList.Text(), "Consulting");
  EXPECT_FALSE(f.SwipeData.Text().empty());
  EXPECT_FALSE(f.Encrypted().empty());
}

// The application refuses the payment after the gateway approved it: the refusal is reported with
// the transaction id, and the row and the audit line are written all the same.
TEST_F(SwipeSubmitTest, RefusedReceivePaymentIsReportedAndTheChargeStaysOnRecord) {
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplyOpenInvoices);
  LockRequestsHolding("ReceivePaymentAdd", 1, /*status=*/3100);
  f.Command2.Click();
  const std::string id = Line(ResultBox(), "TRANS_ID");
  ASSERT_FALSE(id.empty()) << ResultBox();
  Texts reports;
  for (const auto& d : host_.Shown()) {
    if (d.text.find("Encountered error") != std::string::npos) reports.push_back(d.text);
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("SwipeForm - Encountered error on ProcessSwipeTransaction: The "
                             "payment was approved by the gateway (Transaction ID: " +
                                 id + ")",
                             0),
            0u)
      << reports[0];
  EXPECT_FALSE(PaymentByRef("G" + id).has_value());
  EXPECT_EQ(Sql("select quote(refnum), reftype, transid from transactions"), "''|Manual-RP|" + id);
  EXPECT_NE(Audit().find("SUCCESS | SwipeForm Form | Transaction ID=" + id), std::string::npos);
  EXPECT_TRUE(f.Visible());
}

TEST_F(SwipeSubmitTest, GatewayTimeOutPostsNothing) {
  SilentPeer silent;
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplyOpenInvoices);
  ScopedGatewayHost to_silent(silent.Host(), sim_.ca_file().string());
  f.gateway_timeouts = {std::chrono::seconds(2), std::chrono::milliseconds(500)};
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text.rfind("The outcome of this transaction is unknown", 0), 0u)
      << host_.Shown()[0].text;
  EXPECT_TRUE(Writes(Requests()).empty());
  EXPECT_NE(Audit().find("| UNKNOWN |"), std::string::npos);
  EXPECT_EQ(Sql("select reftype from transactions"), "Unknown");
  EXPECT_FALSE(f.SwipeData.Text().empty());  // kept for a check and a deliberate retry
}

// A swipe whose answer was lost holds the customer: a new swipe of the card (an encrypting
// reader's data differs each time) asks first, No the default, and "No" charges nothing. One
// sale for one balance.
TEST_F(SwipeSubmitTest, AReswipeAfterALostAnswerChargesNothingWithoutTheUsersWord) {
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplyOpenInvoices);
  sim::gateway::Rules rules = sim_.rules();
  sim::gateway::EndpointFault drop;
  drop.drop_connection = true;
  rules.faults["ProcessTransaction"] = drop;
  rules.faults["TransactionAPI"] = drop;
  sim_.SetRules(rules);
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().at(0).text.rfind("The outcome of this transaction is unknown", 0), 0u);
  ASSERT_EQ(sim_.Transactions().size(), 1u);

  reader_->Swipe(dev::EncryptingCardRead("4111111111111111", "2912", "DOE/JANE"));
  f.PaymentMethods.ChooseText("Visa");
  f.CVV.SetText("123");
  host_.ClearShown();
  host_.AnswerMessageBox(ui::MessageBoxDefaultAnswer(ui::vbYesNo + ui::vbDefaultButton2));
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().size(), 2u) << host_.Shown().at(0).Describe();
  EXPECT_EQ(host_.Shown()[0].buttons, ui::vbYesNo + ui::vbQuestion + ui::vbDefaultButton2);
  EXPECT_EQ(host_.Shown()[1].text.rfind("Nothing was charged: ", 0), 0u) << host_.Shown()[1].text;
  EXPECT_EQ(sim_.Transactions().size(), 1u);
}

// An encrypting reader's sale whose answer was lost, once its request can no longer land: the
// gateway's list never shows that card, but the sale carries an order id (the program's own
// reference for open invoices) that the list gives back, so the list finds it. The same swipe
// again says it went through and what records it, asks (No the default) and charges nothing;
// the line is the found sale's, charged and not yet posted.
TEST_F(SwipeSubmitTest, ALostEncryptingSwipeIsFoundInTheListByItsOrderId) {
  ::setenv("KJ_IN_FLIGHT_SECONDS", "0", 1);
  struct Unset {
    ~Unset() { ::unsetenv("KJ_IN_FLIGHT_SECONDS"); }
  } unset;
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplyOpenInvoices);
  sim::gateway::Rules rules = sim_.rules();
  const sim::gateway::Rules readable = rules;
  sim::gateway::EndpointFault drop;
  drop.drop_connection = true;
  rules.faults["ProcessTransaction"] = drop;
  sim_.SetRules(rules);
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().at(0).text.rfind("The outcome of this transaction is unknown", 0), 0u);
  ASSERT_EQ(sim_.Transactions().size(), 1u);
  sim_.SetRules(readable);  // the list answers, and so would a second sale

  reader_->Swipe(dev::EncryptingCardRead("4111111111111111", "2912", "DOE/JANE"));
  f.PaymentMethods.ChooseText("Visa");
  f.CVV.SetText("123");
  host_.ClearShown();
  host_.AnswerMessageBox(ui::MessageBoxDefaultAnswer(ui::vbYesNo + ui::vbDefaultButton2));
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().size(), 2u) << host_.Shown().at(0).Describe();
  const std::string sale = sim_.Transactions().at(0).transaction_id;
  EXPECT_EQ(host_.Shown()[0].buttons, ui::vbYesNo + ui::vbQuestion + ui::vbDefaultButton2);
  EXPECT_NE(host_.Shown()[0].text.find("was approved by the gateway (Transaction ID: " + sale +
                                       ") and is not recorded in the company file yet"),
            std::string::npos)
      << host_.Shown()[0].text;
  EXPECT_EQ(host_.Shown()[1].text.rfind("Nothing was charged: ", 0), 0u) << host_.Shown()[1].text;
  EXPECT_NE(host_.Shown()[1].text.find("record the received payment G" + sale +
                                       " of 151.00 from 'Acme Tools' in the company file"),
            std::string::npos)
      << host_.Shown()[1].text;
  EXPECT_EQ(sim_.Transactions().size(), 1u);
  EXPECT_TRUE(kj::engine::IsProgramOrderIdOf(sim_.Transactions().at(0).order_id, kCompany,
                                             "Acme Tools"))
      << sim_.Transactions().at(0).order_id;
  const auto lines = kj::ledger::ChargeLedger::Program().Entries(kCompany);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].state, kj::ledger::ChargeState::kNotPosted);
  EXPECT_EQ(lines[0].trans_id, sale);
  // The line kept the reference its request carried: the one the list gives back.
  EXPECT_EQ(lines[0].order_id, sim_.Transactions().at(0).order_id);
}

// "Process and Close" with a gateway that cannot be reached reports it like "Process and New";
// the window stays and the program goes on.
TEST_F(SwipeSubmitTest, UnreachableGatewayUnderProcessAndCloseIsReported) {
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplyOpenInvoices);
  ScopedGatewayHost nowhere("localhost:1", sim_.ca_file().string());
  ASSERT_NO_THROW(f.Command1.Click());
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(
      host_.Shown()[0].text.rfind("SwipeForm - Encountered error on ProcessSwipeTransaction: ", 0),
      0u)
      << host_.Shown()[0].text;
  EXPECT_TRUE(runtime_.IsLoaded<SwipeForm>());
  EXPECT_TRUE(f.Visible());
  EXPECT_TRUE(Writes(Requests()).empty());
  EXPECT_TRUE(sim_.Requests().empty());
}

// Approval is the status alone: a reply without its optional AVS and CVV texts is recorded.
TEST_F(SwipeSubmitTest, ApprovalWithoutOptionalReplyElementsIsRecorded) {
  sim::gateway::Rules rules;
  rules.omit_reply_elements = {"CVV2_MSG", "AVS_MSG", "ORDERID"};
  sim_.SetRules(rules);
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplyOpenInvoices);
  f.Command2.Click();
  const std::string id = Line(ResultBox(), "TRANS_ID");
  ASSERT_FALSE(id.empty()) << ResultBox();
  EXPECT_NE(ResultBox().find("\r\nCVV2_MSG: \r\n"), std::string::npos);
  EXPECT_TRUE(PaymentByRef("G" + id).has_value());
  EXPECT_NE(Audit().find("SUCCESS | SwipeForm Form | Transaction ID=" + id), std::string::npos);
}

// A check that fails inside (a total due that is no number) is a refused entry: nothing is sent.
TEST_F(SwipeSubmitTest, FailureInsideTheEntryCheckSendsNothing) {
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplySpecificInvoice);
  f.OpenInvoices.ChooseText("1002");
  f.TotalDue.SetText("due soon");
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text.rfind("SwipeForm - Encountered error on ValidateClick: ", 0), 0u)
      << host_.Shown()[0].text;
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_TRUE(f.Visible());
}

// The customer's record refused after the approval: reported with the transaction id, and the
// payment, the row and the audit line follow.
TEST_F(SwipeSubmitTest, RefusedCustomerUpdateIsReportedAndThePaymentStillRecorded) {
  auto& f = SwipedFor("Acme Tools", SwipeForm::kApplyOpenInvoices);
  f.UpdateCustRecord.SetValue(ui::vbChecked);
  LockRequestsHolding("<CustomerModRq", 1, /*status=*/3200);
  f.Command2.Click();
  const std::string id = Line(ResultBox(), "TRANS_ID");
  ASSERT_FALSE(id.empty()) << ResultBox();
  Texts reports;
  for (const auto& d : host_.Shown()) {
    if (d.text.find("Encountered error") != std::string::npos) reports.push_back(d.text);
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("(Transaction ID: " + id +
                            ") but the customer's record was not "
                            "updated: Tessaro refused the change of the customer Acme Tools "
                            "(status 3200"),
            std::string::npos)
      << reports[0];
  EXPECT_EQ(ByName(sdk::RequestKind::kCustomerQuery, "Acme Tools")->Get("Phone"), "555-0100");
  EXPECT_TRUE(PaymentByRef("G" + id).has_value());
  EXPECT_NE(Audit().find("SUCCESS | SwipeForm Form | Transaction ID=" + id), std::string::npos);
}

TEST_F(SwipeSubmitTest, CustomerWriteBackSendsNoChangeForAnUnknownCustomer) {
  kj::engine::CustomerChange change;
  change.fields = {{"Phone", "217-555-0199"}};
  company_->ClearJournal();
  EXPECT_THROW(kj::engine::UpdateCustomerRecord(kCompany, "Nobody Known", change, "UpdateCustInfo"),
               kj::AppError);
  EXPECT_TRUE(Writes(Requests()).empty());
  // Nothing changed: not even the look-ups are made.
  company_->ClearJournal();
  kj::engine::UpdateCustomerRecord(kCompany, "Acme Tools", {}, "UpdateCustInfo");
  EXPECT_TRUE(Requests().empty());
}

// Entries the check refuses: shown in one box, nothing sent.
TEST_F(SwipeSubmitTest, RefusedEntriesSendNothing) {
  auto& f = OpenFromMenu();
  host_.ClearShown();
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].title, std::optional<std::string>("Plenar KJ"));
  EXPECT_EQ(host_.Shown()[0].text.rfind("You must select a customer.  \r\n", 0), 0u);
  EXPECT_TRUE(sim_.Requests().empty());
}

}  // namespace
