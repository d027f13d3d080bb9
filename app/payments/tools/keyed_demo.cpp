// kj-keyed-demo: one keyed card sale, one e-check sale, a new customer's card sale kept as a sales
// receipt with the card stored, and one decline, sent by the keyed window's submit step to the
// gateway the environment names (the loopback simulator in the demo) and recorded in the
// accounting application reached over its local socket; prints what the user would see and what
// was written (payments, side-database rows, audit lines).
//
//   kj-keyed-demo COMPANY_KEY [DECLINED_AMOUNT]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/payments/keyed_submit.h"
#include "app/payments/program_environment.h"
#include "app/reconcile/side_database.h"
#include "app/shell/logs.h"
#include "app/shell/program_ui.h"
#include "app/shell/settings.h"
#include "platform/db/database.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/known_folders.h"

namespace {

using namespace a_PaymentFunctions;

class PrintingWindow : public KeyedWindow {
 public:
  bool Confirm(const std::string& text, const std::string& title) override {
    std::cout << "  [" << title << "] " << text << " -> No\n";
    return false;
  }
  void Hide() override { std::cout << "  [window hidden]\n"; }
  void ShowMessage(const std::string& text, const std::string& title) override {
    std::string shown = text;
    for (std::size_t p; (p = shown.find("\r\n")) != std::string::npos;) shown.replace(p, 2, "\n    ");
    std::cout << "  [" << title << "]\n    " << shown << "\n";
  }
  void SetVaultID(const std::string& id) override {
    std::cout << "  [stored payment record " << id << " shown in the window]\n";
  }
  void Finish(bool close_after) override {
    std::cout << (close_after ? "  [window closed]\n" : "  [window cleared for the next payment]\n");
  }
};

KeyedSubmission Sale(const std::string& company) {
  KeyedSubmission s;
  s.company = company;
  s.customer_name = "Acme Tools";
  s.payment_method = "Visa";
  s.deposit_account = "Undeposited Funds";
  s.ar_account = "Accounts Receivable";
  s.apply_method = ApplyMethod::kOpenInvoices;
  s.entries.cc_number = "4111111111111111";
  s.entries.exp_date = "1229";
  s.entries.cvv = "123";
  s.entries.amount = "151.00";
  s.entries.order_description = "October & November invoices";
  s.entries.billing_first_name = "Jane";
  s.entries.billing_last_name = "Doe";
  s.entries.billing_company = "Acme Tools Inc";
  s.entries.billing_address1 = "12 Main St";
  s.entries.billing_city = "Springfield";
  s.entries.billing_state = "IL";
  s.entries.billing_zip = "62701";
  s.entries.billing_country = "US";
  s.entries.billing_email = "jane@acme.example";
  return s;
}

void PrintAuditLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("Process Keyed Transaction") != std::string::npos) std::cout << "  " << line << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kj-keyed-demo COMPANY_KEY [DECLINED_AMOUNT]\n";
    return 2;
  }
  const std::string company = argv[1];
  const std::string declined = argc > 2 ? argv[2] : "13.13";
  platform::sdk::SetProcessorFactory(platform::sdk::SocketProcessorFactory());
  platform::ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  platform::ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);

  // The demo merchant's credentials, as the set-up window would have stored them.
  if (a_GlobalFunctions::LookupGatewayUsername(company).empty()) {
    a_GlobalFunctions::SaveCompanySetting(company, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(company, "Password", "demo-password");
  }
  const std::string log_dir = a_GlobalFunctions::LookupLogDir(company);
  std::filesystem::create_directories(platform::win::ToNativePath(log_dir));

  ProgramGatewayEnvironment env;
  PrintingWindow window;

  std::cout << "Keyed card sale, applied to Acme Tools' open invoices (Process and New):\n";
  KeyedSubmission card = Sale(company);
  const KeyedOutcome a = ProcessMe(env, card, window, false);

  std::cout << "\nKeyed e-check sale, applied to invoice 1003 of Blue Sky Bakery (Process and "
               "Close):\n";
  KeyedSubmission check = Sale(company);
  check.customer_name = "Blue Sky Bakery";
  check.payment_method = "E-Check";
  check.entries.ach = true;
  check.entries.check_name = "Blue Sky Bakery";
  check.entries.routing_number = "021000021";
  check.entries.account_number = "000123456789";
  check.entries.account_holder_type = "business";
  check.entries.account_type = "checking";
  check.entries.sec_code = "CCD";
  check.entries.amount = "75.00";
  check.entries.apply_specific_invoice = true;
  check.entries.invoice_ref = "1003";
  check.apply_method = ApplyMethod::kSpecificInvoice;
  check.invoice_ref = "1003";
  const KeyedOutcome b = ProcessMe(env, check, window, true);

  std::cout << "\nCard sale from a new customer, Harbor Dental, the card stored with the gateway, "
               "recorded as a new sales receipt (Process and New):\n";
  KeyedSubmission receipt = Sale(company);
  receipt.create_new_customer = true;
  receipt.customer_name = "Harbor Dental";
  receipt.apply_method = ApplyMethod::kNewSalesReceipt;
  receipt.item = "Consulting";
  receipt.entries.order_description = "Practice set-up";
  receipt.entries.billing_company = "Harbor Dental PC";
  receipt.entries.billing_first_name = "Ana";
  receipt.entries.billing_last_name = "Silva";
  receipt.entries.cc_number = "4012888888881881";
  receipt.entries.amount = "300.00";
  receipt.entries.add_to_vault = true;
  const KeyedOutcome c = ProcessMe(env, receipt, window, false);

  std::cout << "\nA card sale the gateway declines (amount " << declined << "):\n";
  KeyedSubmission decline = Sale(company);
  decline.entries.amount = declined;
  ProcessMe(env, decline, window, false);

  std::cout << "\nPostings in the company file: " << (a.posting_ref.empty() ? "-" : a.posting_ref)
            << ", " << (b.posting_ref.empty() ? "-" : b.posting_ref) << ", "
            << (c.posting_ref.empty() ? "-" : c.posting_ref) << " (sales receipt for "
            << c.customer << ")\n";
  const std::string db_path = kj::reconcile::SideDatabase::ReturnSQLiteDBPath(company);
  std::cout << "Side database " << platform::win::ToNativePath(db_path).string() << ":\n";
  try {
    auto db = platform::db::Database::Open(platform::win::ToNativePath(db_path));
    auto rs = db.OpenRecordset("select refnum, reftype, transid, batchid, amount from transactions");
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
      std::cout << "  " << rs.Text("refnum") << " | " << rs.Text("reftype") << " | "
                << rs.Text("transid") << " | " << rs.Text("batchid") << " | " << rs.Text("amount")
                << "\n";
    }
  } catch (const std::exception& e) {
    std::cout << "  (not readable: " << e.what() << ")\n";
  }
  std::cout << "Audit trail (padss.txt):\n";
  PrintAuditLines(platform::win::ToNativePath(log_dir + "\\padss.txt"));
  return a.reply.Approved() && b.reply.Approved() && c.reply.Approved() &&
                 !a.posting_ref.empty() && !b.posting_ref.empty() && !c.posting_ref.empty()
             ? 0
             : 1;
}
