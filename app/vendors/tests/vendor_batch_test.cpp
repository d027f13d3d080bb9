// The vendor batch window as a person uses it, opened by the "BatchVendors" menu event: against
// the simulated company (vendors with and without stored records, their open bills, the bill
// payments) and the gateway simulator on loopback HTTPS; the message window, the vendor batch
// log's bytes, the side database read back by sqlite3, the bill payments and the gateway's own
// transaction list.
#include "app/vendors/vendor_batch_form.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/batch/batch_log.h"
#include "app/batch/report_viewer.h"
#include "app/batch/unposted_charges.h"
#include "app/listener/menu_listener.h"
#include "app/payments/program_environment.h"
#include "app/sidedb/side_database.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/testing/fake_environment.h"
#include "app/testing/files.h"
#include "app/testing/gateway_host.h"
#include "app/testing/ledger_lines.h"
#include "app/testing/batch_run_helpers.h"
#include "app/testing/request_fixture.h"
#include "app/vendors/vendor_batch_run.h"
#include "platform/db/database.h"
#include "platform/sdk/events.h"
#include "platform/ui/types.h"
#include "platform/win/known_folders.h"
#include "sim/gateway/simulator.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

constexpr char kCrLf[] = "\r\n";

// Refuses the bill payments whose request names one of the markers, `count` times each.
class BillPaymentRefusals : public sdk::ProcessorWrapper {
 public:
  BillPaymentRefusals(std::unique_ptr<sdk::RequestProcessor> target,
                      std::shared_ptr<sim::tessaro::Company> company,
                      std::shared_ptr<std::map<std::string, int>> refusals)
      : ProcessorWrapper(std::move(target)),
        company_(std::move(company)),
        refusals_(std::move(refusals)) {}
  std::string ProcessRequest(const std::string& ticket, const std::string& xml) override {
    if (xml.find("<BillPaymentAddRq") != std::string::npos) {
      for (auto& [marker, count] : *refusals_) {
        if (count > 0 && xml.find(marker) != std::string::npos) {
          --count;
          company_->FailNext(1, 3120, "Object \"Checking\" specified in the request is locked.");
        }
      }
    }
    return target().ProcessRequest(ticket, xml);
  }

 private:
  std::shared_ptr<sim::tessaro::Company> company_;
  std::shared_ptr<std::map<std::string, int>> refusals_;
};

class VendorBatchTest : public kj::testing::RequestFixture {
 protected:
  VendorBatchTest() : pointer_(sim_) {
    company_->LoadFixture(kj::testing::ReadFileBytes(std::string(KJ_VENDORS_TESTDATA) +
                                                     "/vendor-batch-company.xml"));
    company_->ClearJournal();
    logs_ = MakeDefaultLogFolder();
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "pw");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultBank", "Checking");
    sim::gateway::Rules rules;
    rules.accounts = {{"demo", "pw", "", ""}};
    rules.decline_amounts = {"20.00"};
    sim_.SetRules(rules);
    for (const char* id : {"12345", "22001", "22002", "22003"}) {
      sim_.AddStoredRecord({id, "check", "", "", "Payee", "021000021", "000123456789", {}});
    }
    auto inner = company_->Factory();
    sdk_.reset();
    sdk_ = std::make_unique<sdk::ScopedProcessorFactory>(
        [inner, company = company_, refusals = refusals_]() -> std::unique_ptr<sdk::RequestProcessor> {
          return std::make_unique<BillPaymentRefusals>(inner(), company, refusals);
        });
  }

  VendorBatch& OpenFromMenu() {
    listener_ = std::make_unique<KJMenuListener>(runtime_, [] {});
    sdk::EventMsgSet event;
    event.event = sdk::Event{std::nullopt, sdk::MenuEvent{"C:\\Books\\DemoCo.qbw", "BatchVendors"}};
    listener_->inform(sdk::RenderEventXml(event));
    return runtime_.Get<VendorBatch>();
  }

  // The data rows, each as its cells joined by "|".
  static std::vector<std::string> Rows(const VendorBatch& f) {
    std::vector<std::string> out;
    for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
      std::string line;
      for (int c = 0; c < f.InvoiceGrid.Cols(); ++c) {
        line += (c ? "|" : "") + f.InvoiceGrid.TextMatrix(r, c);
      }
      out.push_back(line);
    }
    return out;
  }
  static std::vector<std::string> Column(const VendorBatch& f, int col) {
    std::vector<std::string> out;
    for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) out.push_back(f.InvoiceGrid.TextMatrix(r, col));
    return out;
  }
  static int RowOf(const VendorBatch& f, const std::string& bill) {
    for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
      if (f.InvoiceGrid.TextMatrix(r, VendorBatch::kColBillRef) == bill) return r;
    }
    return -1;
  }
  static void SelectOnly(VendorBatch& f, const std::vector<std::string>& bills) {
    for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
      const bool keep = std::find(bills.begin(), bills.end(),
                                  f.InvoiceGrid.TextMatrix(r, VendorBatch::kColBillRef)) !=
                        bills.end();
      f.InvoiceGrid.SetTextMatrix(r, VendorBatch::kColSelected, keep ? "X" : "");
    }
  }

  std::string Sql(const std::string& sql) {
    return kj::testing::Sqlite3(logs_ / "democo_kj.db", sql).value_or("<no sqlite3>");
  }
  static std::vector<std::string> LedgerLines() { return kj::testing::LedgerLines(kCompany); }
  // The bill payments the run recorded: payee, reference, amount, bank, memo and the bills paid.
  std::vector<std::string> BillPayments() {
    std::vector<std::string> out;
    for (const auto& p : Query(sdk::RequestKind::kBillPaymentQuery, [](sdk::Record&) {})) {
      std::string applied;
      for (const auto* a : p.Items("AppliedToTxn")) {
        applied += " " + a->Get("RefNumber").value_or("?") + "=" + a->Get("Amount").value_or("?");
      }
      out.push_back(p.GetRef("PayeeEntityRef").value_or("") + "|" +
                    p.Get("RefNumber").value_or("") + "|" + p.GetRef("BankAccountRef").value_or("") +
                    "|" + p.Get("Memo").value_or("") + "|" + applied);
    }
    return out;
  }
  // The payments the gateway made, by stored record.
  std::map<std::string, int> PaymentsByRecord() {
    std::map<std::string, int> out;
    for (const auto& t : sim_.Transactions()) ++out[t.customer_vault_id];
    return out;
  }

  sim::gateway::GatewaySimulator sim_;
  kj::testing::ScopedGatewayHost pointer_;
  std::filesystem::path logs_;
  std::unique_ptr<KJMenuListener> listener_;
  std::shared_ptr<std::map<std::string, int>> refusals_ =
      std::make_shared<std::map<std::string, int>>();
};

TEST_F(VendorBatchTest, OpeningListsTheOpenBillsOfVendorsWithAStoredRecord) {
  // Bill 112 was paid in part before: it is offered for what is still owed.
  const std::string bill_112 =
      Query(sdk::RequestKind::kBillQuery, [](sdk::Record& q) { q.Add("RefNumber", "112"); })
          .at(0)
          .Get("TxnID")
          .value_or("");
  ASSERT_NE(Add(sdk::RequestKind::kBillPaymentAdd,
                [&](sdk::Record& p) {
                  p.SetRef("PayeeEntityRef", "Paper Supply Co");
                  p.SetRef("BankAccountRef", "Checking");
                  p.Set("RefNumber", "CHK-1");
                  p.Append("AppliedToTxn").Set("TxnID", bill_112).SetCents("PaymentAmount", 3000);
                }),
            "");
  VendorBatch& f = OpenFromMenu();
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.Caption(), "Plenar KJ - Pay Vendors");
  EXPECT_EQ(f.Label3.Caption(),
            "NOTE:  This process will select all outstanding bills for vendors you have stored in "
            "the Plenar Velt.");
  EXPECT_EQ(f.InvoiceGrid.Rows() > 0 ? Rows(f).size() : 0u, 5u);
  std::vector<std::string> headings;
  for (int c = 0; c < f.InvoiceGrid.Cols(); ++c) headings.push_back(f.InvoiceGrid.TextMatrix(0, c));
  EXPECT_EQ(headings, (std::vector<std::string>{"Selected", "Vendor", "Bill Ref", "Amount",
                                                "Bill Date", "Due Date", "Velt ID"}));
  // Reply order; Freight Lines (no stored record), the bill without a number and the bill of
  // nothing are not listed.
  EXPECT_EQ(Rows(f), (std::vector<std::string>{
                         "X|Paper Supply Co|112|$70.00|11/1/2026|12/1/2026|12345",
                         "X|Paper Supply Co|12|$40.00|11/15/2026|12/15/2026|12345",
                         "X|Quill, Ink & Co|Q-1|$1,234.50|9/30/2026|10/30/2026|22001",
                         "X|Decline Works|D-9|$20.00|10/1/2026|11/1/2026|22002",
                         "X|Refusal Ltd|R-5|$75.00|10/10/2026|11/10/2026|22003"}));
  EXPECT_EQ(f.RowAmount(1), 7000);
}

TEST_F(VendorBatchTest, DateFiltersListOnlyBillsInsideBothBoundsOnceBothBoxesHoldDates) {
  struct Case {
    const char* what;
    bool bill_dates;
    std::string start, end;
    bool due_dates;
    std::string start_due, end_due;
    std::vector<std::string> bills;
  };
  const std::vector<Case> cases = {
      {"bills dated on either bound are listed", true, "10/1/2026", "11/1/2026", false, "", "",
       {"112", "D-9", "R-5"}},
      {"a start after the end lists nothing", true, "11/2/2026", "10/1/2026", false, "", "", {}},
      {"a word leaves the filter off", true, "soon", "11/1/2026", false, "", "",
       {"112", "12", "Q-1", "D-9", "R-5"}},
      {"an empty box leaves the filter off", true, "", "11/1/2026", false, "", "",
       {"112", "12", "Q-1", "D-9", "R-5"}},
      {"unchecked, the dates are not used", false, "10/1/2026", "10/1/2026", false, "", "",
       {"112", "12", "Q-1", "D-9", "R-5"}},
      {"due dates alone", false, "", "", true, "10/30/2026", "11/10/2026",
       {"Q-1", "D-9", "R-5"}},
      {"both ranges: a bill must pass both", true, "10/1/2026", "12/31/2026", true, "10/1/2026",
       "11/30/2026", {"D-9", "R-5"}},
  };
  VendorBatch& f = OpenFromMenu();
  for (const Case& c : cases) {
    f.UseDateRange.SetValue(c.bill_dates ? ui::vbChecked : ui::vbUnchecked);
    f.StartDate.SetText(c.start);
    f.EndDate.SetText(c.end);
    f.UseDueDate.SetValue(c.due_dates ? ui::vbChecked : ui::vbUnchecked);
    f.StartDue.SetText(c.start_due);
    f.EndDue.SetText(c.end_due);
    f.UpdateList.Click();
    EXPECT_EQ(Column(f, VendorBatch::kColBillRef), c.bills) << c.what;
  }
}

TEST_F(VendorBatchTest, HeadingsSortDatesAsDatesAndAmountsAsNumbers) {
  VendorBatch& f = OpenFromMenu();
  // As text "10/1/2026" would come before "9/30/2026".
  f.InvoiceGrid.ClickCell(0, VendorBatch::kColBillDate);
  EXPECT_EQ(Column(f, VendorBatch::kColBillRef),
            (std::vector<std::string>{"Q-1", "D-9", "R-5", "112", "12"}));
  f.InvoiceGrid.ClickCell(0, VendorBatch::kColDueDate);
  EXPECT_EQ(Column(f, VendorBatch::kColDueDate),
            (std::vector<std::string>{"10/30/2026", "11/1/2026", "11/10/2026", "12/1/2026",
                                      "12/15/2026"}));
  f.InvoiceGrid.ClickCell(0, VendorBatch::kColAmount);
  EXPECT_EQ(Column(f, VendorBatch::kColAmount),
            (std::vector<std::string>{"$20.00", "$40.00", "$75.00", "$100.00", "$1,234.50"}));
  // The amounts follow their rows.
  EXPECT_EQ(f.RowAmount(5), 123450);
  f.InvoiceGrid.ClickCell(0, VendorBatch::kColVendor);
  EXPECT_EQ(Column(f, VendorBatch::kColVendor),
            (std::vector<std::string>{"Decline Works", "Paper Supply Co", "Paper Supply Co",
                                      "Quill, Ink & Co", "Refusal Ltd"}));
  // Deselected rows (an empty mark) come first under "Selected".
  f.InvoiceGrid.ClickCell(RowOf(f, "R-5"), VendorBatch::kColSelected);
  f.InvoiceGrid.ClickCell(0, VendorBatch::kColSelected);
  EXPECT_EQ(Column(f, VendorBatch::kColBillRef).front(), "R-5");
  EXPECT_EQ(f.InvoiceGrid.TextMatrix(1, VendorBatch::kColSelected), "");
}

TEST_F(VendorBatchTest, AmountPromptAndUpdate) {
  VendorBatch& f = OpenFromMenu();
  struct Case {
    std::string answer;
    std::string cell;
    std::vector<std::string> boxes;
  };
  const std::vector<Case> cases = {
      {"$1,250", "$40.00", {"Your value cannot be more than the amount due of $40.00."}},
      {"40.01", "$40.00", {"Your value cannot be more than the amount due of $40.00."}},
      {"$12.5", "$12.50", {}},
      {"0", "$12.50", {"Your value must be greater than zero."}},
      {"-5", "$12.50", {"Your value must be greater than zero."}},
      {"lots", "$12.50", {"Your value must be numeric."}},
      {"", "$12.50", {}},
      // A comma only groups thousands.
      {"1,2.5", "$12.50", {"Your value must be numeric."}},
      {"1,00", "$12.50", {"Your value must be numeric."}},
      {"$40", "$40.00", {}},
  };
  const int row = RowOf(f, "12");
  for (const Case& c : cases) {
    host_.ClearShown();
    host_.AnswerInputBox(c.answer);
    f.InvoiceGrid.ClickCell(row, VendorBatch::kColAmount);
    EXPECT_EQ(f.InvoiceGrid.TextMatrix(row, VendorBatch::kColAmount), c.cell) << c.answer;
    std::vector<std::string> boxes;
    for (const auto& s : host_.Shown()) {
      if (s.kind == ui::DialogKind::kMessageBox) boxes.push_back(s.text);
    }
    EXPECT_EQ(boxes, c.boxes) << c.answer;
  }
  EXPECT_EQ(f.RowAmount(row), 4000);
  f.SelectNone.Click();
  EXPECT_EQ(Column(f, VendorBatch::kColSelected), std::vector<std::string>(5, ""));
  // Update lists every bill again at what is owed, selected.
  f.UpdateList.Click();
  EXPECT_EQ(f.InvoiceGrid.TextMatrix(RowOf(f, "12"), VendorBatch::kColAmount), "$40.00");
  EXPECT_EQ(Column(f, VendorBatch::kColSelected), std::vector<std::string>(5, "X"));
}

TEST_F(VendorBatchTest, RunOfApprovalsADeclineAndARefusedBillPayment) {
  (*refusals_)["Refusal Ltd"] = 1;
  VendorBatch& f = OpenFromMenu();
  f.Description.SetText("October & November");

  const auto start = clock_.Now();
  EXPECT_TRUE(f.RunBatch_Click());
  const std::string log_file = "DemoCo_20261213_140203.csv";
  // Named as this system names it, not half in the Windows form the settings keep.
  const std::string log_path =
      platform::win::ToNativePath(a_GlobalFunctions::LookupLogDir(kCompany) + "\\" + log_file)
          .string();
  EXPECT_EQ(MessageArea(),
            kj::testing::MessageLines({"Processing 'Paper Supply Co' - 112 - $100.00",
                    "Success For 'Paper Supply Co' - 112 - $100.00",
                    "Processing 'Paper Supply Co' - 12 - $40.00",
                    "Success For 'Paper Supply Co' - 12 - $40.00",
                    "Processing 'Quill, Ink & Co' - Q-1 - $1,234.50",
                    "Success For 'Quill, Ink & Co' - Q-1 - $1,234.50",
                    "Processing 'Decline Works' - D-9 - $20.00",
                    "Failure For 'Decline Works' - D-9 - $20.00",
                    "Processing 'Refusal Ltd' - R-5 - $75.00",
                    "Paid, Not Recorded For 'Refusal Ltd' - R-5 - $75.00",
                    "A log file has been created at " + log_path,
                    "The Batch Has Completed.\r\nTotal Records: 5\r\nTotal Successes: 3\r\n"
                    "Total Failures: 2"}));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start),
            std::chrono::milliseconds(5 * 200));
  EXPECT_FALSE(f.Visible());
  EXPECT_TRUE(runtime_.Get<MessageForm>().Visible());

  EXPECT_EQ(kj::testing::ReadFileBytes(logs_ / log_file),
            std::string(kj::vendors::kVendorBatchLogHeader) + kCrLf +
                "Paper Supply Co,ACH,100.00,12345,1,APPROVED,4000000001,,,,,,\r\n"
                "Paper Supply Co,ACH,40.00,12345,1,APPROVED,4000000002,,,,,,\r\n"
                "Quill Ink & Co,ACH,1234.50,22001,1,APPROVED,4000000003,,,,,,\r\n"
                "Decline Works,ACH,20.00,22002,2,DECLINE,4000000004,,,,,,\r\n"
                "Refusal Ltd,ACH,75.00,22003,1,APPROVED - paid not recorded,4000000005,,,,,,"
                "\r\n");
  // The report viewer lists the vendor log beside the customer logs.
  EXPECT_EQ(kj::batch::BatchLogListText(kCompany, log_file), "12/13/2026 14:02:03");

  EXPECT_EQ(Sql("select id,refnum,reftype,transid,batchid,amount from transactions order by id"),
            "1|0|Batch-CD|4000000001|0|100.00\n"
            "2|0|Batch-CD|4000000002|0|40.00\n"
            "3|0|Batch-CD|4000000003|0|1234.50\n"
            "4|0|Batch-CD|4000000004|0|20.00\n"
            "5|0|Batch-CD|4000000005|0|75.00\n"
            "6|0|Batch-CD-NotRecorded|4000000005|0|75.00");
  EXPECT_EQ(LedgerLines(),
            (std::vector<std::string>{
                "Paper Supply Co|10000|bill 112|vendor-batch|4000000001|posted",
                "Paper Supply Co|4000|bill 12|vendor-batch|4000000002|posted",
                "Quill, Ink & Co|123450|bill Q-1|vendor-batch|4000000003|posted",
                "Decline Works|2000|bill D-9|vendor-batch|4000000004|declined",
                "Refusal Ltd|7500|bill R-5|vendor-batch|4000000005|charged-not-posted"}));

  EXPECT_EQ(BillPayments(),
            (std::vector<std::string>{
                "Paper Supply Co|G4000000001|Checking|TransID: 4000000001| 112=100.00",
                "Paper Supply Co|G4000000002|Checking|TransID: 4000000002| 12=40.00",
                "Quill, Ink & Co|G4000000003|Checking|TransID: 4000000003| Q-1=1234.50"}));
  // What the gateway received: ACH credits to each stored record, with the description and the
  // bill as the order id.
  const auto requests = sim_.Requests();
  ASSERT_FALSE(requests.empty());
  const std::string& first = requests.front().body;
  const auto from = first.find("<objparameters>") + 15;
  EXPECT_EQ(first.substr(from, first.find("</objparameters>") - from),
            "<TransactionType>credit</TransactionType><GatewayUserName>demo</GatewayUserName>"
            "<GatewayPassword>********</GatewayPassword><PaymentType>check</PaymentType>"
            "<Velt_ID>12345</Velt_ID><Amount>100.00</Amount>"
            "<OrderDescription>October  and  November</OrderDescription><OrderID>112</OrderID>"
            "<Billing_Code>QVZ_KJAP</Billing_Code>");
  EXPECT_EQ(PaymentsByRecord(), (std::map<std::string, int>{
                                    {"", 1}, {"12345", 2}, {"22001", 1}, {"22003", 1}}));
}

TEST_F(VendorBatchTest, APaymentNotRecordedKeepsItsBillOutOfLaterFillsUntilTheBillPaymentExists) {
  (*refusals_)["Refusal Ltd"] = 1;
  VendorBatch& f = OpenFromMenu();
  SelectOnly(f, {"R-5"});
  EXPECT_TRUE(f.RunBatch_Click());
  EXPECT_EQ(PaymentsByRecord()["22003"], 1);

  // The bill is still open in the company file, but not offered again.
  kj::vendors::OpenBatchVendors(runtime_, kCompany, kj::ledger::ChargeLedger::Program());
  EXPECT_EQ(RowOf(f, "R-5"), -1);
  EXPECT_NE(RowOf(f, "D-9"), -1);
  EXPECT_TRUE(f.RunBatch_Click());
  EXPECT_EQ(PaymentsByRecord()["22003"], 1);

  // The bill payment entered by hand with the payment's reference number ends the hold.
  const std::string bill = Query(sdk::RequestKind::kBillQuery, [](sdk::Record& q) {
                             q.Add("RefNumber", "R-5");
                           }).at(0).Get("TxnID").value_or("");
  ASSERT_NE(Add(sdk::RequestKind::kBillPaymentAdd,
                [&](sdk::Record& p) {
                  p.SetRef("PayeeEntityRef", "Refusal Ltd");
                  p.SetRef("BankAccountRef", "Checking");
                  p.Set("RefNumber", "G4000000001");
                  p.Append("AppliedToTxn").Set("TxnID", bill).SetCents("PaymentAmount", 5000);
                }),
            "");
  kj::vendors::OpenBatchVendors(runtime_, kCompany, kj::ledger::ChargeLedger::Program());
  EXPECT_EQ(f.InvoiceGrid.TextMatrix(RowOf(f, "R-5"), VendorBatch::kColAmount), "$25.00");
  EXPECT_EQ(kj::ledger::ChargeLedger::Program().Entries(kCompany).at(0).reference,
            "found G4000000001");
}

// Two open bills of one vendor with one reference number are two bills: each row pays its own
// bill for its own amount, and the bill payment applies to that bill, never to whichever bill
// the number finds first. Each case adds its own pair (a new number) and pays some of its rows.
TEST_F(VendorBatchTest, TwoBillsSharingAReferenceNumberArePaidEachAsItself) {
  sim::gateway::Rules rules;
  rules.accounts = {{"demo", "pw", "", ""}};
  rules.duplicate_window_seconds = 0;  // every credit the run sends is made and counted
  sim_.SetRules(rules);
  struct Case {
    const char* what;
    std::string ref;
    int sort_column;                  // a heading clicked before the run; -1 none
    std::vector<std::string> typed;   // per row, by the amount listed: "" leaves it
    std::vector<std::string> pay;     // the rows paid, by the amount listed
    std::vector<std::string> bills;   // per bill (30.00 first): what it owes after, and paid by
  };
  const std::vector<Case> cases = {
      {"both paid", "B-32", -1, {"", ""}, {"$30.00", "$50.00"},
       {"0.00 owed; paid 30.00 (gateway 30.00, order B-32)",
        "0.00 owed; paid 50.00 (gateway 50.00, order B-32)"}},
      {"the second listed alone", "B-33", -1, {"", ""}, {"$50.00"},
       {"30.00 owed", "0.00 owed; paid 50.00 (gateway 50.00, order B-33)"}},
      {"the first listed alone", "B-34", -1, {"", ""}, {"$30.00"},
       {"0.00 owed; paid 30.00 (gateway 30.00, order B-34)", "50.00 owed"}},
      // The later bill comes first by date; 40 is more than the first bill owes, not the second.
      {"sorted, amounts typed", "B-35", VendorBatch::kColBillDate, {"40", "45"},
       {"$30.00", "$45.00"},
       {"0.00 owed; paid 30.00 (gateway 30.00, order B-35)",
        "5.00 owed; paid 45.00 (gateway 45.00, order B-35)"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ids;
    for (const auto& [cents, date] : {std::pair{"30.00", "2026-11-20"}, {"50.00", "2026-11-10"}}) {
      ids.push_back(Add(sdk::RequestKind::kBillAdd, [&, cents = cents, date = date](sdk::Record& b) {
        b.SetRef("VendorRef", "Paper Supply Co").SetRef("APAccountRef", "Accounts Payable");
        b.Set("TxnDate", date).Set("DueDate", "2026-12-20");
        b.Set("RefNumber", c.ref).Set("AmountDue", cents);
      }));
    }
    VendorBatch& f = OpenFromMenu();
    if (c.sort_column >= 0) f.InvoiceGrid.ClickCell(0, c.sort_column);
    const auto row_of = [&](const std::string& amount) {
      for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
        if (f.InvoiceGrid.TextMatrix(r, VendorBatch::kColBillRef) == c.ref &&
            f.InvoiceGrid.TextMatrix(r, VendorBatch::kColAmount) == amount) {
          return r;
        }
      }
      return -1;
    };
    const int rows[] = {row_of("$30.00"), row_of("$50.00")};
    ASSERT_NE(rows[0], -1) << c.what;
    ASSERT_NE(rows[1], -1) << c.what;
    for (std::size_t i = 0; i < 2; ++i) {
      if (c.typed[i].empty()) continue;
      host_.AnswerInputBox(c.typed[i]);
      f.InvoiceGrid.ClickCell(rows[i], VendorBatch::kColAmount);
    }
    for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
      const bool pay = f.InvoiceGrid.TextMatrix(r, VendorBatch::kColBillRef) == c.ref &&
                       std::find(c.pay.begin(), c.pay.end(),
                                 f.InvoiceGrid.TextMatrix(r, VendorBatch::kColAmount)) !=
                           c.pay.end();
      f.InvoiceGrid.SetTextMatrix(r, VendorBatch::kColSelected, pay ? "X" : "");
    }
    const std::size_t made_before = sim_.Transactions().size();
    EXPECT_TRUE(f.RunBatch_Click()) << c.what;

    // What each bill owes now, and for each payment applied to it, what the gateway paid out
    // under that payment's transaction id and with which order id.
    std::map<std::string, const sim::gateway::Transaction*> by_id;
    const auto made = sim_.Transactions();
    for (const auto& t : made) by_id[t.transaction_id] = &t;
    std::vector<std::string> bills;
    for (const std::string& id : ids) {
      const auto found = Query(sdk::RequestKind::kBillQuery, [&](sdk::Record& q) {
        q.Add("TxnID", id);
        q.SetBool("IncludeLinkedTxns", true);
      });
      ASSERT_EQ(found.size(), 1u) << c.what;
      std::int64_t owed = found[0].GetCents("AmountDue").value_or(0);
      std::string paid;
      for (const auto* l : found[0].Items("LinkedTxn")) {
        owed += l->GetCents("Amount").value_or(0);
        const std::string ref = l->Get("RefNumber").value_or("");
        const auto t = by_id.find(ref.substr(ref.empty() ? 0 : 1));
        paid += "; paid " + platform::sdk::text::FormatCents(-l->GetCents("Amount").value_or(0)) +
                (t == by_id.end() ? std::string(" (no gateway payment)")
                                  : " (gateway " + t->second->actions.at(0).amount + ", order " +
                                        t->second->order_id + ")");
      }
      bills.push_back(platform::sdk::text::FormatCents(owed) + " owed" + paid);
    }
    EXPECT_EQ(bills, c.bills) << c.what;
    // Nothing was paid out at the gateway that no bill payment holds.
    EXPECT_EQ(made.size() - made_before, c.pay.size()) << c.what;
  }
}

// The window holds vendors by, and commits its payments to, the ledger its opener gave it.
TEST_F(VendorBatchTest, TheLedgerIsTheOneItsOpenerGave) {
  kj::ledger::ChargeLedger own(logs_ / "own-charges.db");
  ASSERT_NE(own.Begin({kCompany, "Decline Works", 2000, "bill D-9",
                       std::string(kj::ledger::kPathVendorBatch), "customerid", "22002"}),
            0);
  kj::vendors::OpenBatchVendors(runtime_, kCompany, own);
  VendorBatch& f = runtime_.Get<VendorBatch>();
  EXPECT_EQ(RowOf(f, "D-9"), -1);  // an open payment in that ledger
  EXPECT_NE(RowOf(f, "R-5"), -1);
  SelectOnly(f, {"112"});
  EXPECT_TRUE(f.RunBatch_Click());
  std::vector<std::string> lines;
  for (const kj::ledger::ChargeEntry& e : own.Entries(kCompany)) {
    lines.push_back(e.payer + "|" + e.pays + "|" + e.trans_id + "|" +
                    std::string(kj::ledger::StateName(e.state)));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Decline Works|bill D-9||intent",
                                             "Paper Supply Co|bill 112|4000000001|posted"}));
  // The program's ledger was never made (opened now, it would be refused: the side database
  // holds the payment).
  EXPECT_FALSE(std::filesystem::exists(kj::ledger::ChargeLedger::ProgramFile()));
}

// A ledger started afresh holds by the gateway's list of the recent days. The window's first
// fill, at its load, comes before the opener names the company: it reads no holds of a company
// nobody named (whose gateway cannot be reached, which would be told as a failure just before the
// opener's own fill lists and pays). The opener's fill reads the list once and lists the bills.
TEST_F(VendorBatchTest, AWindowOpenedOnALedgerStartedAfreshTellsNoFailureOfAnUnnamedCompany) {
  std::filesystem::create_directories(kj::ledger::ChargeLedger::ProgramFile().parent_path());
  std::ofstream(kj::ledger::ChargeLedger::ProgramFile().string() + ".afresh").close();
  VendorBatch& f = OpenFromMenu();
  EXPECT_EQ(host_.MessageBoxTexts(), std::vector<std::string>{});
  EXPECT_NE(RowOf(f, "112"), -1);
  std::size_t reads = 0;
  for (const auto& r : sim_.Requests()) reads += r.operation == "TransactionAPI" ? 1 : 0;
  EXPECT_EQ(reads, 1u);
  SelectOnly(f, {"112"});
  EXPECT_TRUE(f.RunBatch_Click());
  EXPECT_EQ(PaymentsByRecord()["12345"], 1);
  EXPECT_EQ(host_.MessageBoxTexts(), std::vector<std::string>{});
}

// Made without its opener, the window has no ledger: it lists nothing and pays nothing.
TEST_F(VendorBatchTest, WithoutALedgerNothingIsListedOrPaid) {
  VendorBatch& f = runtime_.Get<VendorBatch>();
  f.CompanyName.SetText(kCompany);  // the first touch loads it and fills it
  f.FillGridData();
  EXPECT_EQ(f.InvoiceGrid.Rows(), 1);
  f.InvoiceGrid.SetRows(2);
  f.InvoiceGrid.SetTextMatrix(1, VendorBatch::kColSelected, "X");
  EXPECT_FALSE(f.RunBatch_Click());
  EXPECT_TRUE(sim_.Transactions().empty());
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_FALSE(boxes.empty());
  for (const std::string& box : boxes) {
    EXPECT_NE(box.find("the charge ledger could not be used (the window was given none); "
                       "nothing was charged"),
              std::string::npos)
        << box;
  }
  EXPECT_EQ(boxes.back().rfind("VendorBatch - Encountered error on RunBatch_Click: ", 0), 0u)
      << boxes.back();
}

// The application stops answering once the gateway paid: the bill payment's look-ups and the
// payment itself would each wait their time-out and show a box. One time-out, one box.
TEST_F(VendorBatchTest, AStalledApplicationCostsOneTimeOutAndOneBoxPerPayment) {
  VendorBatch& f = OpenFromMenu();
  SelectOnly(f, {"112"});
  auto waits = StallWhen([this] { return !sim_.Transactions().empty(); });
  host_.ClearShown();
  EXPECT_TRUE(f.RunBatch_Click());

  EXPECT_EQ(*waits, 1);
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u) << boxes[1];
  EXPECT_EQ(boxes[0],
            "VendorBatch - Encountered error on ProcessPayment: The payment was approved by the "
            "gateway (Transaction ID: 4000000001) but Tessaro did not answer, so it was not "
            "recorded there.  Record it in Tessaro by hand; this vendor is not charged again "
            "until it is.");
  EXPECT_EQ(LedgerLines(), (std::vector<std::string>{
                               "Paper Supply Co|10000|bill 112|vendor-batch|4000000001|"
                               "charged-not-posted"}));
}

TEST_F(VendorBatchTest, ClicksDuringARunPayNobodyTwiceAndTheSelectionIsTakenAtTheStart) {
  VendorBatch& f = OpenFromMenu();
  SelectOnly(f, {"112", "Q-1"});
  // The user's click and a click event queued before the button was disabled, and the selection
  // changed under the run: none of them changes what is paid.
  const auto clicks = kj::testing::QueueClicksDuringRun(
      runtime_, f.RunBatch,
      {&f.RunBatch, &f.UpdateList, &f.SelectAll, &f.SelectNone, &f.Cancelbutton, &f.InvoiceGrid,
       &f.Description, &f.UseDateRange});
  runtime_.queue().Post([&] {
    f.InvoiceGrid.SetTextMatrix(RowOf(f, "Q-1"), VendorBatch::kColSelected, "");
    f.InvoiceGrid.SetTextMatrix(RowOf(f, "D-9"), VendorBatch::kColSelected, "X");
  });

  EXPECT_TRUE(f.RunBatch_Click());
  EXPECT_EQ(clicks->refused, 1);
  EXPECT_EQ(clicks->enabled, std::vector<bool>(8, false));
  EXPECT_EQ(PaymentsByRecord(), (std::map<std::string, int>{{"12345", 1}, {"22001", 1}}));
  EXPECT_EQ(sim_.Transactions().size(), 2u);
  EXPECT_EQ(BillPayments().size(), 2u);
  f.Show(ui::vbModeless);
  EXPECT_TRUE(f.RunBatch.IsEnabledInContainers());
}

TEST_F(VendorBatchTest, AnUnknownOutcomeIsRecordedAndStopsTheRun) {
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  kj::testing::HookedGateway gateway(program);
  gateway.before_post = [&](const a_PaymentFunctions::HttpPostRequest& r) {
    if (r.body.find("<Velt_ID>22001</Velt_ID>") == std::string::npos) return;
    // The gateway takes the payment and the connection breaks before its answer.
    kj::testing::DropNextAnswer(sim_);
  };
  VendorBatch& f = OpenFromMenu();
  f.gateway = &gateway;
  host_.ClearShown();

  EXPECT_FALSE(f.RunBatch_Click());
  EXPECT_EQ(MessageArea().substr(0, MessageArea().find("Success For 'Paper Supply Co' - 12")),
            kj::testing::MessageLines({"Processing 'Quill, Ink & Co' - Q-1 - $1,234.50",
                    "Outcome Unknown For 'Quill, Ink & Co' - Q-1 - $1,234.50"}));
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("VendorBatch - Encountered error on RunBatch_Click: the outcome of "
                           "the payment to 'Quill, Ink & Co' for bill Q-1 is unknown",
                           0),
            0u)
      << boxes[0];
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(PaymentsByRecord().count("22002"), 0u);
  EXPECT_EQ(Sql("select reftype,amount from transactions where reftype='Unknown'"),
            "Unknown|1234.50");
  EXPECT_EQ(BillPayments().size(), 2u);  // Q-1 is not recorded as paid
}

// A side database written by an earlier version, whose holds were kept in its own table (first
// without a kind column: customers' charges; later with bills of kind "bill"): each open row
// holds its payer through the ledger, a customer's no vendor of that name and the other way round.
TEST_F(VendorBatchTest, AnOlderHoldTableStillHoldsItsPayers) {
  const kj::sidedb::SideDatabase side = kj::sidedb::ProgramSideDatabase();
  const std::string path = side.CreateSQLiteDB(kCompany);
  ASSERT_FALSE(path.empty());
  {
    auto db = platform::db::Database::Open(platform::win::ToNativePath(path));
    db.Execute(
        "create table batchunposted(id INTEGER PRIMARY KEY AUTOINCREMENT, customer,transid,"
        "amount,chargedate,posted)");
    db.Execute(
        "insert into batchunposted(customer,transid,amount,chargedate,posted) "
        "values('Acme Tools','3999','10.00','12/1/2026','')");
  }
  a_PaymentFunctions::ProgramGatewayEnvironment env;
  const auto names = [](const std::map<std::string, std::string>& held) {
    std::set<std::string> out;
    for (const auto& [payer, why] : held) out.insert(payer);
    return out;
  };
  EXPECT_EQ(names(kj::batch::HeldPayers(kj::ledger::ChargeLedger::Program(), env, kCompany, false)),
            std::set<std::string>{"Acme Tools"});
  EXPECT_TRUE(kj::batch::HeldPayers(kj::ledger::ChargeLedger::Program(), env, kCompany, true).empty());
  {
    auto db = platform::db::Database::Open(platform::win::ToNativePath(path));
    db.Execute("alter table batchunposted add column kind");
    db.Execute("alter table batchunposted add column reference");
    db.Execute(
        "insert into batchunposted(customer,transid,amount,chargedate,posted,kind,reference) "
        "values('Corner Cafe','4001','5.00','12/2/2026','','bill','A-1')");
  }
  EXPECT_EQ(names(kj::batch::HeldPayers(kj::ledger::ChargeLedger::Program(), env, kCompany, false)),
            std::set<std::string>{"Acme Tools"});
  EXPECT_EQ(names(kj::batch::HeldPayers(kj::ledger::ChargeLedger::Program(), env, kCompany, true)),
            std::set<std::string>{"Corner Cafe"});
  // Taken once: a later look adds no second line.
  EXPECT_EQ(LedgerLines(), (std::vector<std::string>{
                               "Acme Tools|1000|balance|batch|3999|charged-not-posted",
                               "Corner Cafe|500|bill|vendor-batch|4001|charged-not-posted"}));
}

TEST(VendorBatchRequest, CreditsTheStoredRecordByTheKindsNames) {
  struct Case {
    kj::GatewayKind kind;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {kj::GatewayKind::kQvz,
       "<TransactionType>credit</TransactionType><GatewayUserName>u</GatewayUserName>"
       "<GatewayPassword>p&amp;1</GatewayPassword><PaymentType>check</PaymentType>"
       "<Velt_ID>12345</Velt_ID><Amount>1234.50</Amount>"
       "<OrderDescription>Rent  and  fees &lt;x&gt;</OrderDescription><OrderID>B</OrderID>"
       "<Billing_Code>QVZ_KJAP</Billing_Code>"},
      {kj::GatewayKind::kOl,
       "<TransactionType>credit</TransactionType><GatewayUserName>u</GatewayUserName>"
       "<GatewayPassword>p&amp;1</GatewayPassword><PaymentType>check</PaymentType>"
       "<Customer_Vault_ID>12345</Customer_Vault_ID><Amount>1234.50</Amount>"
       "<OrderDescription>Rent  and  fees &lt;x&gt;</OrderDescription><OrderID>B</OrderID>"
       "<EngineCode>OL</EngineCode><Billing_Code>OL_KJAP</Billing_Code>"},
  };
  for (const Case& c : cases) {
    a_PaymentFunctions::testing::FakeEnvironment env;
    env.kind = c.kind;
    env.usernames["Co"] = "u";
    env.passwords["Co"] = "p&1";
    EXPECT_EQ(kj::vendors::BuildVendorBatchXML(env, {"Co", "Rent & fees <x>", {}},
                                               {"V", "B", "$1,234.50", "12345", 123450, {"B-TXN", ""}}),
              c.fragment);
  }
}

}  // namespace

namespace {

TEST(VendorBatchLogLine, KeepsApostrophesAndDropsWhatWouldSplitAFieldOrALine) {
  EXPECT_EQ(kj::batch::FormatBatchLogLine({"O'Neil, Smith\r\n& Co", "ACH", "1234.50", "22001", "2",
                                           "Declined, call\r\nissuer", "5", "", "", "", "", ""},
                                          kj::vendors::kVendorBatchLog),
            "O'Neil Smith& Co,ACH,1234.50,22001,2,Declined callissuer,5,,,,,,");
}

TEST_F(VendorBatchTest, ARunInTheSameSecondWritesItsOwnLog) {
  VendorBatch& f = OpenFromMenu();
  SelectOnly(f, {"112"});
  EXPECT_TRUE(f.RunBatch_Click());
  const std::string first = kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv");
  f.Show(ui::vbModeless);
  SelectOnly(f, {"12"});
  EXPECT_TRUE(f.RunBatch_Click());
  EXPECT_EQ(kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv"), first);
  const std::string second = kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203_2.csv");
  EXPECT_NE(second.find("\r\nPaper Supply Co,ACH,40.00,12345,1,"), std::string::npos) << second;
  EXPECT_EQ(kj::batch::BatchLogListText(kCompany, "DemoCo_20261213_140203_2.csv"),
            "12/13/2026 14:02:03");
}

}  // namespace

namespace {

// Bills as a second user of the company file pays them, and what they owe now.
class VendorOwedTest : public VendorBatchTest {
 protected:
  std::string BillId(const std::string& ref) {
    const auto found =
        Query(sdk::RequestKind::kBillQuery, [&](sdk::Record& q) { q.Add("RefNumber", ref); });
    return found.empty() ? "" : found.front().Get("TxnID").value_or("");
  }
  void PayByHand(const std::string& vendor, const std::string& txn_id, std::int64_t cents) {
    ASSERT_NE(Add(sdk::RequestKind::kBillPaymentAdd,
                  [&](sdk::Record& p) {
                    p.SetRef("PayeeEntityRef", vendor);
                    p.SetRef("BankAccountRef", "Checking");
                    p.Set("RefNumber", "CHK-" + std::to_string(++hand_payments_));
                    p.Append("AppliedToTxn").Set("TxnID", txn_id).SetCents("PaymentAmount", cents);
                  }),
              "")
        << vendor << " " << txn_id;
  }
  // What each bill of these numbers owes now, "<ref> <owed>", in the order asked.
  std::vector<std::string> Owed(const std::vector<std::string>& refs) {
    std::vector<std::string> out;
    for (const std::string& ref : refs) {
      for (const auto& b : Query(sdk::RequestKind::kBillQuery, [&](sdk::Record& q) {
             q.Add("RefNumber", ref);
             q.SetBool("IncludeLinkedTxns", true);
           })) {
        std::int64_t owed = b.GetCents("AmountDue").value_or(0);
        for (const auto* l : b.Items("LinkedTxn")) owed += l->GetCents("Amount").value_or(0);
        out.push_back(ref + " " + platform::sdk::text::FormatCents(owed));
      }
    }
    return out;
  }
  int hand_payments_ = 0;
  std::vector<std::string> NotSent() {
    std::vector<std::string> out;
    for (const auto& line : LedgerLines()) {
      if (line.ends_with("|not-sent")) out.push_back(line.substr(0, line.find("|vendor-batch")));
    }
    return out;
  }
};

// Each selected bill is read again just before its payment: a bill paid meanwhile (before the
// run, or while the run paid the bills before it) or owing less than the row's amount is left
// out, logged and closed in the ledger as not sent; one that still owes at least the amount is
// paid that amount.
TEST_F(VendorOwedTest, EachBillIsReadAgainJustBeforeItsPayment) {
  VendorBatch& f = OpenFromMenu();
  host_.AnswerInputBox("50");
  f.InvoiceGrid.ClickCell(RowOf(f, "112"), VendorBatch::kColAmount);
  ASSERT_EQ(f.RowAmount(RowOf(f, "112")), 5000);
  PayByHand("Paper Supply Co", BillId("112"), 3000);  // 70.00 still owed, more than 50.00
  PayByHand("Paper Supply Co", BillId("12"), 4000);   // nothing owed
  PayByHand("Quill, Ink & Co", BillId("Q-1"), 100000);  // 234.50 owed, less than listed
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  kj::testing::HookedGateway gateway(program);
  bool paid_during_run = false;
  gateway.before_post = [&](const a_PaymentFunctions::HttpPostRequest&) {
    if (paid_during_run) return;
    paid_during_run = true;
    PayByHand("Refusal Ltd", BillId("R-5"), 7500);
  };
  f.gateway = &gateway;
  EXPECT_TRUE(f.RunBatch_Click());
  ASSERT_TRUE(paid_during_run);

  // 112 paid 50.00; D-9 declined by the gateway (its decline names no record); nothing else
  // sent.
  EXPECT_EQ(PaymentsByRecord(), (std::map<std::string, int>{{"", 1}, {"12345", 1}}));
  EXPECT_EQ(sim_.Transactions().size(), 2u);
  EXPECT_EQ(Owed({"112", "12", "Q-1", "R-5"}),
            (std::vector<std::string>{"112 20.00", "12 0.00", "Q-1 234.50", "R-5 0.00"}));
  const std::string message = MessageArea();
  for (const char* line :
       {"Not Paid For 'Paper Supply Co' - 12 - $40.00: bill 12 is paid",
        "Not Paid For 'Quill, Ink & Co' - Q-1 - $1,234.50: bill Q-1 owes 234.50 now, less than "
        "the 1234.50 to pay",
        "Not Paid For 'Refusal Ltd' - R-5 - $75.00: bill R-5 is paid",
        "Success For 'Paper Supply Co' - 112 - $50.00",
        "Total Records: 5\r\nTotal Successes: 1\r\nTotal Failures: 4\r\nTotal Left Out (less or "
        "nothing owed now): 3"}) {
    EXPECT_NE(message.find(line), std::string::npos) << line << "\n" << message;
  }
  const std::string log = kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv");
  EXPECT_NE(log.find("\r\nQuill Ink & Co,ACH,1234.50,22001,,Not paid: bill Q-1 owes 234.50 now "
                     "less than the 1234.50 to pay,,,,,,,"),
            std::string::npos)
      << log;
  EXPECT_EQ(NotSent(), (std::vector<std::string>{"Paper Supply Co|4000|bill 12",
                                                 "Quill, Ink & Co|123450|bill Q-1",
                                                 "Refusal Ltd|7500|bill R-5"}));
}

// "Update" that finds no open bill empties the grid and the vendors it held: "Pay Bills!" then
// pays nothing and logs nobody.
TEST_F(VendorOwedTest, AnUpdateThatFindsNoBillEmptiesTheGridAndItsHolds) {
  ASSERT_NE(kj::ledger::ChargeLedger::Program().Begin(
                {kCompany, "Decline Works", 2000, "bill D-9",
                 std::string(kj::ledger::kPathVendorBatch), "customerid", "22002"}),
            0);
  VendorBatch& f = OpenFromMenu();
  ASSERT_EQ(RowOf(f, "D-9"), -1);  // held
  ASSERT_EQ(f.InvoiceGrid.Rows(), 5);
  for (const auto& b : Query(sdk::RequestKind::kBillQuery, [](sdk::Record& q) {
         q.SetInt("PaidStatus", sdk::values::kNotPaidOnly);
         q.SetBool("IncludeLinkedTxns", true);
       })) {
    std::int64_t owed = b.GetCents("AmountDue").value_or(0);
    for (const auto* l : b.Items("LinkedTxn")) owed += l->GetCents("Amount").value_or(0);
    if (owed > 0) PayByHand(b.GetRef("VendorRef").value_or(""), b.Get("TxnID").value_or(""), owed);
  }
  f.UpdateList.Click();
  EXPECT_EQ(f.InvoiceGrid.Rows(), 1);
  EXPECT_TRUE(f.RunBatch_Click());
  EXPECT_TRUE(sim_.Transactions().empty());
  const std::string log = kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv");
  EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;  // the heading line alone
  EXPECT_NE(MessageArea().find("Total Records: 0\r\nTotal Successes: 0\r\nTotal Failures: 0"),
            std::string::npos)
      << MessageArea();
}

// A company file that cannot be reached: "Update" keeps the rows it cannot renew, and "Pay
// Bills!" pays nothing from them until an Update succeeds; a run that cannot read a bill again
// stops before its payment.
TEST_F(VendorOwedTest, ACompanyFileThatCannotBeReadPaysNothing) {
  VendorBatch& f = OpenFromMenu();
  company_->RefuseConnections(true);
  f.UpdateList.Click();
  EXPECT_EQ(f.InvoiceGrid.Rows(), 6);
  EXPECT_TRUE(f.list_failed());
  host_.ClearShown();
  EXPECT_FALSE(f.RunBatch_Click());
  company_->RefuseConnections(false);
  EXPECT_FALSE(f.RunBatch_Click());
  auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].rfind("The bill list could not be brought up to date from Tessaro", 0), 0u)
      << boxes[0];
  EXPECT_TRUE(sim_.Transactions().empty());
  f.UpdateList.Click();
  EXPECT_FALSE(f.list_failed());

  company_->RefuseConnections(true);
  host_.ClearShown();
  EXPECT_FALSE(f.RunBatch_Click());
  company_->RefuseConnections(false);
  EXPECT_TRUE(sim_.Transactions().empty());
  boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("VendorBatch - Encountered error on RunBatch_Click: ", 0), 0u)
      << boxes[0];
  const std::string log = kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv");
  EXPECT_NE(log.find("\r\nPaper Supply Co,ACH,100.00,12345,,Not paid: what is owed could not be "
                     "read from the company file ("),
            std::string::npos)
      << log;
  EXPECT_EQ(NotSent(), (std::vector<std::string>{"Paper Supply Co|10000|bill 112"}));
}

// Where the run records its progress (nothing waits).
class Lines final : public kj::batch::RunProgress {
 public:
  void Begin() override {}
  void Line(const std::string& line) override { lines.push_back(line); }
  void Pause() override {}
  void ShowReply(const std::string&) override {}
  std::vector<std::string> lines;
};

// A row that does not name its bill's TxnID is paid as the one open bill of its vendor with its
// number; when none is open, or several share the number, nothing is sent for it.
TEST_F(VendorOwedTest, ARowWithoutItsBillsTxnIDIsPaidOnlyAsTheOneOpenBillOfItsNumber) {
  for (const char* cents : {"30.00", "50.00"}) {
    Add(sdk::RequestKind::kBillAdd, [&](sdk::Record& b) {
      b.SetRef("VendorRef", "Paper Supply Co").SetRef("APAccountRef", "Accounts Payable");
      b.Set("RefNumber", "B-40").Set("AmountDue", cents);
    });
  }
  const std::string bill_12 = BillId("12");
  const auto row = [](const std::string& ref, std::int64_t cents) {
    return kj::vendors::VendorBatchRow{"Paper Supply Co", ref, "", "12345", cents, {}};
  };
  a_PaymentFunctions::ProgramGatewayEnvironment env;
  Lines progress;
  kj::vendors::VendorBatchRun run({kCompany, "", {}}, env, kj::sidedb::ProgramSideDatabase(),
                                  progress, kj::ledger::ChargeLedger::Program());
  const kj::batch::RunTotals totals =
      run.Run({row("12", 4000), row("B-40", 3000), row("Z-1", 1000)});
  EXPECT_TRUE(totals.completed);
  EXPECT_EQ(totals.successes, 1);
  EXPECT_EQ(totals.left_out, 2);

  ASSERT_EQ(sim_.Transactions().size(), 1u);
  EXPECT_EQ(sim_.Transactions()[0].actions.at(0).amount, "40.00");
  EXPECT_EQ(Owed({"12", "B-40"}),
            (std::vector<std::string>{"12 0.00", "B-40 30.00", "B-40 50.00"}));
  ASSERT_EQ(kj::ledger::ChargeLedger::Program().Entries(kCompany).size(), 1u);
  EXPECT_EQ(kj::ledger::ChargeLedger::Program().Entries(kCompany)[0].bill_txn_id, bill_12);
  const auto has = [&](const std::string& text) {
    return std::find(progress.lines.begin(), progress.lines.end(), text) != progress.lines.end();
  };
  EXPECT_TRUE(has("Not Paid For 'Paper Supply Co' - B-40 - : 2 open bills B-40 of this vendor "
                  "are in the company file; which one is meant is not known"));
  EXPECT_TRUE(has("Not Paid For 'Paper Supply Co' - Z-1 - : no open bill Z-1 of this vendor is "
                  "in the company file"));
}

}  // namespace
