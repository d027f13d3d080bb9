// kj-keyed-demo: the keyed payment window used as a person would, against the gateway the
// environment names (the loopback simulator in the demo) and the accounting application reached
// over its local socket. The window is opened by a "ProcessPayment" menu event, the entries are
// chosen and typed into its controls, and its own buttons validate and submit. Prints the
// balances before and after, the boxes the user sees, the side-database rows and the audit lines.
//
//   kj-keyed-demo setup COMPANY_KEY                       store the demo merchant's credentials
//   kj-keyed-demo flag COMPANY_KEY NAME on|off           the set-up window's posting choice
//       NAME (WriteInvoice, MarkEmailBatch or WriteDescMemo)
//   kj-keyed-demo logdir COMPANY_KEY FOLDER                the set-up window's log folder (as
//       the program writes paths: "D:\KJ Logs"), where the company's side database is kept
//   kj-keyed-demo pay COMPANY_KEY COMPANY_FILE_PATH [DECLINED_AMOUNT]
//   kj-keyed-demo balance COMPANY_KEY COMPANY_FILE_PATH CUSTOMER
//       the customer pays its first open invoice with the card the gateway keeps for it
//       (Process and Close), as a person at the window would while a batch may run elsewhere
//   kj-keyed-demo card COMPANY_KEY COMPANY_FILE_PATH CUSTOMER NUMBER MMYY
//       the same with a card typed into the window instead of the stored record
//   kj-keyed-demo amount COMPANY_KEY COMPANY_FILE_PATH CUSTOMER AMOUNT NUMBER MMYY
//       the customer pays AMOUNT to its open invoices with a card typed into the window
//   kj-keyed-demo invoice COMPANY_KEY COMPANY_FILE_PATH CUSTOMER INVOICE NUMBER MMYY
//       the customer pays invoice INVOICE (chosen from its list, or typed when the list has no
//       such entry) with a card typed into the window; the window's Amount and Total Due are
//       printed as it shows them
//
// The person at the window answers every Yes/No question with its default (No); with
// KJ_DEMO_ANSWER=yes in the environment, with Yes.
//
// `pay` answers 0 when the three sales were approved and recorded; `balance` when the sale was.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/keyed/process_transaction_form.h"
#include "app/listener/menu_listener.h"
#include "app/sidedb/side_database.h"
#include "app/shell/logs.h"
#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "platform/db/database.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/session_manager.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/known_folders.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

// The person at the window: the unattended host's answers, or Yes to every Yes/No question when
// the environment asks for it.
class DemoHost : public ui::UnattendedHost {
 public:
  using UnattendedHost::UnattendedHost;
  int MessageBox(const ui::MessageBoxRequest& request) override {
    const char* answer = std::getenv("KJ_DEMO_ANSWER");
    if (answer != nullptr && std::string_view(answer) == "yes" &&
        (request.buttons & 0x7) == ui::vbYesNo) {
      std::string line = request.prompt;
      std::replace(line.begin(), line.end(), '\r', ' ');
      std::replace(line.begin(), line.end(), '\n', ' ');
      std::cout << "  UI: message box \"" << line << "\" answered Yes\n";
      return ui::vbYes;
    }
    return UnattendedHost::MessageBox(request);
  }
};

std::string Money(std::optional<std::int64_t> cents) {
  if (!cents) return "-";
  const std::int64_t c = *cents;
  std::string frac = std::to_string((c < 0 ? -c : c) % 100);
  if (frac.size() == 1) frac = "0" + frac;
  return std::to_string(c / 100) + "." + frac;
}

// One request in a session of its own; the records of the first response.
template <typename Fill>
std::vector<sdk::Record> Run(sdk::RequestKind kind, Fill&& fill) {
  sdk::KJSessionManager sm;
  sm.OpenConnection("kj-keyed-demo", "KJ demo");
  sm.BeginSession("", sdk::values::kOpenModeDoNotCare);
  sdk::MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
  fill(set.Append(kind).fields());
  const sdk::MsgSetResponse rs = sm.DoRequests(set);
  sm.EndSession();
  sm.CloseConnection();
  if (const auto* list = rs.at(0).list()) return *list;
  if (const auto* record = rs.at(0).record()) return {*record};
  return {};
}

void PrintBalances(const std::string& when) {
  std::cout << "Balances " << when << ":\n";
  for (const sdk::Record& c : Run(sdk::RequestKind::kCustomerQuery, [](sdk::Record&) {})) {
    std::cout << "  customer " << c.Get("Name").value_or("?") << ": "
              << Money(c.GetCents("Balance")) << "\n";
  }
  for (const sdk::Record& i : Run(sdk::RequestKind::kInvoiceQuery, [](sdk::Record&) {})) {
    std::cout << "  invoice " << i.Get("RefNumber").value_or("?") << " ("
              << i.GetRef("CustomerRef").value_or("?") << "): "
              << Money(i.GetCents("BalanceRemaining")) << " open\n";
  }
}

void PrintAuditLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("Process Keyed Transaction") != std::string::npos) std::cout << "  " << line << "\n";
  }
}

int Setup(const std::string& company) {
  // The demo merchant's credentials, as the set-up window stores them (enciphered).
  a_GlobalFunctions::SaveCompanySetting(company, "Username", "demo");
  a_GlobalFunctions::SaveCompanySetting(company, "Password", "demo-password");
  // The set-up window makes the company's log folder, where the side database lives.
  std::filesystem::create_directories(
      platform::win::ToNativePath(a_GlobalFunctions::LookupLogDir(company)));
  std::cout << "Gateway credentials stored for " << company << "\n";
  return 0;
}

// One of the set-up window's posting choices, stored as its check box stores it.
int Flag(const std::string& company, const std::string& name, const std::string& value) {
  static constexpr std::string_view kChoices[] = {"WriteInvoice", "MarkEmailBatch",
                                                  "WriteDescMemo"};
  if (std::find(std::begin(kChoices), std::end(kChoices), name) == std::end(kChoices) ||
      (value != "on" && value != "off")) {
    std::cerr << "kj-keyed-demo flag: WriteInvoice, MarkEmailBatch or WriteDescMemo, on or off\n";
    return 2;
  }
  a_GlobalFunctions::SaveCompanyFlag(company, name, value == "on");
  std::cout << name << " " << value << " for " << company << "\n";
  return 0;
}

int LogDir(const std::string& company, const std::string& folder) {
  a_GlobalFunctions::SaveCompanySetting(company, "LogDir", folder);
  std::filesystem::create_directories(platform::win::ToNativePath(folder));
  std::cout << "log folder " << a_GlobalFunctions::LookupLogDir(company) << " for " << company
            << "\n";
  return 0;
}

int Pay(const std::string& company, const std::string& company_path, const std::string& declined) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  const std::string log_dir = a_GlobalFunctions::LookupLogDir(company);
  std::filesystem::create_directories(platform::win::ToNativePath(log_dir));

  // Acme Tools' new invoice brings its balance over 1,000: the window fills that balance in.
  Run(sdk::RequestKind::kInvoiceAdd, [](sdk::Record& f) {
    f.SetRef("CustomerRef", "Acme Tools");
    f.Set("TxnDate", "2026-12-01").Set("RefNumber", "1010").Set("DueDate", "2026-12-31");
    sdk::Record& line = f.Append("InvoiceLine");
    line.SetRef("ItemRef", "Consulting");
    line.Set("Amount", "1083.50");
  });
  PrintBalances("before");

  KJMenuListener listener(runtime, [] {});
  const auto open = [&] {
    sdk::EventMsgSet event;
    event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "ProcessPayment"}};
    listener.inform(sdk::RenderEventXml(event));
    return &runtime.Get<ProcessTransaction>();
  };
  const auto shown = [&] { return host.Shown().size(); };
  int approved = 0;
  const auto count_approvals = [&](std::size_t from) {
    for (std::size_t i = from; i < host.Shown().size(); ++i) {
      if (host.Shown()[i].text.rfind("The transaction was successful.", 0) == 0) ++approved;
    }
  };

  std::cout << "\n1. Acme Tools pays its balance with the card the gateway keeps for it "
               "(menu ProcessPayment, customer chosen, Process and New):\n";
  ProcessTransaction* f = open();
  f->CustomerList.ChooseText("Acme Tools");
  std::cout << "  window: Amount " << f->Amount.Text() << ", Total Due " << f->TotalDue.Text()
            << ", stored record " << f->VaultID.Text()
            << (f->UseVault.Checked() ? " (used)" : "") << ", phone " << f->Billing_Phone.Text()
            << "\n";
  std::size_t from = shown();
  std::cout << "  Process and New with the phone the company file holds (" << f->Billing_Phone.Text()
            << "): the window takes a phone of 10 digits and refuses it:\n";
  f->Command2.Click();
  f->Billing_Phone.SetText("");
  f->Billing_Phone.TypeText("217-555-0100");
  std::cout << "  the phone typed again as " << f->Billing_Phone.Text() << ", Process and New:\n";
  f->Amount.SetText("");
  f->Amount.TypeText("1234.50");
  f->Command2.Click();
  count_approvals(from);

  std::cout << "\n2. Blue Sky Bakery pays invoice 1003 by e-check (Process and Close); the "
               "amount is first typed as \"1e2\":\n";
  f = open();
  f->ApplyMethod[ProcessTransaction::kApplySpecificInvoice].Click();
  f->CustomerList.ChooseText("Blue Sky Bakery");
  f->OpenInvoices.ChooseText("1003");
  f->Billing_Phone.SetText("608-555-0111");
  f->PaymentType[ProcessTransaction::kPayAch].Click();
  f->RoutingNumber.TypeText("021000021");
  f->AccountNumber.TypeText("000123456789");
  f->CheckName.TypeText("Blue Sky Bakery");
  f->AcctHolderType.SetText("business");
  f->AccountType.SetText("checking");
  f->SecCode.SetText("CCD");
  const std::string balance = f->Amount.Text();
  f->Amount.SetText("");
  f->Amount.TypeText("1e2");
  from = shown();
  f->Command1.Click();  // refused: not a plain amount
  f->Amount.SetText(balance);
  f->Command1.Click();
  count_approvals(from);

  std::cout << "\n3. A new customer, Harbor Dental, pays by card for a new sales receipt; the "
               "card is kept at the gateway (Process and Close):\n";
  f = open();
  f->ApplyMethod[ProcessTransaction::kApplyNewSalesReceipt].Click();
  f->CreateNewCustomer.Click();
  f->NewCustName.TypeText("Harbor Dental");
  f->ItemList.ChooseText("Consulting");
  f->Billing_FirstName.TypeText("Ana");
  f->Billing_LastName.TypeText("Silva");
  f->Billing_Company.TypeText("Harbor Dental PC");
  f->Billing_Zip.TypeText("02110");
  f->PaymentMethods.ChooseText("Visa");
  f->Amount.TypeText("300.00");
  f->CCNumber.TypeText("4012888888881881");
  f->ExpDate.TypeText("11/28");
  f->CVV.TypeText("999");
  f->AddToVault.Click();
  from = shown();
  f->Command1.Click();
  count_approvals(from);

  std::cout << "\n4. Corner Cafe's card is declined (amount " << declined << "):\n";
  f = open();
  f->CustomerList.ChooseText("Corner Cafe");
  f->PaymentMethods.ChooseText("Visa");
  f->Amount.SetText("");
  f->Amount.TypeText(declined);
  f->CCNumber.TypeText("4111111111111111");
  f->ExpDate.TypeText("1229");
  f->Command1.Click();
  f->Cancelbutton.Click();

  std::cout << "\n";
  PrintBalances("after");
  const std::string db_path = kj::sidedb::SideDatabase::ReturnSQLiteDBPath(company);
  std::cout << "Side database " << platform::win::ToNativePath(db_path).string()
            << ", table transactions (a row of reftype \"Unknown\" is a charge whose outcome is "
               "not known):\n"
            << "  refnum | reftype | transid | batchid | amount\n";
  int recorded = 0;
  try {
    auto db = platform::db::Database::Open(platform::win::ToNativePath(db_path));
    auto rs = db.OpenRecordset("select refnum, reftype, transid, batchid, amount from transactions");
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
      std::cout << "  " << rs.Text("refnum") << " | " << rs.Text("reftype") << " | "
                << rs.Text("transid") << " | " << rs.Text("batchid") << " | " << rs.Text("amount")
                << "\n";
      // This window's rows ("Manual-..."): a batch run before it keeps rows of its own here.
      if (!rs.Text("refnum").empty() && rs.Text("reftype").starts_with("Manual-")) ++recorded;
    }
  } catch (const std::exception& e) {
    std::cout << "  (not readable: " << e.what() << ")\n";
  }
  std::cout << "Audit trail (padss.txt):\n";
  PrintAuditLines(platform::win::ToNativePath(log_dir + "\\padss.txt"));
  return approved == 3 && recorded == 3 ? 0 : 1;
}

int PayBalance(const std::string& company, const std::string& company_path,
               const std::string& customer, const std::string& card_number = {},
               const std::string& card_expiry = {}, const std::string& amount = {},
               const std::string& chosen_invoice = {}) {
  DemoHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  std::filesystem::create_directories(
      platform::win::ToNativePath(a_GlobalFunctions::LookupLogDir(company)));
  KJMenuListener listener(runtime, [] {});
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "ProcessPayment"}};
  listener.inform(sdk::RenderEventXml(event));
  ProcessTransaction& f = runtime.Get<ProcessTransaction>();
  std::string invoice = "its open invoices";
  if (!chosen_invoice.empty()) {
    f.ApplyMethod[ProcessTransaction::kApplySpecificInvoice].Click();
    f.CustomerList.ChooseText(customer);
    invoice = chosen_invoice;
    const std::vector<std::string> entries = f.OpenInvoices.Entries();
    if (std::find(entries.begin(), entries.end(), invoice) != entries.end()) {
      f.OpenInvoices.ChooseText(invoice);
    } else {
      f.OpenInvoices.SetText(invoice);
    }
    std::cout << "window: Amount " << f.Amount.Text() << ", Total Due " << f.TotalDue.Text()
              << "\n";
  } else if (amount.empty()) {
    // Its first open invoice: the invoice number is the charge's order id.
    f.ApplyMethod[ProcessTransaction::kApplySpecificInvoice].Click();
    f.CustomerList.ChooseText(customer);
    invoice.clear();
    for (const std::string& entry : f.OpenInvoices.Entries()) {
      if (!entry.empty()) {
        invoice = entry;
        break;
      }
    }
    if (invoice.empty()) {
      std::cout << customer << " has no open invoice\n";
      return 1;
    }
    f.OpenInvoices.ChooseText(invoice);
  } else {
    f.CustomerList.ChooseText(customer);
    f.Amount.SetText("");
    f.Amount.TypeText(amount);
  }
  if (!card_number.empty()) {
    // The typed card, not the stored record: the window hides the card/check choice while the
    // stored record is used, so it is let go first.
    f.UseVault.SetValue(ui::vbUnchecked);
    if (!chosen_invoice.empty()) {
      // A card whatever the customer's preferred method (Blue Sky Bakery's is an e-check).
      auto& card = f.PaymentType[ProcessTransaction::kPayCard];
      if (!card.Visible() || !card.Enabled()) {
        std::cout << "the window offers no card for " << customer << "\n";
        return 1;
      }
      card.Click();
      f.PaymentMethods.ChooseText("Visa");
    }
    if (f.PaymentMethods.Text().empty()) f.PaymentMethods.ChooseText("Visa");
    f.CCNumber.SetText(card_number);
    f.ExpDate.SetText(card_expiry);
  }
  std::cout << customer << " pays " << (amount.empty() ? "invoice " : "") << invoice << ", "
            << f.Amount.Text()
            << ", with stored record " << f.VaultID.Text()
            << (f.UseVault.Checked() ? " (used)" : "") << "\n";
  // The demo company's short phone numbers do not pass validation.
  f.Billing_Phone.SetText("");
  f.Billing_Phone.TypeText("217-555-0100");
  f.Command1.Click();
  for (const auto& box : host.Shown()) {
    if (box.text.rfind("The transaction was successful.", 0) == 0) return 0;
  }
  return 1;
}

}  // namespace

int Run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "setup" && argc == 3) return Setup(argv[2]);
  if (mode == "flag" && argc == 5) return Flag(argv[2], argv[3], argv[4]);
  if (mode == "logdir" && argc == 4) return LogDir(argv[2], argv[3]);
  if (mode == "balance" && argc == 5) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return PayBalance(argv[2], argv[3], argv[4]);
  }
  if (mode == "card" && argc == 7) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return PayBalance(argv[2], argv[3], argv[4], argv[5], argv[6]);
  }
  if (mode == "amount" && argc == 8) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return PayBalance(argv[2], argv[3], argv[4], argv[6], argv[7], argv[5]);
  }
  if (mode == "invoice" && argc == 8) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return PayBalance(argv[2], argv[3], argv[4], argv[6], argv[7], "", argv[5]);
  }
  if (mode == "pay" && (argc == 4 || argc == 5)) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Pay(argv[2], argv[3], argc == 5 ? argv[4] : "13.13");
  }
  std::cerr << "usage: kj-keyed-demo setup COMPANY_KEY\n"
               "       kj-keyed-demo flag COMPANY_KEY NAME on|off\n"
               "       kj-keyed-demo pay COMPANY_KEY COMPANY_FILE_PATH [DECLINED_AMOUNT]\n";
  return 2;
}

int main(int argc, char** argv) {
  // What the window refuses is told and ends the run, as a person would see it; never an abort.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kj-keyed-demo: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "kj-keyed-demo: an unknown failure\n";
  }
  return 1;
}
