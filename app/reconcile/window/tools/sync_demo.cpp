// kj-sync-demo: the reconciliation window used as a person would, against the accounting
// application reached over its local socket and the gateway named by the program's settings. The
// window is opened by a "GatewaySync" menu event, the revenue account typed (and the demo
// company's asset, A/R and bank accounts where the set-up stored no default).
//
//   kj-sync-demo run COMPANY_KEY COMPANY_FILE_PATH START_DATE [REVENUE_ACCOUNT]
//     Automatic Linking with Link To Customer, Start Sync pressed and confirmed. The message
//     window's lines and what the run posted (the side database's rows of its batch) are printed.
//     Answers 0 when the run read the gateway.
//
//   kj-sync-demo review COMPANY_KEY COMPANY_FILE_PATH START_DATE TRANS_ID CUSTOMER
//     Manual Linking, Start Sync pressed and confirmed; the record list is printed, the record
//     of gateway transaction TRANS_ID opened in the review window and linked to the existing
//     customer CUSTOMER (applied to open invoices), Done pressed, the stored choices printed,
//     then Continue Sync pressed. The message window's lines, the customer's payments and balance
//     in the company file and the side database's rows of the batch are printed. Answers 0 when
//     the link was saved and posted.
//
//   kj-sync-demo twice COMPANY_KEY COMPANY_FILE_PATH [SECOND_TRANS_ID]
//     The window's Charged Twice button pressed: the sales that may have charged a payer twice
//     are printed; with SECOND_TRANS_ID, that sale's row is clicked and marked seen, and the list
//     printed again. Answers 0 when the list opened (and the sale was listed and marked).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/engine/list_session.h"
#include "app/listener/menu_listener.h"
#include "app/reconcile/charged_twice_form.h"
#include "app/reconcile/gateway_sync_form.h"
#include "app/reconcile/manual_review.h"
#include "app/sidedb/side_database.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
#include "platform/db/database.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/known_folders.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

void PrintRows(platform::db::Database& db, const std::string& title, const std::string& sql,
               std::initializer_list<const char*> columns,
               const std::vector<platform::db::Value>& params) {
  std::cout << title << ":\n";
  auto rs = db.OpenRecordset(sql, params);
  int n = 0;
  for (; !rs.Eof(); rs.MoveNext()) {
    std::cout << "  ";
    for (const char* c : columns) std::cout << c << "=" << rs.Text(c) << " ";
    std::cout << "\n";
    ++n;
  }
  if (n == 0) std::cout << "  (none)\n";
}

platform::db::Database OpenSide(const std::string& company) {
  return platform::db::Database::Open(platform::win::ToNativePath(
      kj::sidedb::SideDatabase::ReturnSQLiteDBPath(company)));
}

// What a run of `batch` posted and logged.
void PrintBatch(const std::string& company, std::int64_t batch) {
  auto db = OpenSide(company);
  PrintRows(db, "Entries posted (transactions)",
            "select transid, reftype, refnum, amount, ifnull(voided,'') voided, "
            "ifnull(return,'') returned, ifnull(settled,'') settled from transactions "
            "where batchid=cast(? as text) order by id",
            {"transid", "reftype", "refnum", "amount", "voided", "returned", "settled"}, {batch});
  PrintRows(db, "Sync detail log", "select record, identifier from syncdetaillog where batchid=?",
            {"record", "identifier"}, {batch});
}

void PrintMessageWindow(ui::Runtime& runtime) {
  std::cout << "Message window (newest line on top):\n";
  const std::string& text = runtime.Get<MessageForm>().MessageArea.Text();
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find("\r\n", from);
    if (end == std::string::npos) end = text.size();
    std::cout << "  | " << text.substr(from, end - from) << "\n";
    from = end + 2;
  }
}

// The window as a "GatewaySync" menu event opens it, its dates and accounts filled; nullptr when
// it did not open.
GatewaySyncForm* OpenWindow(ui::Runtime& runtime, KJMenuListener& listener,
                            const std::string& company_path, const std::string& start,
                            const std::string& revenue) {
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "GatewaySync"}};
  listener.inform(sdk::RenderEventXml(event));
  if (!runtime.IsLoaded<GatewaySyncForm>()) {
    std::cout << "The reconciliation window did not open (set-up missing?).\n";
    return nullptr;
  }
  GatewaySyncForm& f = runtime.Get<GatewaySyncForm>();
  std::cout << "Window \"" << f.Caption() << "\" for company " << f.CompanyName.Text() << "; "
            << f.LastSyncDate.Caption() << "; start date " << f.SyncStartDate.Text() << "\n";
  // What the window says waits from earlier runs, before anything is typed into it.
  if (f.RecordsLeft.Visible()) std::cout << f.RecordsLeft.Caption() << "\n";
  f.SyncStartDate.SetText(start);
  f.AccountList.SetText(revenue);
  // The demo company's accounts where the set-up stored no default.
  if (f.AssetAccountList.Text().empty()) f.AssetAccountList.SetText("Undeposited Funds");
  if (f.ARList.Text().empty()) f.ARList.SetText("Accounts Receivable");
  if (f.BankAccountList.Text().empty()) f.BankAccountList.SetText("Checking");
  return &f;
}

void PrintStart(const GatewaySyncForm& f, const std::string& start) {
  std::cout << "Start Sync from " << start << ": revenue \"" << f.AccountList.Text()
            << "\", asset \"" << f.AssetAccountList.Text() << "\", bank \""
            << f.BankAccountList.Text() << "\", A/R \"" << f.ARList.Text() << "\"\n";
}

int Run(const std::string& company, const std::string& company_path, const std::string& start,
        const std::string& revenue) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  KJMenuListener listener(runtime, [] {});
  GatewaySyncForm* f = OpenWindow(runtime, listener, company_path, start, revenue);
  if (f == nullptr) return 1;
  f->LinkOption[0].Click();
  f->LinkToCustomer.Click();
  PrintStart(*f, start);
  f->RunSync.Click();

  PrintMessageWindow(runtime);
  const auto& run = f->LastRun();
  std::cout << "Batch " << run.batch_id << (run.gateway_read ? "" : " (gateway read failed)")
            << "\n";
  PrintBatch(company, run.batch_id);
  return run.gateway_read ? 0 : 1;
}

// One request in a session of its own; the records of the first response.
template <typename Fill>
std::vector<sdk::Record> Ask(sdk::RequestKind kind, Fill&& fill) {
  const sdk::MsgSetResponse rs =
      kj::engine::RunInOwnSession([&](sdk::MsgSetRequest& set) { fill(set.Append(kind).fields()); });
  if (const auto* list = rs.at(0).list()) return *list;
  if (const auto* record = rs.at(0).record()) return {*record};
  return {};
}

std::string Money(std::int64_t cents) {
  const std::int64_t c = cents < 0 ? -cents : cents;
  std::string frac = std::to_string(c % 100);
  if (frac.size() == 1) frac = "0" + frac;
  return (cents < 0 ? "-" : "") + std::to_string(c / 100) + "." + frac;
}

// The customer's balance and the received payments the reconciliation made for it ("G" and the
// gateway transaction id). A balance below zero is explained by the payments' amounts that are
// applied to no invoice, as the company file holds them.
void PrintCustomer(const std::string& customer) {
  std::int64_t balance = 0;
  for (const sdk::Record& c : Ask(sdk::RequestKind::kCustomerQuery,
                                  [&](sdk::Record& f) { f.Add("FullName", customer); })) {
    std::cout << "  customer " << customer << ": balance " << c.Get("Balance").value_or("?")
              << "\n";
    balance = c.GetCents("Balance").value_or(0);
  }
  std::int64_t unused = 0;
  std::string unused_refs;
  int n = 0;
  for (const sdk::Record& p : Ask(sdk::RequestKind::kReceivePaymentQuery, [](sdk::Record&) {})) {
    if (p.GetRef("CustomerRef").value_or("") != customer) continue;
    if (const std::int64_t left = p.GetCents("UnusedPayment").value_or(0); left > 0) {
      unused += left;
      unused_refs += " " + p.Get("RefNumber").value_or("?") + " (" + Money(left) + ")";
    }
    if (!p.Get("RefNumber").value_or("").starts_with("G")) continue;
    std::string applied;
    for (const sdk::Record* a : p.Items("AppliedToTxn")) {
      applied += " " + a->Get("RefNumber").value_or("?");
    }
    std::cout << "  received payment " << p.Get("RefNumber").value_or("") << " of "
              << p.Get("TotalAmount").value_or("") << " by "
              << p.GetRef("PaymentMethodRef").value_or("") << ", memo \""
              << p.Get("Memo").value_or("") << "\", applied to:" << (applied.empty() ? " -" : applied)
              << "\n";
    ++n;
  }
  if (n == 0) std::cout << "  (no received payment from the gateway)\n";
  if (balance < 0) {
    std::cout << "  The balance is below zero because " << Money(unused)
              << " of the received payments is applied to no invoice:" << unused_refs
              << ". The customer had no invoice open when the payment was linked, so the "
                 "company file keeps the amount as the customer's credit, to apply to a later "
                 "invoice or refund.\n";
  }
}

void PrintList(const GatewaySyncManualList& list) {
  std::cout << "Record list \"" << list.Caption() << "\":\n";
  if (!list.BatchGrid.Visible()) {
    std::cout << "  " << list.NoRecords.Caption() << "\n";
    return;
  }
  const ui::Grid& g = list.BatchGrid;
  // Card and account numbers (columns 10 and 11) are left out of the print.
  for (int r = 0; r < g.Rows(); ++r) {
    std::cout << "  ";
    for (int c : {0, 1, 3, 4, 5, 9, GatewaySyncManualList::kColApplyTo,
                  GatewaySyncManualList::kColKJName, GatewaySyncManualList::kColNewCust}) {
      std::cout << (c == 0 ? "" : " | ") << g.TextMatrix(r, c);
    }
    std::cout << "\n";
  }
}

// Answers No to the question about a kept review (discard it); every other box as the
// unattended host does.
class DiscardingHost : public ui::UnattendedHost {
 public:
  using ui::UnattendedHost::UnattendedHost;
  int MessageBox(const ui::MessageBoxRequest& request) override {
    if (request.prompt.find("Yes: reopen that review.") == std::string::npos) {
      return ui::UnattendedHost::MessageBox(request);
    }
    std::cout << "  The kept review's question: No (discard it)\n";
    return ui::vbNo;
  }
};

// Start Sync with Manual Linking from `start` while a review is kept, the review discarded:
// the records listed anew.
int Discard(const std::string& company_path, const std::string& start) {
  DiscardingHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  KJMenuListener listener(runtime, [] {});
  GatewaySyncForm* f = OpenWindow(runtime, listener, company_path, start, "Sales");
  if (f == nullptr) return 1;
  f->LinkOption[1].Click();
  f->RunSync.Click();
  std::cout << "Start date read from: " << f->SyncStartDate.Text() << "\n";
  if (!runtime.IsLoaded<GatewaySyncManualList>() ||
      !runtime.Get<GatewaySyncManualList>().Visible()) {
    PrintMessageWindow(runtime);
    std::cout << "The record list did not open.\n";
    return 1;
  }
  PrintList(runtime.Get<GatewaySyncManualList>());
  return 0;
}

// The deposits of the company file: total and lines, one a line.
void PrintDeposits() {
  int n = 0;
  for (const sdk::Record& d : Ask(sdk::RequestKind::kDepositQuery, [](sdk::Record&) {})) {
    std::cout << "  deposit " << d.Get("TxnID").value_or("?") << " of "
              << d.Get("DepositTotal").value_or("?") << " in "
              << d.Items("DepositLineRet").size() + d.Items("DepositLine").size() << " lines\n";
    ++n;
  }
  if (n == 0) std::cout << "  (no deposit)\n";
}

// Start Sync with Manual Linking while a review is kept: the question answered Yes (reopen),
// then Continue Sync posts the review as it was left.
int PostKept(const std::string& company, const std::string& company_path,
             const std::string& start) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  KJMenuListener listener(runtime, [] {});
  GatewaySyncForm* f = OpenWindow(runtime, listener, company_path, start, "Sales");
  if (f == nullptr) return 1;
  f->LinkOption[1].Click();
  f->RunSync.Click();
  if (!runtime.IsLoaded<GatewaySyncManualList>() ||
      !runtime.Get<GatewaySyncManualList>().Visible()) {
    std::cout << "The record list did not open.\n";
    return 1;
  }
  const std::int64_t batch = f->LastRun().batch_id;
  GatewaySyncManualList& list = runtime.Get<GatewaySyncManualList>();
  PrintList(list);
  std::cout << "Continue Sync:\n";
  list.RunSync.Click();
  PrintMessageWindow(runtime);
  std::cout << "Batch " << batch << "\n";
  PrintBatch(company, batch);
  std::cout << "Deposits:\n";
  PrintDeposits();
  return 0;
}

int Review(const std::string& company, const std::string& company_path, const std::string& start,
           const std::string& trans_id, const std::string& customer, bool keep = false) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  KJMenuListener listener(runtime, [] {});
  GatewaySyncForm* f = OpenWindow(runtime, listener, company_path, start, "Sales");
  if (f == nullptr) return 1;
  f->LinkOption[1].Click();
  std::cout << "Manual Linking; ";
  PrintStart(*f, start);
  f->RunSync.Click();
  if (!runtime.IsLoaded<GatewaySyncManualList>() ||
      !runtime.Get<GatewaySyncManualList>().Visible()) {
    PrintMessageWindow(runtime);
    std::cout << "The record list did not open.\n";
    return 1;
  }
  const std::int64_t batch = f->LastRun().batch_id;
  GatewaySyncManualList& list = runtime.Get<GatewaySyncManualList>();
  PrintList(list);

  int row = 0;
  for (int r = 1; r < list.BatchGrid.Rows(); ++r) {
    if (list.BatchGrid.TextMatrix(r, 0) == trans_id) row = r;
  }
  if (row == 0) {
    std::cout << "Transaction " << trans_id << " is not in the list.\n";
    return 1;
  }
  std::cout << "Company file before Continue Sync:\n";
  PrintCustomer(customer);

  // A click on the record's row opens it in the review window.
  list.GoToRecordDetail(row);
  GatewaySyncManual& review = runtime.Get<GatewaySyncManual>();
  std::cout << "Review window: \"" << review.TransactionID.Caption() << "\", \""
            << review.Amount_Label.Caption() << "\", \"" << review.OrderDescription_Label.Caption()
            << "\", payment method \"" << review.PaymentMethods.Text() << "\"\n";
  std::cout << "Linking it to the existing customer \"" << customer
            << "\", applied to open invoices; Done.\n";
  review.CustomerType[0].Click();
  const int entry = review.CustomerList.FindExact(customer);
  if (entry < 0) {
    std::cout << "The customer list holds no \"" << customer << "\".\n";
    return 1;
  }
  review.CustomerList.SetListIndex(entry);
  review.ApplyMethod[1].Click();
  if (review.PaymentMethods.Text().empty()) review.PaymentMethods.SetText("Visa");
  review.Cancelbutton.Click();
  if (review.Visible()) {
    std::cout << "The review window refused the link.\n";
    return 1;
  }
  std::cout << "List row after Done: apply to \""
            << list.BatchGrid.TextMatrix(row, GatewaySyncManualList::kColApplyTo)
            << "\", KJ Name \"" << list.BatchGrid.TextMatrix(row, GatewaySyncManualList::kColKJName)
            << "\"\n";
  if (keep) {
    // The list's Cancel: the review stays kept, unposted, for Manual Linking to reopen.
    list.Close.Click();
    std::cout << "List closed; the review is kept.\n";
    return 0;
  }
  {
    auto db = OpenSide(company);
    PrintRows(db, "Stored choices (gatewaydata)",
              "select transaction_id, actiontype, customername, newcustomer, skip, paymentmethod "
              "from gatewaydata where cast(transaction_id as text)=?",
              {"transaction_id", "actiontype", "customername", "newcustomer", "skip",
               "paymentmethod"},
              {trans_id});
  }

  std::cout << "Continue Sync:\n";
  list.RunSync.Click();
  PrintMessageWindow(runtime);
  std::cout << "Company file after Continue Sync:\n";
  PrintCustomer(customer);
  std::cout << "Batch " << batch << "\n";
  PrintBatch(company, batch);
  auto db = OpenSide(company);
  const bool posted = !db.OpenRecordset("select 1 from transactions where transid=? and "
                                        "batchid=cast(? as text) and refnum<>''",
                                        {trans_id, batch})
                           .Eof();
  return posted ? 0 : 1;
}

void PrintChargedTwice(const ChargedTwiceForm& list) {
  std::cout << "Window \"" << list.Caption() << "\":\n";
  if (!list.ChargeGrid.Visible()) {
    std::cout << "  " << list.NoEntries.Caption() << "\n";
    return;
  }
  const ui::Grid& g = list.ChargeGrid;
  for (int r = 0; r < g.Rows(); ++r) {
    std::cout << "  ";
    for (int c = ChargedTwiceForm::kColWhen; c <= ChargedTwiceForm::kColText; ++c) {
      std::cout << (c == 0 ? "" : " | ") << g.TextMatrix(r, c);
    }
    std::cout << "\n";
  }
}

int Twice(const std::string& company_path, const std::string& second_trans_id) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  KJMenuListener listener(runtime, [] {});
  GatewaySyncForm* f = OpenWindow(runtime, listener, company_path, "", "Sales");
  if (f == nullptr) return 1;
  f->ChargedTwice.Click();
  if (!runtime.IsLoaded<ChargedTwiceForm>() || !runtime.Get<ChargedTwiceForm>().Visible()) {
    std::cout << "The list did not open.\n";
    return 1;
  }
  ChargedTwiceForm& list = runtime.Get<ChargedTwiceForm>();
  PrintChargedTwice(list);
  if (second_trans_id.empty()) return 0;
  int row = 0;
  for (int r = 1; list.ChargeGrid.Visible() && r < list.ChargeGrid.Rows(); ++r) {
    if (list.ChargeGrid.TextMatrix(r, ChargedTwiceForm::kColSecond) == second_trans_id) row = r;
  }
  if (row == 0) {
    std::cout << "Transaction " << second_trans_id << " is not in the list.\n";
    return 1;
  }
  std::cout << "Marking Transaction ID:" << second_trans_id << " seen.\n";
  list.ChargeGrid.ClickCell(row, ChargedTwiceForm::kColSecond);
  list.MarkSeen.Click();
  PrintChargedTwice(list);
  return 0;
}

}  // namespace

int Main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "run" && (argc == 5 || argc == 6)) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Run(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "Sales");
  }
  if (mode == "review" && argc == 7) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Review(argv[2], argv[3], argv[4], argv[5], argv[6]);
  }
  if (mode == "keep" && argc == 7) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Review(argv[2], argv[3], argv[4], argv[5], argv[6], true);
  }
  if (mode == "post-kept" && argc == 5) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return PostKept(argv[2], argv[3], argv[4]);
  }
  if (mode == "discard" && argc == 5) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Discard(argv[3], argv[4]);
  }
  if (mode == "twice" && (argc == 4 || argc == 5)) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Twice(argv[3], argc == 5 ? argv[4] : "");
  }
  std::cerr << "usage: kj-sync-demo run COMPANY_KEY COMPANY_FILE_PATH START_DATE "
               "[REVENUE_ACCOUNT]\n"
               "       kj-sync-demo review COMPANY_KEY COMPANY_FILE_PATH START_DATE TRANS_ID "
               "CUSTOMER\n"
               "       kj-sync-demo keep COMPANY_KEY COMPANY_FILE_PATH START_DATE TRANS_ID "
               "CUSTOMER\n"
               "       kj-sync-demo post-kept COMPANY_KEY COMPANY_FILE_PATH START_DATE\n"
               "       kj-sync-demo discard COMPANY_KEY COMPANY_FILE_PATH START_DATE\n"
               "       kj-sync-demo twice COMPANY_KEY COMPANY_FILE_PATH [SECOND_TRANS_ID]\n";
  return 2;
}

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    // A build without a side database, or one that cannot be read, has no reconciliation to show.
    std::cerr << "kj-sync-demo: the reconciliation could not be shown: " << e.what() << "\n";
    return 1;
  }
}
