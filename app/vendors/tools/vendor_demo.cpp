// kj-vendor-demo: the vendor payment window used as a person would, against the gateway the
// environment names (the loopback simulator in the demo) and the accounting application reached
// over its local socket. The window is opened by a "PayVendors" menu event; vendors and bills are
// chosen in its lists, entries typed into its boxes, and its own buttons validate and submit.
// Prints the bills' open amounts before and after, the boxes the user sees, the vendors' stored
// records and the side-database rows.
//
//   kj-vendor-demo pay COMPANY_KEY COMPANY_FILE_PATH
//   kj-vendor-demo batch COMPANY_KEY COMPANY_FILE_PATH
//
// "pay" answers 0 when both payments were approved and recorded. "batch" opens the vendor batch
// window by a "BatchVendors" menu event, presses "Pay Bills!" over every listed bill and prints
// the grid, the message window, the vendor batch log, the "Batch-CD" side-database rows and the
// bill payments; it answers 0 when the run got to its totals.
//
//   kj-vendor-demo update COMPANY_KEY COMPANY_FILE_PATH
//
// "update" opens the vendor batch window the same way, prints the grid and the line "Listed N
// bills", waits for a line on its input (or its end), presses "Update", prints the grid, presses
// "Pay Bills!" as a person would and prints the boxes, the message window and the bills; it
// answers 0 when every step was taken.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app/listener/menu_listener.h"
#include "app/sidedb/side_database.h"
#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "app/vendors/pay_vendors_form.h"
#include "app/vendors/vendor_batch_form.h"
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

// One request in a session of its own; the records of the first response.
template <typename Fill>
std::vector<sdk::Record> Run(sdk::RequestKind kind, Fill&& fill) {
  sdk::KJSessionManager sm;
  sm.OpenConnection("kj-vendor-demo", "KJ demo");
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

std::string Money(std::int64_t c) {
  std::string frac = std::to_string((c < 0 ? -c : c) % 100);
  if (frac.size() == 1) frac = "0" + frac;
  return std::to_string(c / 100) + "." + frac;
}

void PrintBills(const std::string& when) {
  std::cout << "Bills " << when << ":\n";
  for (const sdk::Record& b : Run(sdk::RequestKind::kBillQuery, [](sdk::Record& f) {
         f.SetBool("IncludeLinkedTxns", true);
       })) {
    std::int64_t open = b.GetCents("AmountDue").value_or(0);
    for (const sdk::Record* l : b.Items("LinkedTxn")) open += l->GetCents("Amount").value_or(0);
    std::cout << "  bill " << b.Get("RefNumber").value_or("?") << " ("
              << b.GetRef("VendorRef").value_or("?") << "): " << Money(open) << " open\n";
  }
}

void PrintStoredRecords() {
  std::cout << "Vendors' stored records:\n";
  for (const sdk::Record& v : Run(sdk::RequestKind::kVendorQuery,
                                  [](sdk::Record& f) { f.Add("OwnerID", "0"); })) {
    std::string value = "-";
    for (const sdk::Record* ext : v.Items("DataExtRet")) value = ext->Get("DataExtValue").value_or("");
    std::cout << "  " << v.Get("Name").value_or("?") << ": " << value << "\n";
  }
}

// Prints the company's side-database transactions rows of the given reference types (a LIKE
// pattern) and answers how many there were.
int PrintSideRows(const std::string& company, const std::string& reftype_like) {
  const std::string db_path = kj::sidedb::SideDatabase::ReturnSQLiteDBPath(company);
  int rows = 0;
  try {
    auto db = platform::db::Database::Open(platform::win::ToNativePath(db_path));
    auto rs = db.OpenRecordset(
        "select refnum, reftype, transid, batchid, amount from transactions "
        "where reftype like ?",
        {reftype_like});
    std::cout << "  refnum | reftype | transid | batchid | amount\n";
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
      std::cout << "  " << rs.Text("refnum") << " | " << rs.Text("reftype") << " | "
                << rs.Text("transid") << " | " << rs.Text("batchid") << " | " << rs.Text("amount")
                << "\n";
      ++rows;
    }
  } catch (const std::exception& e) {
    std::cout << "  (not readable: " << e.what() << ")\n";
  }
  return rows;
}

int Pay(const std::string& company, const std::string& company_path) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  const std::string log_dir = a_GlobalFunctions::LookupLogDir(company);
  std::filesystem::create_directories(platform::win::ToNativePath(log_dir));
  // The set-up window's part: the bank account that pays vendor bills.
  a_GlobalFunctions::SaveCompanySetting(company, "DefaultBank", "Checking");
  // Freight Lines gets a bill to pay.
  Run(sdk::RequestKind::kBillAdd, [](sdk::Record& b) {
    b.SetRef("VendorRef", "Freight Lines").SetRef("APAccountRef", "Accounts Payable");
    b.Set("RefNumber", "F-7").Set("AmountDue", "60.00");
  });
  PrintBills("before");
  PrintStoredRecords();

  KJMenuListener listener(runtime, [] {});
  const auto open = [&] {
    sdk::EventMsgSet event;
    event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "PayVendors"}};
    listener.inform(sdk::RenderEventXml(event));
    return &runtime.Get<PayVendors>();
  };
  int approved = 0;
  const auto count_approvals = [&](std::size_t from) {
    for (std::size_t i = from; i < host.Shown().size(); ++i) {
      if (host.Shown()[i].text.rfind("The transaction was successful.", 0) == 0) ++approved;
    }
  };

  std::cout << "\n1. Paper Supply Co's bill 12 from the account the gateway keeps for it; the "
               "amount is first typed above what is owed (Process and New):\n";
  PayVendors* f = open();
  f->VendorList.ChooseText("Paper Supply Co");
  f->OpenBills.ChooseText("12");
  std::cout << "  window: Amount " << f->Amount[1].Text() << ", Total Due "
            << f->TotalDue[0].Text() << ", stored record " << f->VaultID[0].Text()
            << (f->UseVault.Checked() ? " (used)" : "") << "\n";
  f->Billing_Phone[10].SetText("");
  f->Billing_Phone[10].TypeText("217-555-0200");
  f->Amount[1].SetText("");
  f->Amount[1].TypeText("45");
  std::size_t from = host.Shown().size();
  f->Command2.Click();  // refused: more than bill 12's open amount
  f->Amount[1].SetText("40");
  f->Command2.Click();
  count_approvals(from);

  std::cout << "\n2. Freight Lines' bill F-7 by ACH to a new account, kept at the gateway "
               "(Process and Close):\n";
  f = open();
  f->VendorList.ChooseText("Freight Lines");
  f->OpenBills.ChooseText("F-7");
  f->RoutingNumber[1].TypeText("021000021");
  f->AccountNumber[2].TypeText("000555001234");
  f->CheckName[0].TypeText("Freight Lines & Co");
  f->SecCode[1].ChooseText("CCD");
  from = host.Shown().size();
  f->Command1.Click();
  count_approvals(from);

  std::cout << "\n";
  PrintBills("after");
  PrintStoredRecords();
  std::cout << "Side database "
            << platform::win::ToNativePath(
                   kj::sidedb::SideDatabase::ReturnSQLiteDBPath(company))
                   .string()
            << ", this window's rows of its table transactions:\n";
  const int recorded = PrintSideRows(company, "Manual-CD");
  return approved == 2 && recorded == 2 ? 0 : 1;
}

int Batch(const std::string& company, const std::string& company_path) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  const std::string log_dir = a_GlobalFunctions::LookupLogDir(company);
  std::filesystem::create_directories(platform::win::ToNativePath(log_dir));
  a_GlobalFunctions::SaveCompanySetting(company, "DefaultBank", "Checking");
  // Two more bills of Paper Supply Co: the gateway of the demo declines 13.13.
  for (const auto& [ref, amount] : {std::pair{"B-31", "13.13"}, std::pair{"B-32", "25.00"}}) {
    Run(sdk::RequestKind::kBillAdd, [&, ref = ref, amount = amount](sdk::Record& b) {
      b.SetRef("VendorRef", "Paper Supply Co").SetRef("APAccountRef", "Accounts Payable");
      b.Set("RefNumber", ref).Set("AmountDue", amount);
    });
  }
  PrintBills("before");

  KJMenuListener listener(runtime, [] {});
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "BatchVendors"}};
  listener.inform(sdk::RenderEventXml(event));
  VendorBatch& f = runtime.Get<VendorBatch>();
  std::cout << "\nThe vendor batch window lists:\n";
  for (int r = 0; r < f.InvoiceGrid.Rows(); ++r) {
    std::cout << " ";
    for (int c = 0; c < f.InvoiceGrid.Cols(); ++c) std::cout << " | " << f.InvoiceGrid.TextMatrix(r, c);
    std::cout << "\n";
  }
  f.Description.SetText("December bills");
  std::cout << "\n\"Pay Bills!\" pressed. The message window, newest line first:\n";
  const bool completed = f.RunBatch_Click();
  std::cout << runtime.Get<MessageForm>().MessageArea.Text() << "\n";

  std::string newest;
  for (const auto& entry :
       std::filesystem::directory_iterator(platform::win::ToNativePath(log_dir))) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(company + "_") && name.ends_with(".csv") && name > newest) newest = name;
  }
  std::cout << "Vendor batch log " << newest << ":\n";
  if (!newest.empty()) {
    std::ifstream in(platform::win::ToNativePath(log_dir) / newest, std::ios::binary);
    for (std::string line; std::getline(in, line);) std::cout << "  " << line << "\n";
  }
  std::cout << "Side database rows of the run (table transactions):\n";
  PrintSideRows(company, "Batch-CD%");
  std::cout << "Bill payments with a gateway reference:\n";
  for (const sdk::Record& p : Run(sdk::RequestKind::kBillPaymentQuery, [](sdk::Record&) {})) {
    const std::string ref = p.Get("RefNumber").value_or("");
    if (!ref.starts_with("G")) continue;
    std::cout << "  " << ref << " " << p.GetRef("PayeeEntityRef").value_or("?") << " "
              << p.Get("Amount").value_or("?") << " from " << p.GetRef("BankAccountRef").value_or("?")
              << " (" << p.Get("Memo").value_or("") << ")\n";
  }
  PrintBills("after");
  return completed ? 0 : 1;
}

void PrintGrid(const VendorBatch& f) {
  for (int r = 0; r < f.InvoiceGrid.Rows(); ++r) {
    std::cout << " ";
    for (int c = 0; c < f.InvoiceGrid.Cols(); ++c) {
      std::cout << " | " << f.InvoiceGrid.TextMatrix(r, c);
    }
    std::cout << "\n";
  }
}

int Update(const std::string& company, const std::string& company_path) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  box: " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  std::filesystem::create_directories(
      platform::win::ToNativePath(a_GlobalFunctions::LookupLogDir(company)));
  a_GlobalFunctions::SaveCompanySetting(company, "DefaultBank", "Checking");
  KJMenuListener listener(runtime, [] {});
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "BatchVendors"}};
  listener.inform(sdk::RenderEventXml(event));
  if (!runtime.IsLoaded<VendorBatch>()) {
    std::cout << "The vendor batch window did not open.\n";
    return 1;
  }
  VendorBatch& f = runtime.Get<VendorBatch>();
  std::cout << "The vendor batch window lists:\n";
  PrintGrid(f);
  std::cout << "Listed " << f.InvoiceGrid.Rows() - 1 << " bills" << std::endl;
  std::string go;
  std::getline(std::cin, go);
  f.UpdateList.Click();
  std::cout << "After Update:\n";
  PrintGrid(f);
  std::cout << "\"Pay Bills!\" pressed. The message window, newest line first:\n";
  f.RunBatch.Click();
  if (runtime.IsLoaded<MessageForm>()) {
    std::cout << runtime.Get<MessageForm>().MessageArea.Text() << "\n";
  }
  PrintBills("after");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pay" && argc == 4) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Pay(argv[2], argv[3]);
  }
  if (mode == "batch" && argc == 4) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Batch(argv[2], argv[3]);
  }
  if (mode == "update" && argc == 4) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Update(argv[2], argv[3]);
  }
  std::cerr << "usage: kj-vendor-demo pay|batch|update COMPANY_KEY COMPANY_FILE_PATH\n";
  return 2;
}
