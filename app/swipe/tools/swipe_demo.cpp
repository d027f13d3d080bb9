// kj-swipe-demo: the swipe window opened by a "SwipePayment" menu event against the accounting
// application reached over its local socket and the gateway the environment names (the loopback
// simulator in the demo), with a simulated encrypting card reader. A card is swiped and the
// window shows what it took from the read (masked); Cancel wipes it. Then a swiped sale: Corner
// Cafe pays for a new sales receipt with a swiped card ("Process and New"); the result box, the
// sales receipt, the side-database row and the audit line are printed.
//
//   kj-swipe-demo pay COMPANY_KEY COMPANY_FILE_PATH
//   kj-swipe-demo sale COMPANY_FILE_PATH PAYER AMOUNT NUMBER MMYY [plain|invoices]
//       one swiped sale for a new sales receipt (Process and Close), questions answered No;
//       the card goes through the encrypting reader, or a plain one with `plain`; with
//       `invoices` the encrypting reader's sale pays the customer's open invoices instead
//
// Answers 0 when the read was wiped on Cancel and the swiped sale was approved and recorded.
// (The demo company lists "Visa", not the reader's card-type name "VISA", so the payment method
// is chosen by hand.)
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "app/listener/menu_listener.h"
#include "app/sidedb/side_database.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/shell/forms/program_runtime.h"
#include "app/swipe/swipe_form.h"
#include "platform/db/database.h"
#include "platform/devices/simulated_card_reader.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/known_folders.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;
namespace dev = platform::devices;

// The side-database row and the audit line of the gateway transaction `id`.
bool PrintRecord(const std::string& company, const std::string& id) {
  bool recorded = false;
  const std::string db_path = kj::sidedb::SideDatabase::ReturnSQLiteDBPath(company);
  try {
    auto db = platform::db::Database::Open(platform::win::ToNativePath(db_path));
    auto rs =
        db.OpenRecordset("select refnum, reftype, transid, batchid, amount from transactions");
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
      if (rs.Text("transid") != id) continue;
      std::cout << "  side database (refnum | reftype | transid | batchid | amount): "
                << rs.Text("refnum") << " | " << rs.Text("reftype") << " | "
                << rs.Text("transid") << " | " << rs.Text("batchid") << " | " << rs.Text("amount")
                << "\n";
      recorded = !rs.Text("refnum").empty();
    }
  } catch (const std::exception& e) {
    std::cout << "  (side database not readable: " << e.what() << ")\n";
  }
  std::ifstream in(
      platform::win::ToNativePath(a_GlobalFunctions::LookupLogDir(company) + "\\padss.txt"),
      std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("Process Swipe Transaction") != std::string::npos &&
        line.find(id) != std::string::npos) {
      std::cout << "  audit: " << line << "\n";
    }
  }
  return recorded;
}

// The swipe window as a "SwipePayment" menu event for the company file opens it, with a
// simulated reader plugged in; every box it shows is printed, and each Yes/No question is
// answered with its default (No).
class SwipeWindow {
 public:
  explicit SwipeWindow(const std::string& company_path)
      : host_([](std::string_view line) { std::cout << "  " << line << "\n"; }),
        runtime_(host_),
        program_ui_(runtime_),
        reader_(PlugReader(runtime_)),
        listener_(runtime_, [] {}) {
    event_.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "SwipePayment"}};
    Open();
  }
  // The menu event again: the window opens (or comes to the front) for the next payment.
  void Open() { listener_.inform(sdk::RenderEventXml(event_)); }

  SwipeForm& form() { return runtime_.Get<SwipeForm>(); }
  dev::SimulatedCardReader& reader() { return *reader_; }
  // The TRANS_ID of a "The transaction was successful." box shown since `from` boxes were;
  // empty when none was.
  std::string ApprovedSince(std::size_t from) const {
    std::string id;
    for (std::size_t i = from; i < host_.Shown().size(); ++i) {
      const std::string& text = host_.Shown()[i].text;
      const auto at = text.find("TRANS_ID: ");
      if (text.rfind("The transaction was successful.", 0) == 0 && at != std::string::npos) {
        id = text.substr(at + 10, text.find("\r\n", at) - at - 10);
      }
    }
    return id;
  }
  std::size_t Shown() const { return host_.Shown().size(); }

 private:
  static std::shared_ptr<dev::SimulatedCardReader> PlugReader(ui::Runtime& runtime) {
    auto reader = std::make_shared<dev::SimulatedCardReader>();
    runtime.Get<SwipeForm>().UseReader(reader);
    return reader;
  }

  ui::UnattendedHost host_;
  ui::Runtime runtime_;
  kj::ScopedProgramUi program_ui_;
  std::shared_ptr<dev::SimulatedCardReader> reader_;
  KJMenuListener listener_;
  sdk::EventMsgSet event_;
};

int Pay(const std::string& company, const std::string& company_path) {
  SwipeWindow window(company_path);
  SwipeForm& f = window.form();
  dev::SimulatedCardReader& reader = window.reader();
  std::cout << "  window: " << f.Caption() << "; " << f.CustomerList.ListCount() - 1
            << " customers, " << f.PaymentMethods.ListCount() - 1 << " card payment methods\n";

  f.CustomerList.ChooseText("Corner Cafe");
  f.Amount.TypeText("42.00");
  reader.Swipe(dev::EncryptingCardRead("4012888888881881", "2811", "SILVA/ANA"));
  std::cout << "  swiped: track data box " << f.SwipeData.Text().size() << " characters shown as '"
            << f.SwipeData.PasswordChar() << "', encrypted read "
            << (f.Encrypted().empty() ? "missing" : "held") << ", payment method '"
            << f.PaymentMethods.Text() << "'\n";
  const bool read = !f.SwipeData.Text().empty() && !f.Encrypted().empty();
  f.Cancelbutton.Click();
  std::cout << "  cancelled: encrypted read " << (f.Encrypted().empty() ? "wiped" : "still held")
            << "\n";
  const bool wiped = read && f.Encrypted().empty();

  std::cout << "  Corner Cafe pays for a new sales receipt with a swiped card (Process and New):\n";
  window.Open();
  f.ApplyMethod[SwipeForm::kApplyNewSalesReceipt].Click();
  f.CustomerList.ChooseText("Corner Cafe");
  f.ItemList.ChooseText("Consulting");
  f.Amount.TypeText("42.00");
  f.OrderDescription.TypeText("Catering deposit");
  reader.Swipe(dev::EncryptingCardRead("4012888888881881", "2811", "SILVA/ANA"));
  f.PaymentMethods.ChooseText("Visa");
  f.CVV.TypeText("999");
  const std::size_t from = window.Shown();
  f.Command2.Click();
  const std::string id = window.ApprovedSince(from);
  std::cout << "  window after the sale: " << (f.Visible() ? "shown again" : "hidden")
            << ", amount '" << f.Amount.Text() << "', track data box '" << f.SwipeData.Text()
            << "'\n";
  const bool recorded = !id.empty() && PrintRecord(company, id);
  return wiped && recorded ? 0 : 1;
}

// One swiped sale as a person at the window makes it: PAYER pays AMOUNT for a new sales receipt
// (or, `invoices`, its open invoices) with the card NUMBER (expiry MMYY) swiped through the
// encrypting reader, or through a plain reader when `plain` (Process and Close). Answers 0 when
// the sale was approved.
int Sale(const std::string& company_path, const std::string& payer, const std::string& amount,
         const std::string& number, const std::string& mmyy, bool plain, bool invoices) {
  SwipeWindow window(company_path);
  SwipeForm& f = window.form();
  // The company's reader setting, as the setup window keeps it ("Encrypted" marks a reader
  // that gives the tracks in the clear).
  if (plain) a_GlobalFunctions::SaveCompanySetting(f.CompanyName.Text(), "Encrypted", "1");
  f.ApplyMethod[invoices ? SwipeForm::kApplyOpenInvoices : SwipeForm::kApplyNewSalesReceipt]
      .Click();
  f.CustomerList.ChooseText(payer);
  if (!invoices) f.ItemList.ChooseText("Consulting");
  // The demo company keeps short local numbers; the person types the whole one.
  if (invoices) f.Billing_Phone.SetText("217-555-0100");
  f.Amount.TypeText(amount);
  f.OrderDescription.TypeText("Counter sale");
  // The card carries its expiry as YYMM.
  const std::string yymm = mmyy.substr(2, 2) + mmyy.substr(0, 2);
  window.reader().Swipe(plain ? dev::PlainCardRead(number, yymm, "SILVA/ANA")
                              : dev::EncryptingCardRead(number, yymm, "SILVA/ANA"));
  f.PaymentMethods.ChooseText("Visa");
  f.ExpDate.SetText(mmyy);
  f.CVV.TypeText("999");
  const std::size_t from = window.Shown();
  f.Command1.Click();
  return window.ApprovedSince(from).empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pay" && argc == 4) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Pay(argv[2], argv[3]);
  }
  const std::string option = argc == 8 ? argv[7] : "";
  if (mode == "sale" && (argc == 7 || (argc == 8 && (option == "plain" || option == "invoices")))) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Sale(argv[2], argv[3], argv[4], argv[5], argv[6], option == "plain",
                option == "invoices");
  }
  std::cerr << "usage: kj-swipe-demo pay COMPANY_KEY COMPANY_FILE_PATH\n"
               "       kj-swipe-demo sale COMPANY_FILE_PATH PAYER AMOUNT NUMBER MMYY "
               "[plain|invoices]\n";
  return 2;
}
