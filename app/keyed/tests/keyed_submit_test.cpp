// The keyed submit step end to end: the program's own gateway environment over HTTPS to the
// loopback gateway simulator, postings into the simulated accounting company, the side database
// read back by sqlite3, the audit trail in padss.txt.
#include "app/keyed/keyed_submit.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "app/accounting/round_trip.h"
#include "app/engine/postings.h"
#include "app/keyed/process_transaction_form.h"
#include "app/ledger/charge_ledger.h"
#include "app/listener/menu_listener.h"
#include "app/payments/program_environment.h"
#include "app/shell/forms/message_form.h"
#include "app/testing/gateway_host.h"
#include "platform/net/error.h"
#include "app/shell/log_format.h"
#include "app/shell/settings.h"
#include "app/testing/request_fixture.h"
#include "platform/sdk/error.h"
#include "platform/sdk/events.h"
#include "sim/gateway/simulator.h"

namespace a_PaymentFunctions {
namespace {

// These tests resolve a charge as if its request could no longer land (the window's own test
// is the ledger's).
const bool kNoInFlightWindow = ::setenv("KJ_IN_FLIGHT_SECONDS", "0", 1) == 0;

namespace sdk = platform::sdk;
using kj::testing::ScopedGatewayHost;

// The window as the step sees it: what was hidden, shown and finished.
class RecordingWindow : public KeyedWindow {
 public:
  bool Confirm(const std::string& text, const std::string&) override {
    events.push_back("confirm");
    boxes.push_back(text);
    return confirm_answer;
  }
  bool confirm_answer = false;
  std::function<void()> on_box;
  void Hide() override { events.push_back("hide"); }
  void ShowMessage(const std::string& text, const std::string& title) override {
    if (on_box) on_box();
    events.push_back("box");
    boxes.push_back(text);
    titles.push_back(title);
  }
  void SetVaultID(const std::string& id) override { events.push_back("vault " + id); }
  void Finish(bool close_after) override { events.push_back(close_after ? "close" : "new"); }
  std::vector<std::string> events, boxes, titles;
};

class KeyedSubmitTest : public kj::testing::RequestFixture {
 protected:
  KeyedSubmitTest() : pointer_(sim_) {
    logs_ = MakeDefaultLogFolder();
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "pw");
    sim::gateway::Rules rules;
    rules.decline_amounts = {"13.13"};
    sim_.SetRules(rules);
  }

  KeyedSubmission CardSale() {
    KeyedSubmission s;
    s.company = kCompany;
    s.customer_name = "Acme Tools";
    s.posting.payment_method = "Visa";
    s.posting.deposit_account = "Undeposited Funds";
    s.posting.method = ApplyMethod::kOpenInvoices;
    s.entries.card.number = "4111111111111111";
    s.entries.card.exp_date = "1229";
    s.entries.card.cvv = "123";
    s.entries.amount_cents = 15100;
    s.entries.billing.first_name = "Jane";
    s.entries.billing.last_name = "Doe";
    s.entries.billing.address.zip = "62701";
    return s;
  }

  // A business check from the given account, otherwise the card sale's entries.
  KeyedSubmission CheckSale(const std::string& check_name, const std::string& account) {
    KeyedSubmission s = CardSale();
    s.posting.payment_method = "E-Check";
    s.entries.method = kj::engine::PaymentMethodKind::kCheck;
    s.entries.bank.name = check_name;
    s.entries.bank.routing_number = "021000021";
    s.entries.bank.account_number = account;
    s.entries.bank.holder_type = "business";
    s.entries.bank.account_type = "checking";
    s.entries.bank.sec_code = "CCD";
    return s;
  }

  // The keyed window as the host's menu pick opens it for the demo company.
  ProcessTransaction& OpenFromMenu() {
    listener_ = std::make_unique<KJMenuListener>(runtime_, [] {});
    sdk::EventMsgSet event;
    event.event =
        sdk::Event{std::nullopt, sdk::MenuEvent{"C:\\Books\\DemoCo.qbw", "ProcessPayment"}};
    listener_->inform(sdk::RenderEventXml(event));
    return runtime_.Get<ProcessTransaction>();
  }

  std::string Sql(const std::string& sql) {
    return kj::testing::Sqlite3(logs_ / "democo_kj.db", sql).value_or("<no sqlite3>");
  }
  std::string Audit() { return kj::testing::ReadFileBytes(logs_ / "padss.txt"); }
  std::optional<sdk::Record> PaymentByRef(const std::string& ref) {
    a_KJFunctions::Session s(kCompany, false);
    s.Open();
    sdk::MsgSetRequest set = s.NewMessageSet();
    set.Append(sdk::RequestKind::kReceivePaymentQuery).fields().Add("RefNumber", ref);
    auto rs = s.Execute(set, "t");
    s.End();
    const auto* list = rs.at(0).list();
    if (!list || list->empty()) return std::nullopt;
    return list->front();
  }

  // Acme Tools chosen in the window (its data and open invoices are read) with a keyed card
  // instead of its stored record.
  ProcessTransaction& KeyedCardForAcme() {
    auto& f = OpenFromMenu();
    f.CustomerList.SetListIndex(1);
    f.Billing_Phone.SetText("217-555-0100");  // the company file's short number would not pass
    f.UseVault.SetValue(platform::ui::vbUnchecked);
    f.PaymentMethods.SetText("Visa");
    f.CCNumber.SetText("4111111111111111");
    f.ExpDate.SetText("12/29");
    f.CVV.SetText("123");
    host_.ClearShown();
    return f;
  }
  std::string FirstBox() { return host_.Shown().empty() ? "" : host_.Shown()[0].text; }
  // The sales the gateway received.
  std::size_t Sales() const {
    std::size_t n = 0;
    for (const auto& r : sim_.Requests()) n += r.operation == "ProcessTransaction";
    return n;
  }
  std::string TransId(const std::string& box) {
    const auto at = box.find("TRANS_ID: ");
    if (at == std::string::npos) return "";
    return box.substr(at + 10, box.find("\r\n", at) - at - 10);
  }

  sim::gateway::GatewaySimulator sim_;
  ScopedGatewayHost pointer_;
  ProgramGatewayEnvironment env_;
  RecordingWindow window_;
  std::filesystem::path logs_;
  std::unique_ptr<KJMenuListener> listener_;
};

TEST_F(KeyedSubmitTest, ApprovedCardSaleIsPostedRecordedAndAudited) {
  KeyedSubmission s = CardSale();
  const KeyedOutcome out = ProcessMe(env_, s, window_, /*close_after=*/false);
  ASSERT_TRUE(out.sent);
  ASSERT_TRUE(out.reply.Approved()) << out.reply.status_msg;
  const std::string id = out.reply.trans_id;

  // The gateway got the sale as keyed.
  const auto t = sim_.FindTransaction(id);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->type, "sale");
  EXPECT_EQ(t->actions.at(0).amount, "151.00");

  // Hidden, then the result box with the gateway's own AVS and CVV texts, then reset for new.
  EXPECT_EQ(window_.events, (std::vector<std::string>{"hide", "box", "new"}));
  EXPECT_EQ(window_.titles[0], "Plenar Transaction Results");
  const std::string& box = window_.boxes[0];
  EXPECT_EQ(box.rfind("The transaction was successful.  Details are shown below.\r\n\r\n"
                      "STATUS_CODE: 1\r\n",
                      0),
            0u);
  EXPECT_NE(box.find("TRANS_ID: " + id + "\r\n"), std::string::npos);
  EXPECT_NE(box.find("AVS_MSG: " + out.reply.avs_msg + "\r\n"), std::string::npos);
  EXPECT_FALSE(out.reply.avs_msg.empty());
  EXPECT_NE(box.find("CVV2_MSG: " + out.reply.cvv2_msg + "\r\n"), std::string::npos);
  EXPECT_TRUE(box.size() > 2 && box.substr(box.size() - 2) == "\r\n");
  EXPECT_NE(box.find("\r\nVELT_ID: "), std::string::npos);

  // The received payment, auto-applied, with the gateway references.
  const auto p = PaymentByRef("G" + id);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Get("TxnID"), out.posting_ref);
  EXPECT_EQ(p->Get("Memo"), "TransID: " + id);
  EXPECT_EQ(p->GetCents("TotalAmount"), 15100);
  EXPECT_EQ(p->Items("AppliedToTxn").size(), 2u);

  // The side database row and the audit line.
  EXPECT_EQ(Sql("select refnum, reftype, transid, batchid, amount from transactions"),
            out.posting_ref + "|Manual-RP|" + id + "|0|151.00");
  EXPECT_NE(Audit().find("Process Keyed Transaction | SUCCESS | ProcessTransaction Form | "
                         "Transaction ID=" + id),
            std::string::npos);
  EXPECT_TRUE(host_.Shown().empty()) << host_.Shown()[0].text;
}

TEST_F(KeyedSubmitTest, ECheckToOneInvoiceAndProcessAndClose) {
  KeyedSubmission s = CheckSale("Acme & Sons", "123456789");
  s.entries.amount_cents = 5100;
  s.posting.method = ApplyMethod::kSpecificInvoice;
  s.posting.invoice = "1002";
  const KeyedOutcome out = ProcessMe(env_, s, window_, /*close_after=*/true);
  ASSERT_TRUE(out.reply.Approved()) << out.reply.status_msg;
  EXPECT_EQ(s.entries.bank.name, "Acme  and  Sons");
  const auto t = sim_.FindTransaction(out.reply.trans_id);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->payment, "check");
  EXPECT_EQ(t->order_id, "1002");
  EXPECT_EQ(window_.events.back(), "close");
  const auto p = PaymentByRef("G" + out.reply.trans_id);
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->Items("AppliedToTxn").size(), 1u);
  EXPECT_EQ(p->Items("AppliedToTxn")[0]->Get("RefNumber"), "1002");
  EXPECT_EQ(Sql("select reftype, amount from transactions"), "Manual-RP|51.00");
}

// Every sale carries an order id the gateway's lists give back unchanged, so a sale whose reply
// is lost can be found there: the invoice or sales receipt it pays where its number comes back
// as it is, else a reference of the program's own that names the payer and is the sale's alone
// (two sales of one payer on one day are numbered apart). References of earlier versions (the
// payer and the day only) are still read as the program's.
TEST_F(KeyedSubmitTest, EverySaleCarriesAnOrderIdTheListsGiveBack) {
  const kj::LogDateTime now = kj::LogNow();
  const std::string acme = kj::engine::ProgramOrderId(kCompany, "Acme Tools", now, "101500A1B2C3");
  const std::string cafe = kj::engine::ProgramOrderId(kCompany, "Corner Cafe", now, "101500A1B2C3");
  const std::string earlier = acme.substr(0, 21);  // "<payer part>-<day>", no sale's mark
  EXPECT_NE(acme, cafe);
  EXPECT_NE(acme, kj::engine::ProgramOrderId("OtherCo", "Acme Tools", now, "101500A1B2C3"));
  // The reference names its payer: read back by the payer's hash, never another's.
  for (const std::string& id : {acme, earlier}) {
    EXPECT_TRUE(kj::engine::IsProgramOrderId(id)) << id;
    EXPECT_TRUE(kj::engine::IsProgramOrderIdOf(id, kCompany, "Acme Tools")) << id;
    EXPECT_FALSE(kj::engine::IsProgramOrderIdOf(id, kCompany, "Corner Cafe")) << id;
    EXPECT_FALSE(kj::engine::IsProgramOrderIdOf(id, "OtherCo", "Acme Tools")) << id;
  }
  for (const std::string& other :
       {std::string("1001"), std::string("777001-20261218"), std::string("W-4300000001"),
        std::string("R-7"), std::string(), acme + "0", acme.substr(0, acme.size() - 1),
        acme.substr(0, 22), earlier + "-", acme.substr(0, 22) + "1015x0A1B2C3",
        acme.substr(0, 22) + "101500a1b2c3"}) {
    EXPECT_FALSE(kj::engine::IsProgramOrderId(other)) << other;
  }
  struct Case {
    const char* customer;
    ApplyMethod method;
    const char* document;  // the order id when it is the document's number, else ""
  };
  const std::vector<Case> cases = {
      {"Acme Tools", ApplyMethod::kOpenInvoices, ""},
      {"Acme Tools", ApplyMethod::kNewSalesReceipt, ""},
      {"Corner Cafe", ApplyMethod::kNewSalesReceipt, ""},
      {"Acme Tools", ApplyMethod::kSpecificInvoice, "1002"},
      {"Acme Tools", ApplyMethod::kExistingReceipt, "R-7"},
      // Numbers the lists would not give back as they are: the program's reference instead.
      {"Acme Tools", ApplyMethod::kSpecificInvoice, "INV/22"},
      {"Acme Tools", ApplyMethod::kExistingReceipt, "O'Brien 7"},
  };
  std::set<std::string> made;
  for (const Case& c : cases) {
    KeyedSubmission s = CardSale();
    s.customer_name = c.customer;
    s.posting.method = c.method;
    s.posting.invoice = c.method == ApplyMethod::kSpecificInvoice ? c.document : "";
    s.posting.sales_receipt = c.method == ApplyMethod::kExistingReceipt ? c.document : "";
    const std::string fragment = BuildXML(env_, s);
    ASSERT_TRUE(s.entries.order_id.has_value()) << c.customer << " " << c.document;
    const std::string id = *s.entries.order_id;
    EXPECT_NE(fragment.find("<OrderID>" + id + "</OrderID>"), std::string::npos)
        << c.customer << " " << c.document << ": " << fragment;
    EXPECT_TRUE(kj::engine::OrderIdListedUnchanged(id)) << id;
    EXPECT_LE(id.size(), kj::engine::kMaxOrderIdLength) << id;
    if (kj::engine::OrderIdListedUnchanged(c.document)) {
      EXPECT_EQ(id, c.document);
    } else {
      EXPECT_TRUE(kj::engine::IsProgramOrderIdOf(id, kCompany, c.customer)) << id;
      EXPECT_TRUE(made.insert(id).second) << "two sales numbered alike: " << id;
    }
  }
  // Sent and listed: the gateway keeps it as it was sent.
  KeyedSubmission s = CardSale();
  const KeyedOutcome out = ProcessMe(env_, s, window_, /*close_after=*/false);
  ASSERT_TRUE(out.reply.Approved()) << out.reply.status_msg;
  const auto t = sim_.FindTransaction(out.reply.trans_id);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->order_id, s.entries.order_id.value_or(""));
  EXPECT_TRUE(kj::engine::IsProgramOrderIdOf(t->order_id, kCompany, "Acme Tools")) << t->order_id;
}

TEST_F(KeyedSubmitTest, DeclineIsShownAuditedAndPostsNothing) {
  KeyedSubmission s = CardSale();
  s.entries.amount_cents = 1313;
  const KeyedOutcome out = ProcessMe(env_, s, window_, false);
  ASSERT_TRUE(out.sent);
  EXPECT_FALSE(out.reply.Approved());
  EXPECT_EQ(window_.events, (std::vector<std::string>{"box"}));  // not hidden, not reset
  EXPECT_EQ(window_.boxes[0].rfind(
                "The transaction was NOT successful.  Please review below for details.\r\n\r\n"
                "STATUS_CODE: 2\r\n",
                0),
            0u);
  EXPECT_NE(Audit().find("| FAILURE | ProcessTransaction Form | Transaction Failure"),
            std::string::npos);
  for (const auto& line : company_->journal()) EXPECT_NE(line.request, "ReceivePaymentAdd");
  EXPECT_FALSE(std::filesystem::exists(logs_ / "democo_kj.db"));
}

TEST_F(KeyedSubmitTest, GatewayTimeOutIsAnUnknownOutcomeAndNothingIsPosted) {
  // A peer that accepts the connection and never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ScopedGatewayHost silent("localhost:" + std::to_string(ntohs(addr.sin_port)),
                           sim_.ca_file().string());
  ProgramGatewayEnvironment quick(GatewayTimeouts{std::chrono::seconds(2),
                                                  std::chrono::milliseconds(500)});
  KeyedSubmission s = CardSale();
  const KeyedOutcome out = ProcessMe(quick, s, window_, false);
  ::close(fd);
  // A time-out cannot tell whether the request arrived: the charge may stand.
  EXPECT_TRUE(out.sent);
  EXPECT_EQ(out.outcome, TransactionOutcome::kUnknown);
  EXPECT_EQ(out.unknown_reason.rfind("no reply from the gateway (", 0), 0u) << out.unknown_reason;
  EXPECT_EQ(window_.events, (std::vector<std::string>{"box"}));
  EXPECT_TRUE(host_.Shown().empty());
  // Only the customer's credits were asked before the charge; nothing was written.
  EXPECT_EQ(Requests(), std::vector<std::string>{"ReceivePaymentQuery"});
  EXPECT_NE(Audit().find("| UNKNOWN |"), std::string::npos);
}

TEST_F(KeyedSubmitTest, ApprovedChargeWhosePostingFailsIsReportedWithTheTransactionId) {
  KeyedSubmission s = CardSale();
  s.customer_name = "Nobody Known";  // the application refuses the payment
  const KeyedOutcome out = ProcessMe(env_, s, window_, false);
  ASSERT_TRUE(out.reply.Approved());
  EXPECT_EQ(out.posting_ref, "");
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_NE(host_.Shown()[0].text.find("approved by the gateway (Transaction ID: " +
                                       out.reply.trans_id + ")"),
            std::string::npos);
  // The flow goes on: the row (without reference), the SUCCESS line, the reset.
  EXPECT_EQ(Sql("select quote(refnum), transid from transactions"), "''|" + out.reply.trans_id);
  EXPECT_NE(Audit().find("SUCCESS"), std::string::npos);
  EXPECT_EQ(window_.events.back(), "new");
}

// The accounting application stops answering after the gateway approved: every write to it
// fails, each failure is reported with the charge's id, and the side-database row, the audit
// line and the reset still follow.
TEST_F(KeyedSubmitTest, AccountingApplicationGoneAfterApprovalStillLeavesTheRowAndAudit) {
  KeyedSubmission s = CardSale();
  s.update_cust_record = true;
  s.entries.stored.add = true;
  // It answers the look-up before the charge, then goes away.
  GoneAfterRequestHolding("<ReceivePaymentQueryRq");
  KeyedOutcome out;
  ASSERT_NO_THROW(out = ProcessMe(env_, s, window_, false));
  company_->RefuseConnections(false);
  ASSERT_TRUE(out.reply.Approved()) << out.reply.status_msg;
  const std::string id = out.reply.trans_id;
  EXPECT_EQ(out.posting_ref, "");
  EXPECT_EQ(Sql("select quote(refnum), reftype, transid from transactions"),
            "''|Manual-RP|" + id);
  EXPECT_NE(Audit().find("SUCCESS | ProcessTransaction Form | Transaction ID=" + id),
            std::string::npos);
  EXPECT_EQ(window_.events.back(), "new");
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 4u);  // customer update, stored record, payment method, posting
  for (const auto& box : boxes) {
    EXPECT_NE(box.find("approved by the gateway (Transaction ID: " + id + ")"), std::string::npos)
        << box;
  }
}

TEST_F(KeyedSubmitTest, LockedCustomerRecordIsRetriedWithNotices) {
  company_->RefuseNextOf(sdk::RequestKind::kReceivePaymentAdd, 1, sdk::values::kStatusRecordLocked,
                         "The record is in use by another user; it cannot be changed now.");
  KeyedSubmission s = CardSale();
  const KeyedOutcome out = ProcessMe(env_, s, window_, false);
  ASSERT_TRUE(out.reply.Approved());
  EXPECT_FALSE(out.posting_ref.empty());
  EXPECT_EQ(runtime_.Get<MessageForm>().MessageArea.Text(),
            "A necessary record appears to be locked.  Please wait while we retry.  We will "
            "retry up to 5 times.  Transaction ID: " + out.reply.trans_id + "\r\n");
}

// From the host's menu pick through the window's "Process and New" to the company file.
TEST_F(KeyedSubmitTest, MenuPickToCompanyFileThroughTheWindow) {
  auto& f = KeyedCardForAcme();
  ASSERT_TRUE(f.Visible());
  ASSERT_EQ(f.CompanyName.Text(), kCompany);
  ASSERT_EQ(f.CustomerList.Text(), "Acme Tools");
  f.Amount.SetText("151.00");
  f.Command2.Click();

  ASSERT_FALSE(host_.Shown().empty());
  const auto& box = host_.Shown()[0];
  EXPECT_EQ(box.title, std::optional<std::string>("Plenar Transaction Results"));
  ASSERT_EQ(box.text.rfind("The transaction was successful.", 0), 0u) << box.text;
  const std::string id = box.text.substr(box.text.find("TRANS_ID: ") + 10,
                                         box.text.find("\r\n", box.text.find("TRANS_ID: ")) -
                                             box.text.find("TRANS_ID: ") - 10);
  ASSERT_TRUE(sim_.FindTransaction(id).has_value());
  EXPECT_EQ(sim_.FindTransaction(id)->cc_exp, "1229");  // the window's cleaning reached the wire
  const auto p = PaymentByRef("G" + id);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->GetCents("TotalAmount"), 15100);
  EXPECT_EQ(Sql("select reftype, transid, batchid, amount from transactions"),
            "Manual-RP|" + id + "|0|151.00");
  EXPECT_NE(Audit().find("SUCCESS | ProcessTransaction Form | Transaction ID=" + id),
            std::string::npos);
  // Process and New: shown again, empty, stored-record boxes unticked.
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.Amount.Text(), "");
  EXPECT_EQ(f.CCNumber.Text(), "");
  EXPECT_FALSE(f.AddToVault.Checked());
}

// The writes into the company file, oldest first, without look-ups and displays.
std::vector<std::string> Writes(const std::vector<std::string>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) {
    if (r.ends_with("Add") || r.ends_with("Mod")) {
      if (r != "TxnDisplayMod") out.push_back(r);
    }
  }
  return out;
}

TEST_F(KeyedSubmitTest, NewCustomerGetsTheStoredRecordAndANewSalesReceipt) {
  // Longer than the application's 41 characters: the customer is added under the cut name, and
  // everything after it goes to that customer.
  const std::string typed = "Sunrise Landscaping and Snow Removal Services LLC";
  const std::string added = typed.substr(0, 41);
  KeyedSubmission s = CardSale();
  s.create_new_customer = true;
  s.customer_name = typed;
  s.posting.method = ApplyMethod::kNewSalesReceipt;
  s.posting.item = "Consulting";
  s.entries.stored.add = true;
  s.entries.description = "Spring clean-up";
  s.entries.billing.company = "Sunrise Co";
  s.entries.billing.phone = "217-555-0142";
  s.entries.billing.email = "ops@sunrise.example";
  s.entries.billing.address.line1 = "4 Oak Ln";
  s.entries.billing.address.city = "Springfield";
  s.entries.billing.address.state = "IL";
  const KeyedOutcome out = ProcessMe(env_, s, window_, /*close_after=*/false);
  ASSERT_TRUE(out.reply.Approved()) << out.reply.status_msg;
  EXPECT_TRUE(host_.Shown().empty()) << host_.Shown()[0].text;
  const std::string id = out.reply.trans_id;
  const std::string vault = out.reply.vault_id;
  ASSERT_FALSE(vault.empty());
  EXPECT_EQ(out.customer, added);

  // Customer first, then its stored record and preferred method, then the receipt.
  EXPECT_EQ(Writes(Requests()), (std::vector<std::string>{"CustomerAdd", "DataExtMod",
                                                          "CustomerMod", "SalesReceiptAdd"}));
  const auto c = ByName(sdk::RequestKind::kCustomerQuery, added);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Get("FirstName"), "Jane");
  EXPECT_EQ(c->Get("LastName"), "Doe");
  EXPECT_EQ(c->Get("Phone"), "217-555-0142");
  EXPECT_EQ(c->Get("Email"), "ops@sunrise.example");
  EXPECT_EQ(c->Find("BillAddress")->Get("Addr1"), "4 Oak Ln");
  EXPECT_EQ(c->Find("BillAddress")->Get("PostalCode"), "62701");
  EXPECT_EQ(c->Get("CompanyName"), "Sunrise Co");  // the billing company, set with the method
  EXPECT_EQ(c->GetRef("PreferredPaymentMethodRef"), "Visa");
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, added, "VELTID"), vault + ":1111");

  const auto receipts = ByTxnID(sdk::RequestKind::kSalesReceiptQuery, out.posting_ref);
  ASSERT_EQ(receipts.size(), 1u);
  const sdk::Record& r = receipts[0];
  EXPECT_EQ(r.GetRef("CustomerRef"), added);
  EXPECT_EQ(r.Get("RefNumber"), "G" + id);
  EXPECT_EQ(r.Get("Memo"), "TransID: " + id);
  EXPECT_EQ(r.GetRef("PaymentMethodRef"), "Visa");
  EXPECT_EQ(r.GetRef("DepositToAccountRef"), "Undeposited Funds");
  const auto lines = r.Items("SalesReceiptLine");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->GetCents("Amount"), 15100);
  EXPECT_EQ(lines[0]->GetRef("ItemRef"), "Consulting");
  EXPECT_EQ(lines[0]->Get("Desc"), "Spring clean-up");

  EXPECT_EQ(Sql("select refnum, reftype, transid, batchid, amount from transactions"),
            out.posting_ref + "|Manual-SR|" + id + "|0|151.00");
  EXPECT_EQ(window_.events, (std::vector<std::string>{"hide", "box", "vault " + vault, "new"}));
}

// When the application refuses the new customer, nothing goes to a customer of the cut name
// (it may be somebody else); both failures are reported with the charge's id.
TEST_F(KeyedSubmitTest, RefusedNewCustomerIsReportedAndNothingIsPostedToAnother) {
  KeyedSubmission s = CardSale();
  s.create_new_customer = true;
  s.customer_name = "Acme Tools and Dies of the Greater Springfield Area";
  s.posting.method = ApplyMethod::kNewSalesReceipt;
  s.posting.item = "Consulting";
  LockRequestsHolding("<CustomerAddRq", 1, 3100);
  const KeyedOutcome out = ProcessMe(env_, s, window_, false);
  ASSERT_TRUE(out.reply.Approved());
  EXPECT_EQ(out.customer, s.customer_name);
  EXPECT_EQ(out.posting_ref, "");
  const auto boxes = host_.MessageBoxTexts();
  const std::string approved = "(Transaction ID: " + out.reply.trans_id + ") but ";
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_NE(boxes.front().find(approved + "the new customer was not created: Tessaro did not add "
                               "the customer " + s.customer_name + "."),
            std::string::npos)
      << boxes.front();
  EXPECT_NE(boxes.back().find(approved + "was not recorded in Tessaro"), std::string::npos)
      << boxes.back();
  for (const auto& r : Query(sdk::RequestKind::kSalesReceiptQuery, [](sdk::Record&) {})) {
    EXPECT_NE(r.Get("Memo"), "TransID: " + out.reply.trans_id);
  }
  EXPECT_EQ(Sql("select quote(refnum), reftype from transactions"), "''|Manual-SR");
  EXPECT_NE(Audit().find("SUCCESS"), std::string::npos);
}

// The application refuses a name longer than it takes after the gateway approved the charge:
// the refusal is reported with the charge's id, nothing is posted to another customer, and the
// side-database row and the SUCCESS line still record the charge.
TEST_F(KeyedSubmitTest, NameRefusedByTheApplicationAfterApprovalIsReported) {
  sim::tessaro::FieldLimits limits;
  limits.name = 20;  // an edition that takes shorter names than the program cuts to
  company_->SetFieldLimits(limits);
  KeyedSubmission s = CardSale();
  s.create_new_customer = true;
  s.customer_name = "Greater Springfield Plumbing";
  s.posting.method = ApplyMethod::kNewSalesReceipt;
  s.posting.item = "Consulting";
  const KeyedOutcome out = ProcessMe(env_, s, window_, false);
  company_->SetFieldLimits({});
  ASSERT_TRUE(out.reply.Approved()) << out.reply.status_msg;
  EXPECT_EQ(out.posting_ref, "");
  const std::string approved = "(Transaction ID: " + out.reply.trans_id + ") but ";
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_NE(boxes.front().find(approved + "the new customer was not created"), std::string::npos)
      << boxes.front();
  EXPECT_NE(boxes.back().find(approved + "was not recorded in Tessaro"), std::string::npos)
      << boxes.back();
  for (const auto& line : company_->journal()) {
    if (line.request == "CustomerAdd") {
      EXPECT_EQ(line.status_code, sim::tessaro::kStatusStringTooLong);
    }
  }
  EXPECT_EQ(Sql("select quote(refnum), transid from transactions"), "''|" + out.reply.trans_id);
  EXPECT_NE(Audit().find("SUCCESS | ProcessTransaction Form | Transaction ID=" + out.reply.trans_id),
            std::string::npos);
}

// A gateway whose transaction ids have eleven digits makes a reference number ("G" and the id)
// one longer than the application takes: the payment is refused after the charge, and that is
// reported with the charge's id instead of passing for recorded.
TEST_F(KeyedSubmitTest, ReferenceNumberRefusedByTheApplicationAfterApprovalIsReported) {
  sim::gateway::Options options;
  options.first_transaction_id = 40000000001;
  sim::gateway::GatewaySimulator long_ids(options);
  long_ids.SetRules(sim_.rules());
  ScopedGatewayHost pointer(long_ids.host(), long_ids.ca_file().string());
  KeyedSubmission s = CardSale();
  const KeyedOutcome out = ProcessMe(env_, s, window_, false);
  ASSERT_TRUE(out.reply.Approved()) << out.reply.status_msg;
  ASSERT_EQ(out.reply.trans_id, "40000000001");
  EXPECT_EQ(out.posting_ref, "");
  EXPECT_FALSE(PaymentByRef("G40000000001").has_value());
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("(Transaction ID: 40000000001) but was not recorded in Tessaro"),
            std::string::npos)
      << boxes[0];
  EXPECT_EQ(Sql("select quote(refnum), transid from transactions"), "''|40000000001");
  EXPECT_EQ(window_.events.back(), "new");
}

TEST_F(KeyedSubmitTest, ExistingSalesReceiptIsStampedOrTheMissOfItReported) {
  KeyedSubmission s = CardSale();
  s.customer_name = "Corner Cafe";
  s.posting.method = ApplyMethod::kExistingReceipt;
  s.posting.payment_method = "MasterCard";
  s.entries.amount_cents = 1250;
  s.posting.sales_receipt = "R1";
  const KeyedOutcome out = ProcessMe(env_, s, window_, false);
  ASSERT_TRUE(out.reply.Approved()) << out.reply.status_msg;
  const auto receipts = ByTxnID(sdk::RequestKind::kSalesReceiptQuery, out.posting_ref);
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].Get("RefNumber"), "R1");
  EXPECT_EQ(receipts[0].Get("Memo"), "TransID: " + out.reply.trans_id);
  EXPECT_EQ(receipts[0].GetRef("PaymentMethodRef"), "MasterCard");
  EXPECT_EQ(Sql("select refnum, reftype, amount from transactions"),
            out.posting_ref + "|Manual-SR|12.50");
  EXPECT_TRUE(host_.Shown().empty()) << host_.Shown()[0].text;

}

// An invoice or receipt the customer does not hold (another customer's number, or none at all) is
// refused before anything is sent: the charge could only be left unrecorded, or recorded on the
// other customer's invoice. A customer charged for invoices while a payment of its own stands
// unapplied is asked first (No the default): that money was paid already.
TEST_F(KeyedSubmitTest, ANumberTheCustomerDoesNotHoldOrItsUnappliedCreditStopsTheCharge) {
  struct Case {
    const char* customer;
    ApplyMethod method;
    const char* number;
    const char* box;
  } cases[] = {
      {"Blue Sky Bakery", ApplyMethod::kSpecificInvoice, "1002",
       "Nothing was charged: 'Blue Sky Bakery' holds no invoice numbered 1002 in the company "
       "file.  Choose one of the customer's own."},
      {"Corner Cafe", ApplyMethod::kExistingReceipt, "R404",
       "Nothing was charged: 'Corner Cafe' holds no sales receipt numbered R404 in the company "
       "file.  Choose one of the customer's own."},
      {"Acme Tools", ApplyMethod::kExistingReceipt, "R1",
       "Nothing was charged: 'Acme Tools' holds no sales receipt numbered R1 in the company "
       "file.  Choose one of the customer's own."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    window_ = RecordingWindow();
    KeyedSubmission s = CardSale();
    s.customer_name = c.customer;
    s.posting.method = c.method;
    (c.method == ApplyMethod::kSpecificInvoice ? s.posting.invoice : s.posting.sales_receipt) =
        c.number;
    const KeyedOutcome out = ProcessMe(env_, s, window_, false);
    EXPECT_FALSE(out.sent);
    EXPECT_EQ(window_.boxes, std::vector<std::string>{c.box});
  }
  EXPECT_EQ(Sales(), 0u);

  // Acme Tools pays 160.00 for its 151.00 of open invoices: 9.00 stands unapplied.
  KeyedSubmission s = CardSale();
  s.entries.amount_cents = 16000;
  const KeyedOutcome first = ProcessMe(env_, s, window_, false);
  ASSERT_TRUE(first.reply.Approved());
  const std::string credit = "Acme Tools holds a credit of 9.00 from Transaction ID " +
                             first.reply.trans_id + ": refund it or apply it.\r\n\r\n";
  // Another sale of its invoices asks; No sends nothing, Yes charges.
  s.entries.amount_cents = 2500;
  s.entries.card.number = "4012888888881881";
  for (const bool yes : {false, true}) {
    window_ = RecordingWindow();
    window_.confirm_answer = yes;
    const KeyedOutcome out = ProcessMe(env_, s, window_, false);
    ASSERT_FALSE(window_.boxes.empty());
    EXPECT_EQ(window_.events.front(), "confirm");
    EXPECT_EQ(window_.boxes.front(), credit + "Charge Acme Tools 25.00 anyway?");
    EXPECT_EQ(out.sent, yes);
  }
  EXPECT_EQ(Sales(), 2u);
  // A new sales receipt pays no invoice: no question.
  window_ = RecordingWindow();
  s.posting.method = ApplyMethod::kNewSalesReceipt;
  s.posting.item = "Consulting";
  s.entries.card.number = "5555555555554444";
  EXPECT_TRUE(ProcessMe(env_, s, window_, false).sent);
  EXPECT_EQ(window_.events.front(), "hide");
}

// The stored value is the id and the last four of what paid: the account for a check, the card
// otherwise; the preferred method is written with the locked-record retry.
TEST_F(KeyedSubmitTest, StoredRecordOfACheckKeepsTheAccountsLastFourThroughALock) {
  KeyedSubmission s = CheckSale("Blue Sky Bakery", "000123456789");
  s.customer_name = "Blue Sky Bakery";
  s.entries.amount_cents = 2000;
  s.entries.stored.add = true;
  LockRequestsHolding("<CustomerModRq", 2);
  const KeyedOutcome out = ProcessMe(env_, s, window_, false);
  ASSERT_TRUE(out.reply.Approved()) << out.reply.status_msg;
  ASSERT_FALSE(out.reply.vault_id.empty());
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Blue Sky Bakery", "VELTID"),
            out.reply.vault_id + ":6789");
  const auto c = ByName(sdk::RequestKind::kCustomerQuery, "Blue Sky Bakery");
  EXPECT_EQ(c->GetRef("PreferredPaymentMethodRef"), "E-Check");
  EXPECT_EQ(c->Get("CompanyName"), "Blue Sky Bakery");  // no billing company: the name
  const auto requests = Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "CustomerMod"), 3);
  EXPECT_NE(runtime_.Get<MessageForm>().MessageArea.Text().find("retry"), std::string::npos);
  EXPECT_FALSE(out.posting_ref.empty());
}

TEST_F(KeyedSubmitTest, StoredRecordIdThatIsNoNumberIsNotKept) {
  sim::gateway::Rules rules;
  rules.canned_reply = sim::gateway::CannedReply{
      200, "text/xml",
      kj::testing::ReadFileBytes(std::string(KJ_PAYMENTS_TESTDATA) + "/reply_approved.xml")};
  sim_.SetRules(rules);
  KeyedSubmission s = CardSale();
  s.entries.stored.add = true;
  const KeyedOutcome out = ProcessMe(env_, s, window_, false);
  ASSERT_TRUE(out.reply.Approved());
  EXPECT_EQ(out.reply.vault_id, "V-900");
  const auto writes = Writes(Requests());
  EXPECT_EQ(writes, (std::vector<std::string>{"ReceivePaymentAdd"}));
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Acme Tools", "VELTID"), "777001:1111");
  EXPECT_EQ(window_.events, (std::vector<std::string>{"hide", "box", "new"}));
}

// Contact update and billing update are one or the other, never both.
TEST_F(KeyedSubmitTest, CustomerRecordUpdateWinsOverTheBillingUpdate) {
  struct Case {
    bool cust_record, billing;
    const char* phone;  // what the customer's phone is afterwards
    bool card_written;
  };
  const Case cases[] = {{true, true, "217-555-0199", true},
                        {false, true, nullptr, true},
                        {true, false, "217-555-0199", false}};
  std::int64_t cents = 0;
  // Corner Cafe owes nothing: each payment stands as its credit, and the person charges it all
  // the same when asked.
  window_.confirm_answer = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cust_record) + std::to_string(c.billing));
    company_->ClearJournal();
    KeyedSubmission s = CardSale();
    s.entries.amount_cents += ++cents;  // another payment each time, not a duplicate
    s.customer_name = "Corner Cafe";
    s.update_cust_record = c.cust_record;
    s.update_billing_info = c.billing;
    s.entries.billing.phone = "217-555-0199";
    s.entries.shipping.address.line1 = "1 Dock Rd";
    const KeyedOutcome out = ProcessMe(env_, s, window_, false);
    ASSERT_TRUE(out.reply.Approved());
    const auto requests = Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "CustomerMod"), 1);
    std::string sent;
    for (const auto& line : company_->journal()) {
      if (line.request == "CustomerMod") sent = line.request_xml;
    }
    EXPECT_EQ(sent.find("<Phone>217-555-0199</Phone>") != std::string::npos,
              c.phone != nullptr);
    EXPECT_EQ(sent.find("<CreditCardInfo>") != std::string::npos, c.card_written);
    EXPECT_EQ(sent.find("4111111111111111"), std::string::npos);  // masked in the journal
  }
  const auto cafe = ByName(sdk::RequestKind::kCustomerQuery, "Corner Cafe");
  EXPECT_EQ(cafe->Get("Phone"), "217-555-0199");
  EXPECT_EQ(cafe->Find("ShipAddress")->Get("Addr2"), "1 Dock Rd");
}

// From the window's controls: new customer, a new sales receipt, the stored record, closed.
TEST_F(KeyedSubmitTest, WindowsNewCustomerAndReceiptChoicesReachTheCompanyFile) {
  auto& f = OpenFromMenu();
  ASSERT_TRUE(f.Visible());
  f.ApplyMethod[ProcessTransaction::kApplyNewSalesReceipt].Click();
  f.CreateNewCustomer.SetValue(platform::ui::vbChecked);
  f.ItemList.SetText("Installation");
  f.NewCustName.SetText("Harbor Dental");
  f.Billing_FirstName.SetText("Ana");
  f.Billing_LastName.SetText("Silva");
  f.Billing_Address1.SetText("8 Pier St");
  f.Billing_Zip.SetText("02110");
  f.Billing_Phone.SetText("617-555-0100");
  f.PaymentMethods.SetText("Visa");
  f.Amount.SetText("75.00");
  f.CCNumber.SetText("4012888888881881");
  f.ExpDate.SetText("11/28");
  f.CVV.SetText("999");
  f.AddToVault.SetValue(platform::ui::vbChecked);
  host_.ClearShown();
  f.Command1.Click();

  ASSERT_FALSE(host_.Shown().empty());
  ASSERT_EQ(host_.Shown()[0].text.rfind("The transaction was successful.", 0), 0u)
      << host_.Shown()[0].text;
  ASSERT_EQ(host_.Shown().size(), 1u) << host_.Shown()[1].text;
  EXPECT_FALSE(runtime_.IsLoaded<ProcessTransaction>());  // Process and Close
  const auto c = ByName(sdk::RequestKind::kCustomerQuery, "Harbor Dental");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Get("FirstName"), "Ana");
  EXPECT_EQ(c->Find("BillAddress")->Get("PostalCode"), "02110");
  const std::string stored = DataExt(sdk::RequestKind::kCustomerQuery, "Harbor Dental", "VELTID");
  EXPECT_EQ(stored.substr(stored.size() - 5), ":1881");
  const auto rows = Sql("select refnum, reftype, amount from transactions");
  ASSERT_EQ(rows.substr(rows.find('|')), "|Manual-SR|75.00");
  const auto r = ByTxnID(sdk::RequestKind::kSalesReceiptQuery, rows.substr(0, rows.find('|')));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].GetRef("CustomerRef"), "Harbor Dental");
  EXPECT_EQ(r[0].Items("SalesReceiptLine").at(0)->GetRef("ItemRef"), "Installation");
}


using KeyedWindowSubmitTest = KeyedSubmitTest;

// A sale of 1,000 or more: the window shows "1,234.50", the gateway is sent the plain number
// (a regional text would be refused), the postings and the row keep the amount.
TEST_F(KeyedWindowSubmitTest, SaleOfAThousandOrMoreGoesToTheGatewayAsAPlainNumber) {
  Query(sdk::RequestKind::kInvoiceAdd, [](sdk::Record& f) {
    f.SetRef("CustomerRef", "Acme Tools");
    f.Set("TxnDate", "2026-12-01").Set("RefNumber", "1010").Set("DueDate", "2026-12-31");
    sdk::Record& line = f.Append("InvoiceLine");
    line.SetRef("ItemRef", "Consulting");
    line.Set("Amount", "1083.50");
  });
  auto& f = KeyedCardForAcme();
  ASSERT_EQ(f.TotalDue.Text(), "$1,234.50");  // the balance, filled in by the window
  f.Amount.SetText("1234.50");
  f.Command1.Click();

  const std::string box = FirstBox();
  ASSERT_EQ(box.rfind("The transaction was successful.", 0), 0u) << box;
  const std::string id = TransId(box);
  const auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("<Amount>1234.50</Amount>"), std::string::npos);
  ASSERT_TRUE(sim_.FindTransaction(id).has_value());
  EXPECT_EQ(sim_.FindTransaction(id)->actions.at(0).amount, "1234.50");
  const auto p = PaymentByRef("G" + id);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->GetCents("TotalAmount"), 123450);
  EXPECT_EQ(Sql("select reftype, amount from transactions"), "Manual-RP|1234.50");
}

// After an approved charge the accounting application refuses every connection: each reset
// step still runs on its own, and "Process and New" leaves the window shown and empty.
TEST_F(KeyedWindowSubmitTest, ResetStepsRunOneByOneWhenTheApplicationGoesAway) {
  auto& f = KeyedCardForAcme();
  f.Amount.SetText("20.00");
  // It answers the look-up before the charge, then goes away.
  GoneAfterRequestHolding("<ReceivePaymentQueryRq");
  f.Command2.Click();
  company_->RefuseConnections(false);
  ASSERT_EQ(FirstBox().rfind("The transaction was successful.", 0), 0u) << FirstBox();
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.Amount.Text(), "");
  EXPECT_EQ(f.CCNumber.Text(), "");
  EXPECT_TRUE(f.CCFrame.Visible());
  const std::string id = TransId(FirstBox());
  EXPECT_NE(Audit().find("SUCCESS | ProcessTransaction Form | Transaction ID=" + id),
            std::string::npos);
}

// The demo company's customer Acme Tools has the gateway's stored record 777001: charged by
// the record, then the record updated with a new card.
TEST_F(KeyedWindowSubmitTest, StoredRecordChargeAndUpdateEndToEnd) {
  sim_.AddStoredRecord({"777001", "creditcard", "4111111111111111", "1229", "", "", "", {}});
  auto& f = OpenFromMenu();
  f.CustomerList.SetListIndex(1);
  ASSERT_TRUE(f.UseVault.Checked());
  f.Billing_Phone.SetText("217-555-0100");
  f.Amount.SetText("151.00");
  host_.ClearShown();
  f.Command2.Click();
  std::string box = FirstBox();
  ASSERT_EQ(box.rfind("The transaction was successful.", 0), 0u) << box;
  auto t = sim_.FindTransaction(TransId(box));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->customer_vault_id, "777001");
  EXPECT_EQ(t->cc_number, "4111111111111111");

  // Update: a new card keyed for the same customer, the record kept up to date.
  f.CustomerList.SetListIndex(1);
  f.Billing_Phone.SetText("217-555-0100");
  f.UseVault.SetValue(platform::ui::vbUnchecked);
  f.AddToVault.SetValue(platform::ui::vbChecked);
  f.PaymentMethods.SetText("MasterCard");
  f.CCNumber.SetText("5555555555554444");
  f.ExpDate.SetText("1130");
  f.Amount.SetText("5.00");
  host_.ClearShown();
  f.Command2.Click();
  box = FirstBox();
  ASSERT_EQ(box.rfind("The transaction was successful.", 0), 0u) << box;
  const auto record = sim_.FindStoredRecord("777001");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->cc_number, "5555555555554444");
  EXPECT_EQ(record->cc_exp, "1130");
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Acme Tools", "VELTID"), "777001:4444");
}

// Replies from which the outcome cannot be learned: the charge may stand, so the user is told
// so, the attempt is recorded, and the customer is not charged again without a yes.
TEST_F(KeyedSubmitTest, UnknownOutcomesAreRecordedAndGuardAgainstASecondCharge) {
  const std::string approved_body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\""
      "http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><ProcessTransactionResponse>"
      "<ProcessTransactionResult><STATUS_CODE>1</STATUS_CODE><TRANS_ID>9100</TRANS_ID>";
  const auto canned = [](int status, const std::string& type, const std::string& body) {
    sim::gateway::Rules r;
    r.canned_reply = sim::gateway::CannedReply{status, type, body};
    return r;
  };
  sim::gateway::Rules no_id;
  no_id.omit_reply_elements = {"TRANS_ID"};
  const struct {
    const char* name;
    sim::gateway::Rules rules;
    const char* reason;
  } cases[] = {
      {"garbage", canned(200, "text/html", "<html>oops"),
       "the gateway's reply could not be read (HTTP status 200)"},
      {"truncated approval", canned(200, "text/xml", approved_body),
       "the gateway's reply could not be read (HTTP status 200)"},
      {"SOAP fault",
       canned(500, "text/xml",
              kj::testing::ReadFileBytes(std::string(KJ_PAYMENTS_TESTDATA) +
                                         "/reply_soap_fault.xml")),
       "the gateway answered with a fault (HTTP status 500): Server was unable to process "
       "request."},
      {"approval without an id", no_id,
       "the gateway approved without a transaction id (HTTP status 200)"},
  };
  int attempt = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.SetRules(c.rules);
    sim_.ClearRequests();
    RecordingWindow window;
    KeyedSubmission s = CardSale();
    s.entries.amount_cents = (30 + attempt++) * 100;
    KeyedOutcome out = ProcessMe(env_, s, window, false);
    EXPECT_EQ(out.outcome, TransactionOutcome::kUnknown);
    EXPECT_EQ(out.unknown_reason, c.reason);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].rfind("The outcome of this transaction is unknown: " +
                                        std::string(c.reason) +
                                        ".  The card or account may have been charged.",
                                    0),
              0u)
        << window.boxes[0];
    EXPECT_EQ(window.events, (std::vector<std::string>{"box"}));  // the window stays as it was
    EXPECT_NE(Audit().find("| UNKNOWN | ProcessTransaction Form | Outcome Unknown: " +
                           std::string(c.reason)),
              std::string::npos);
    EXPECT_EQ(Sql("select count(*) from transactions where reftype='Unknown' and amount='" +
                  kj::engine::AmountText(s.entries.amount_cents) + "'"),
              "1");
    EXPECT_EQ(kj::ledger::ChargeLedger::Program().OpenCharges(kCompany, "Acme Tools").size(), 1u);

    // The customer again: the gateway's list is asked first, then the user; "No" sends
    // nothing, "Yes" sends.
    s = CardSale();
    s.entries.amount_cents = (30 + attempt - 1) * 100;
    ProcessMe(env_, s, window, false);
    EXPECT_EQ(window.events[1], "confirm");
    EXPECT_EQ(Sales(), 1u);
    window.confirm_answer = true;
    sim::gateway::Rules again;
    again.duplicate_window_seconds = 0;  // the same payment again on purpose: the user confirmed
    sim_.SetRules(again);
    out = ProcessMe(env_, s, window, false);
    EXPECT_EQ(Sales(), 2u);
    EXPECT_EQ(out.outcome, TransactionOutcome::kApproved);
  }
}

// The hold is the ledger's, not the window's: a restarted program (a new window, nothing in
// memory), other entries (one character of the description changed) or another amount for the
// same customer all meet it; the question's default answer is No.
TEST_F(KeyedWindowSubmitTest, AnUnknownChargeHoldsItsCustomerAcrossARestartAndChangedEntries) {
  {
    auto& f = KeyedCardForAcme();
    f.Amount.SetText("42.00");
    sim::gateway::Rules drop;
    sim::gateway::EndpointFault fault;
    fault.drop_connection = true;  // the gateway charges and the answer is lost
    drop.faults["ProcessTransaction"] = fault;
    drop.faults["TransactionAPI"] = fault;  // and its list cannot answer either
    sim_.SetRules(drop);
    f.Command2.Click();
    ASSERT_EQ(FirstBox().rfind("The outcome of this transaction is unknown", 0), 0u) << FirstBox();
    f.Unload();
  }
  ASSERT_EQ(sim_.Transactions().size(), 1u);
  // The window and its listener go away: nothing of the first attempt is left in memory.
  listener_.reset();
  auto& f = KeyedCardForAcme();
  f.Amount.SetText("42.00");
  f.OrderDescription.SetText("Invoice 1001.");
  host_.ClearShown();
  host_.AnswerMessageBox(platform::ui::MessageBoxDefaultAnswer(platform::ui::vbYesNo +
                                                               platform::ui::vbDefaultButton2));
  f.Command2.Click();
  ASSERT_GE(host_.Shown().size(), 2u);
  EXPECT_EQ(host_.Shown()[0].buttons & 0xF00, platform::ui::vbDefaultButton2);  // Enter = No
  EXPECT_NE(host_.Shown()[0].text.find("may have gone through"), std::string::npos)
      << host_.Shown()[0].text;
  EXPECT_EQ(host_.Shown()[1].text.rfind("Nothing was charged: ", 0), 0u) << host_.Shown()[1].text;
  EXPECT_EQ(sim_.Transactions().size(), 1u);  // one charge for one balance
}

// Through the window: the unknown outcome leaves the entries as they were, and a second click
// asks first (the gateway's list cannot answer: its reply is garbage too); "No" sends nothing.
TEST_F(KeyedWindowSubmitTest, WindowAsksBeforeSendingAnUnknownChargeAgain) {
  auto& f = KeyedCardForAcme();
  f.Amount.SetText("42.00");
  sim::gateway::Rules garbage;
  garbage.canned_reply = sim::gateway::CannedReply{200, "text/html", "<html>oops"};
  sim_.SetRules(garbage);
  f.Command2.Click();
  ASSERT_EQ(FirstBox().rfind("The outcome of this transaction is unknown", 0), 0u) << FirstBox();
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.Amount.Text(), "42.00");
  host_.ClearShown();
  host_.AnswerMessageBox(platform::ui::vbNo);
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().size(), 2u);
  EXPECT_NE(FirstBox().find("its outcome is unknown"), std::string::npos) << FirstBox();
  EXPECT_EQ(host_.Shown()[1].text.rfind("Nothing was charged: ", 0), 0u);
  EXPECT_EQ(Sales(), 1u);
}

// The gateway closes the connection after the request went out: unknown, not "not charged".
// A failure before the request could leave (no connection) is reported as before.
TEST_F(KeyedSubmitTest, NoReplyAfterSendingIsUnknownButNoConnectionIsAFailure) {
  class ClosingGateway : public GatewayEnvironmentWrapper {
   public:
    ClosingGateway(GatewayEnvironment& env, int code, bool left)
        : GatewayEnvironmentWrapper(env), code_(code), left_(left) {}
    HttpPostReply HttpPost(const HttpPostRequest&) override {
      throw platform::net::NetError(code_, "platform::net::HttpClient", "the peer said nothing",
                                    left_);
    }
   private:
    int code_;
    bool left_;
  };
  ClosingGateway closed(env_, 52, true);  // libcurl: empty reply from the server
  KeyedSubmission s = CardSale();
  KeyedOutcome out = ProcessMe(closed, s, window_, false);
  EXPECT_EQ(out.outcome, TransactionOutcome::kUnknown);
  EXPECT_EQ(out.unknown_reason, "no reply from the gateway (the peer said nothing)");
  EXPECT_NE(Audit().find("UNKNOWN"), std::string::npos);
  EXPECT_TRUE(host_.Shown().empty());

  kj::ledger::ChargeLedger::Program().Record(
      kj::ledger::ChargeLedger::Program().OpenCharges(kCompany).at(0).id,
      kj::ledger::ChargeState::kNotCharged, "", "checked by hand");
  ClosingGateway refused(env_, 7, false);  // libcurl: could not connect
  RecordingWindow window;
  out = ProcessMe(refused, s, window, false);
  EXPECT_FALSE(out.sent);
  EXPECT_TRUE(window.events.empty());
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text.rfind("ProcessCCForm - Encountered error on ProcessMe: ", 0),
            0u);
}

// Failures once the request may have reached the gateway are unknown, never "not sent": a
// connection dropped or cut after the gateway took the sale, a reply without end, a header
// block without end, a gateway that stalls. Each holds the customer; the second click learns
// from the gateway's list whether the sale went through (drop, cut, endless, flood: it did;
// stall: it did not, and the second click charges). One sale per balance in every case.
TEST_F(KeyedSubmitTest, FailuresAfterSendingHoldTheCustomerAndTheGatewaysListResolvesThem) {
  struct Case {
    const char* name;
    sim::gateway::EndpointFault fault;
    bool charged;  // the gateway took the first request
  };
  sim::gateway::EndpointFault drop, cut, endless, flood, stall;
  drop.drop_connection = true;
  cut.truncate_body = true;
  endless.endless_body = true;
  flood.flood_headers = true;
  stall.hang = true;
  stall.hang_for = std::chrono::milliseconds(3000);
  const std::vector<Case> cases = {{"drop", drop, true},       {"truncate", cut, true},
                                   {"endless", endless, true}, {"flood", flood, true},
                                   {"stall", stall, false}};
  ProgramGatewayEnvironment quick({std::chrono::milliseconds(2000), std::chrono::milliseconds(800)});
  int attempt = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = sim_.Transactions().size();
    sim::gateway::Rules rules;
    sim::gateway::EndpointFault once = c.fault;
    once.times = 1;
    rules.faults["ProcessTransaction"] = once;
    sim_.SetRules(rules);
    RecordingWindow window;
    KeyedSubmission s = CardSale();
    s.entries.amount_cents = (60 + attempt++) * 100;
    KeyedOutcome out = ProcessMe(quick, s, window, false);
    EXPECT_TRUE(out.sent);
    EXPECT_EQ(out.outcome, TransactionOutcome::kUnknown) << out.unknown_reason;
    EXPECT_EQ(sim_.Transactions().size(), before + (c.charged ? 1 : 0));

    // The second click, the user answering No to any question.
    RecordingWindow again;
    out = ProcessMe(env_, s, again, false);
    EXPECT_EQ(sim_.Transactions().size(), before + 1);
    const auto lines = kj::ledger::ChargeLedger::Program().Entries(kCompany);
    ASSERT_GE(lines.size(), 1u);
    if (c.charged) {
      EXPECT_TRUE(out.held);
      EXPECT_EQ(again.events.front(), "confirm");
      EXPECT_EQ(lines.back().state, kj::ledger::ChargeState::kNotPosted);
      EXPECT_EQ(lines.back().trans_id, sim_.Transactions().back().transaction_id);
      // Resolved by hand for the next case.
      kj::ledger::ChargeLedger::Program().Posted(lines.back().id, "entered by hand");
    } else {
      EXPECT_EQ(out.outcome, TransactionOutcome::kApproved);
      EXPECT_EQ(lines[lines.size() - 2].state, kj::ledger::ChargeState::kNotCharged);
      EXPECT_EQ(lines.back().state, kj::ledger::ChargeState::kPosted);
    }
  }
}

// Two sales of one payer, card and amount on one day: the first's answer is lost while the list
// cannot be read, and the person says Yes to charge again; the second's answer is lost too, and
// it landed (a drop after the gateway took it) or not (a stall). Each sale carries its own
// reference, kept for every try of it, and the list answers each line with its own sale only:
// the second is never settled by the first's listed sale. Where it did not land, the next click
// sends it again under the same reference.
TEST_F(KeyedSubmitTest, TwoSalesOfOnePayerOnOneDayAreEachAnsweredByTheirOwnListedSale) {
  ProgramGatewayEnvironment quick({std::chrono::milliseconds(2000), std::chrono::milliseconds(800)});
  sim::gateway::EndpointFault drop, stall;
  drop.drop_connection = true;
  stall.hang = true;
  stall.hang_for = std::chrono::milliseconds(3000);
  for (const auto& [second_fault, landed] : {std::pair{drop, true}, std::pair{stall, false}}) {
    SCOPED_TRACE(landed ? "the second sale landed" : "the second sale did not land");
    kj::engine::SaleReference reference;
    KeyedSubmission s = CardSale();
    // Each case a payer and card of its own, so that the first case's held sale holds nothing
    // here.
    s.customer_name = landed ? "Acme Tools" : "Corner Cafe";
    if (!landed) s.entries.card.number = "5555555555554444";
    s.reference = &reference;
    const std::size_t before = sim_.Transactions().size();
    const auto send = [&](const sim::gateway::EndpointFault* sale_fault, bool list_readable,
                          bool yes) {
      sim::gateway::Rules rules;
      if (sale_fault != nullptr) {
        rules.faults["ProcessTransaction"] = *sale_fault;
        rules.faults["ProcessTransaction"].times = 1;
      }
      if (!list_readable) rules.faults["TransactionAPI"] = drop;
      sim_.SetRules(rules);
      RecordingWindow window;
      window.confirm_answer = yes;
      const KeyedOutcome out = ProcessMe(quick, s, window, false);
      return std::pair{out, window};
    };
    const auto lines = [&] {
      std::vector<kj::ledger::ChargeEntry> of;
      for (auto& e : kj::ledger::ChargeLedger::Program().Entries(kCompany)) {
        if (e.payer == s.customer_name) of.push_back(e);
      }
      return of;
    };

    // The first sale: taken by the gateway, its answer lost.
    auto [first, w1] = send(&drop, true, false);
    ASSERT_TRUE(first.sent) << (w1.boxes.empty() ? "" : w1.boxes[0]);
    ASSERT_EQ(first.outcome, TransactionOutcome::kUnknown) << first.unknown_reason;
    ASSERT_EQ(sim_.Transactions().size(), before + 1);
    const std::string first_id = sim_.Transactions().back().transaction_id;
    const std::string first_ref = sim_.Transactions().back().order_id;
    EXPECT_TRUE(kj::engine::IsProgramOrderIdOf(first_ref, kCompany, s.customer_name)) << first_ref;

    // The list cannot be read: the person is asked and says Yes; a sale of its own goes out.
    auto [second, w2] = send(&second_fault, false, true);
    ASSERT_EQ(std::count(w2.events.begin(), w2.events.end(), "confirm"), 1);
    EXPECT_NE(w2.boxes[0].find("has no answer yet"), std::string::npos) << w2.boxes[0];
    ASSERT_TRUE(second.sent) << w2.boxes.back();
    ASSERT_EQ(second.outcome, TransactionOutcome::kUnknown) << second.unknown_reason;
    ASSERT_EQ(lines().size(), 2u);
    const std::string second_ref = lines()[1].order_id;
    EXPECT_NE(second_ref, first_ref);
    EXPECT_TRUE(kj::engine::IsProgramOrderIdOf(second_ref, kCompany, s.customer_name))
        << second_ref;
    EXPECT_EQ(lines()[0].order_id, first_ref);
    ASSERT_EQ(sim_.Transactions().size(), before + (landed ? 2 : 1));
    if (landed) {
      EXPECT_EQ(sim_.Transactions().back().order_id, second_ref);
    }

    // The list can be read again; the person answers No to any question.
    auto [third, w3] = send(nullptr, true, false);
    const auto now = lines();
    if (landed) {
      // Held as the second sale's own answer, not the first's.
      EXPECT_TRUE(third.held);
      ASSERT_EQ(sim_.Transactions().size(), before + 2);
      EXPECT_EQ(now[1].state, kj::ledger::ChargeState::kNotPosted);
      EXPECT_EQ(now[1].trans_id, sim_.Transactions().back().transaction_id);
      EXPECT_NE(now[1].trans_id, first_id);
    } else {
      // Not in the list under its own reference: sent again under that reference, and charged.
      EXPECT_EQ(std::count(w3.events.begin(), w3.events.end(), "confirm"), 0);
      ASSERT_EQ(third.outcome, TransactionOutcome::kApproved) << third.unknown_reason;
      ASSERT_EQ(now.size(), 3u);
      EXPECT_EQ(now[1].state, kj::ledger::ChargeState::kNotCharged);
      EXPECT_EQ(now[1].trans_id, "");
      EXPECT_EQ(now[2].order_id, second_ref);
      ASSERT_EQ(sim_.Transactions().size(), before + 2);
      EXPECT_EQ(sim_.Transactions().back().order_id, second_ref);
      EXPECT_NE(third.reply.trans_id, first_id);
    }
  }
}

// A sale held as charged and not recorded, which the person then recorded by hand under a
// reference of their own: the question before charging the payer again names that payment (it
// may be this sale), and so does the box that says why nothing was charged. A payment of
// another amount, or the program's own payment of another sale, is not named.
TEST_F(KeyedSubmitTest, TheQuestionOnAHeldSaleNamesAPaymentRecordedByHandSince) {
  ProgramGatewayEnvironment quick({std::chrono::milliseconds(2000), std::chrono::milliseconds(800)});
  sim::gateway::Rules rules;
  sim::gateway::EndpointFault drop;
  drop.drop_connection = true;
  drop.times = 1;
  rules.faults["ProcessTransaction"] = drop;
  sim_.SetRules(rules);
  KeyedSubmission s = CardSale();
  RecordingWindow lost;
  ASSERT_EQ(ProcessMe(quick, s, lost, false).outcome, TransactionOutcome::kUnknown);
  ASSERT_EQ(sim_.Transactions().size(), 1u);
  const std::string sale = sim_.Transactions().back().transaction_id;
  sim_.SetRules({});

  const auto click = [&] {
    RecordingWindow window;  // No to every question
    const KeyedOutcome out = ProcessMe(env_, s, window, false);
    EXPECT_TRUE(out.held);
    EXPECT_EQ(sim_.Transactions().size(), 1u);
    return window;
  };
  const RecordingWindow found = click();
  const auto lines = kj::ledger::ChargeLedger::Program().Entries(kCompany);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].state, kj::ledger::ChargeState::kNotPosted);
  ASSERT_EQ(lines[0].trans_id, sale);
  const std::string day =
      lines[0].time.substr(0, 4) + "-" + lines[0].time.substr(4, 2) + "-" + lines[0].time.substr(6, 2);
  const auto pay = [&](const std::string& ref, const std::string& amount) {
    Query(sdk::RequestKind::kReceivePaymentAdd, [&](sdk::Record& f) {
      f.SetRef("CustomerRef", "Acme Tools");
      f.Set("TxnDate", day).Set("RefNumber", ref).Set("TotalAmount", amount);
      f.SetBool("IsAutoApply", true);
    });
  };
  // Not this sale: another amount, and the program's own payment of another transaction.
  pay("HAND-2", "99.00");
  pay("G4000000999", "151.00");
  const RecordingWindow before = click();
  ASSERT_EQ(before.events.front(), "confirm");
  EXPECT_NE(before.boxes[0].find("was approved by the gateway (Transaction ID: " + sale + ")"),
            std::string::npos)
      << before.boxes[0];
  for (const std::string& box : before.boxes) {
    EXPECT_EQ(box.find("recorded by hand"), std::string::npos) << box;
  }

  pay("HAND-1", "151.00");
  const RecordingWindow after = click();
  ASSERT_EQ(after.boxes.size(), 2u);
  const std::string named = "the company file holds a payment of 151.00 from 'Acme Tools' "
                            "recorded by hand since (reference 'HAND-1' of " + day +
                            "), which may be this sale: if it is, change that payment's "
                            "reference to G" + sale;
  EXPECT_NE(after.boxes[0].find(named + "." + "\r\n\r\nCharge Acme Tools again anyway?"),
            std::string::npos)
      << after.boxes[0];
  EXPECT_EQ(after.boxes[1].rfind("Nothing was charged: ", 0), 0u) << after.boxes[1];
  EXPECT_NE(after.boxes[1].find(named + ", else record the received payment G" + sale),
            std::string::npos)
      << after.boxes[1];
}

// A stored-record sale for one invoice whose reply is lost. This build's gateway kind lists no
// stored-record id, but it gives back the invoice the sale sent as its order id: the second click
// learns from the list whether the sale went through, as for a keyed card, without asking about
// the unknown outcome (went through: held as charged, not posted; never arrived: charged now).
TEST_F(KeyedSubmitTest, AStoredRecordSaleForAnInvoiceIsResolvedThroughTheGatewaysList) {
  sim_.AddStoredRecord({"777001", "creditcard", "4111111111111111", "1229", "", "", "", {}});
  ProgramGatewayEnvironment quick({std::chrono::milliseconds(2000), std::chrono::milliseconds(800)});
  sim::gateway::EndpointFault drop, stall;
  drop.drop_connection = true;
  stall.hang = true;
  stall.hang_for = std::chrono::milliseconds(3000);
  for (const auto& [fault, invoice, charged] :
       {std::tuple{drop, "1001", true}, std::tuple{stall, "1002", false}}) {
    SCOPED_TRACE(invoice);
    const std::size_t before = sim_.Transactions().size();
    sim::gateway::Rules rules;
    sim::gateway::EndpointFault once = fault;
    once.times = 1;
    rules.faults["ProcessTransaction"] = once;
    sim_.SetRules(rules);
    KeyedSubmission s = CardSale();
    s.entries.card = {};
    s.entries.stored.use = true;
    s.entries.stored.id = "777001";
    s.posting.method = ApplyMethod::kSpecificInvoice;
    s.posting.invoice = invoice;
    s.entries.amount_cents = charged ? 10000 : 5100;
    RecordingWindow window;
    KeyedOutcome out = ProcessMe(quick, s, window, false);
    ASSERT_EQ(out.outcome, TransactionOutcome::kUnknown) << out.unknown_reason;

    RecordingWindow again;
    out = ProcessMe(env_, s, again, false);
    EXPECT_EQ(sim_.Transactions().size(), before + 1);
    const auto lines = kj::ledger::ChargeLedger::Program().Entries(kCompany);
    ASSERT_GE(lines.size(), 1u);
    if (charged) {
      EXPECT_TRUE(out.held);
      ASSERT_EQ(again.events.front(), "confirm");
      EXPECT_NE(again.boxes[0].find("was approved by the gateway"), std::string::npos)
          << again.boxes[0];
      EXPECT_EQ(lines.back().state, kj::ledger::ChargeState::kNotPosted);
      EXPECT_EQ(lines.back().trans_id, sim_.Transactions().back().transaction_id);
      kj::ledger::ChargeLedger::Program().Posted(lines.back().id, "entered by hand");
    } else {
      EXPECT_EQ(std::count(again.events.begin(), again.events.end(), "confirm"), 0);
      EXPECT_EQ(out.outcome, TransactionOutcome::kApproved);
      EXPECT_EQ(lines[lines.size() - 2].state, kj::ledger::ChargeState::kNotCharged);
    }
  }
}

// The accounting application stops answering after the approval: the first posting step that
// waits its time-out ends the postings (the later ones would each wait theirs and show a box of
// their own), the charge is kept as charged, not posted, and one box says so.
TEST_F(KeyedSubmitTest, AStalledApplicationCostsOneTimeOutAndOneBox) {
  auto on = std::make_shared<bool>(false);
  auto waits = StallWhen([on] { return *on; });
  // The card stored with the customer, then the payment: three posting steps in the company file.
  KeyedSubmission s = CardSale();
  s.entries.stored.add = true;
  window_.on_box = [&] { *on = true; };  // stalls once the result box is up
  const KeyedOutcome out = ProcessMe(env_, s, window_, /*close_after=*/false);
  ASSERT_EQ(out.outcome, TransactionOutcome::kApproved);
  EXPECT_EQ(*waits, 1);
  EXPECT_TRUE(host_.Shown().empty()) << host_.Shown()[0].text;  // no error box per step
  ASSERT_EQ(window_.boxes.size(), 2u);
  EXPECT_EQ(window_.boxes[1].rfind("The payment was approved by the gateway (Transaction ID: " +
                                       out.reply.trans_id + ") but Tessaro did not answer",
                                   0),
            0u)
      << window_.boxes[1];
  EXPECT_EQ(window_.events.back(), "close");
  const auto open = kj::ledger::ChargeLedger::Program().OpenCharges(kCompany, "Acme Tools");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].state, kj::ledger::ChargeState::kNotPosted);
  EXPECT_EQ(open[0].trans_id, out.reply.trans_id);
}

// The same when the steps are helpers that catch the time-out themselves (the billing update,
// its look-ups and the new sales receipt each report their own failures): the first time-out
// ends the postings, no helper shows a box of its own, and the one box says charged, not posted.
TEST_F(KeyedSubmitTest, HelpersThatCatchTheTimeOutShowNoBoxOfTheirOwn) {
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "LogErrors", true);
  auto on = std::make_shared<bool>(false);
  auto waits = StallWhen([on] { return *on; });
  KeyedSubmission s = CardSale();
  s.update_billing_info = true;
  s.posting.method = ApplyMethod::kNewSalesReceipt;
  s.posting.item = "Installation";
  window_.on_box = [&] { *on = true; };
  const auto before = platform::win::CurrentClock().Now();
  const KeyedOutcome out = ProcessMe(env_, s, window_, /*close_after=*/false);
  ASSERT_EQ(out.outcome, TransactionOutcome::kApproved);
  EXPECT_EQ(*waits, 1);
  EXPECT_EQ(platform::win::CurrentClock().Now() - before, std::chrono::seconds(60));
  for (const auto& box : host_.Shown()) ADD_FAILURE() << "a box of its own: " << box.text;
  ASSERT_EQ(window_.boxes.size(), 2u);
  EXPECT_NE(window_.boxes[1].find("but Tessaro did not answer"), std::string::npos)
      << window_.boxes[1];
  EXPECT_EQ(window_.events.back(), "close");
  // The helpers' failures are in the error log all the same.
  EXPECT_NE(ErrorLog().find("Encountered error on UpdateBilling"), std::string::npos);
  const auto open = kj::ledger::ChargeLedger::Program().OpenCharges(kCompany, "Acme Tools");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].state, kj::ledger::ChargeState::kNotPosted);
}

// The row and the SUCCESS line exist the moment the gateway approves (before any posting, so a
// stalled application or an ended program cannot lose the charge); the row gets the posting's
// reference afterwards.
TEST_F(KeyedSubmitTest, ApprovalIsOnRecordBeforeThePostings) {
  std::string row_at_box, audit_at_box;
  window_.on_box = [&] {
    row_at_box = Sql("select quote(refnum), reftype, amount from transactions");
    audit_at_box = Audit();
  };
  KeyedSubmission s = CardSale();
  const KeyedOutcome out = ProcessMe(env_, s, window_, false);
  ASSERT_EQ(out.outcome, TransactionOutcome::kApproved);
  EXPECT_EQ(row_at_box, "''|Manual-RP|151.00");
  EXPECT_NE(audit_at_box.find("SUCCESS | ProcessTransaction Form | Transaction ID=" +
                              out.reply.trans_id),
            std::string::npos);
  ASSERT_FALSE(out.posting_ref.empty());
  EXPECT_EQ(Sql("select refnum, reftype from transactions"), out.posting_ref + "|Manual-RP");
}

}  // namespace
}  // namespace a_PaymentFunctions

namespace a_PaymentFunctions {
namespace {

// A request that cannot be built (here the gateway password cannot be read) fails the entries:
// it is reported under BuildXML and nothing goes to the gateway or the company file.
TEST_F(KeyedSubmitTest, RequestThatCannotBeBuiltSendsNothing) {
  class NoPassword : public GatewayEnvironmentWrapper {
   public:
    using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
    std::string LookupGatewayPassword(const std::string&) override {
      throw kj::AppError(kj::kErrInternal, "KJ_ZiraviRirov", "the password cannot be read");
    }
  } env(env_);
  KeyedSubmission s = CardSale();
  const KeyedOutcome out = ProcessMe(env, s, window_, false);
  EXPECT_FALSE(out.sent);
  EXPECT_TRUE(sim_.Requests().empty());
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text.rfind("ProcessCCForm - Encountered error on BuildXML: ", 0), 0u)
      << host_.Shown()[0].text;
  EXPECT_TRUE(window_.events.empty());
  EXPECT_TRUE(Writes(Requests()).empty());
  EXPECT_EQ(Audit().find("Process Keyed Transaction"), std::string::npos);
}

// The customer's record or its stored-record field refused after the approval: the refusal is
// reported with the transaction id, and the payment, the row and the audit line still follow.
TEST_F(KeyedSubmitTest, RefusedCustomerOrStoredRecordWriteIsReportedWithTheTransactionId) {
  struct Case {
    sdk::RequestKind refused;
    int status;
    const char* report;  // after "approved by the gateway (Transaction ID: <id>) but "
  } cases[] = {
      {sdk::RequestKind::kCustomerMod, 3200,
       "the customer's record was not updated: Tessaro refused the change of the customer "
       "Acme Tools (status 3200"},
      {sdk::RequestKind::kDataExtMod, 3120,
       "the stored payment record was not saved with the customer: Tessaro refused the change "
       "of Acme Tools (status 3120)"},
  };
  // Each payment is more than Acme Tools owes and leaves a credit: the person charges it all the
  // same when asked.
  window_.confirm_answer = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    host_.ClearShown();
    KeyedSubmission s = CardSale();
    s.entries.amount_cents += c.status;  // another payment each time, not a duplicate
    s.update_cust_record = true;
    s.entries.stored.add = true;
    s.entries.billing.phone = "217-555-0199";
    company_->RefuseNextOf(c.refused, 1, c.status, "refused by the test");
    const KeyedOutcome out = ProcessMe(env_, s, window_, false);
    ASSERT_TRUE(out.reply.Approved()) << out.reply.status_msg;
    ASSERT_FALSE(out.reply.vault_id.empty());
    const std::string id = out.reply.trans_id;
    std::vector<std::string> reports;
    for (const auto& d : host_.Shown()) {
      if (d.text.find("Encountered error") != std::string::npos) reports.push_back(d.text);
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("approved by the gateway (Transaction ID: " + id + ") but " +
                              c.report),
              std::string::npos)
        << reports[0];
    EXPECT_EQ(reports[0].find(out.reply.vault_id), std::string::npos) << reports[0];
    EXPECT_FALSE(out.posting_ref.empty());
    EXPECT_EQ(Sql("select refnum, reftype from transactions where transid = '" + id + "'"),
              out.posting_ref + "|Manual-RP");
    EXPECT_NE(Audit().find("SUCCESS | ProcessTransaction Form | Transaction ID=" + id),
              std::string::npos);
    EXPECT_EQ(window_.events.back(), "new");
  }
  // The refused change left the phone as it was; the accepted one wrote it.
  EXPECT_EQ(ByName(sdk::RequestKind::kCustomerQuery, "Acme Tools")->Get("Phone"),
            "217-555-0199");
}

// The write-back from the window sends only what the user changed, back to the line it was
// read from: Acme Tools' bill address heads with its company line, which the window does not
// show, and its country "USA" shows as "US".
TEST_F(KeyedWindowSubmitTest, CustomerWriteBackKeepsWhatTheWindowDidNotShow) {
  auto& f = KeyedCardForAcme();
  ASSERT_EQ(f.Billing_Address1.Text(), "12 Main St");
  ASSERT_EQ(f.Billing_Country.Text(), "US");
  f.Billing_Address1.SetText("14 Main St");
  f.Amount.SetText("20.00");
  f.UpdateCustRecord.SetValue(platform::ui::vbChecked);
  company_->ClearJournal();
  f.Command2.Click();
  ASSERT_EQ(FirstBox().rfind("The transaction was successful.", 0), 0u) << FirstBox();
  std::string sent;
  for (const auto& line : company_->journal()) {
    if (line.request == "CustomerMod") sent = line.request_xml;
  }
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.find("<Email>"), std::string::npos) << sent;  // unchanged: not sent
  EXPECT_EQ(sent.find("<ShipAddress>"), std::string::npos) << sent;
  const auto c = ByName(sdk::RequestKind::kCustomerQuery, "Acme Tools");
  const sdk::Record* bill = c->Find("BillAddress");
  ASSERT_NE(bill, nullptr);
  EXPECT_EQ(bill->Get("Addr1"), "Acme Tools Inc");
  EXPECT_EQ(bill->Get("Addr2"), "14 Main St");
  EXPECT_EQ(bill->Get("Country"), "USA");
  EXPECT_EQ(c->Get("Phone"), "217-555-0100");  // changed in the window
  EXPECT_EQ(c->Get("Email"), "jane@acme.example");
  EXPECT_EQ(c->Find("ShipAddress")->Get("Addr1"), "Acme Tools Inc");
  EXPECT_EQ(c->Find("ShipAddress")->Get("Addr2"), "40 Dock Rd");
}

}  // namespace
}  // namespace a_PaymentFunctions
