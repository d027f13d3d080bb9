// kj-vault-demo: the stored-record window used as a person would, against the accounting
// application reached over its local socket and the gateway the program's settings name. The
// window is opened by an "UpdateVault" menu event; a card is stored for an existing customer,
// then a new customer is made with a bank account stored for it, and the stored-record values
// the company file then holds are printed (the last four digits only).
//
//   kj-vault-demo update COMPANY_FILE_PATH
//
// Answers 0 when both records were stored.
#include <iostream>
#include <string>

#include "app/engine/customer_read.h"
#include "app/engine/list_session.h"
#include "app/listener/menu_listener.h"
#include "app/shell/build_constants.h"
#include "app/shell/forms/program_runtime.h"
#include "app/vault/update_vault_only_form.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

// The customer's stored-record value as the company file holds it: "<id>:<last four>".
std::string StoredValue(const std::string& customer) {
  kj::engine::ListSession s;
  s.Open();
  auto set = s.NewMessageSet();
  kj::engine::AppendCustomerQuery(set, customer);
  const auto read = kj::engine::ReadCustomerReply(s.Run(set), a_GlobalFunctions::GatewayKind());
  s.End();
  if (!read || read->stored.id.empty()) return "";
  return read->stored.id + ":" + read->stored.last_four;
}

UpdateVaultOnly* OpenFromMenu(ui::Runtime& runtime, KJMenuListener& listener,
                              const std::string& company_path) {
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "UpdateVault"}};
  listener.inform(sdk::RenderEventXml(event));
  if (!runtime.IsLoaded<UpdateVaultOnly>()) return nullptr;
  return &runtime.Get<UpdateVaultOnly>();
}

int Update(const std::string& company_path) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  KJMenuListener listener(runtime, [] {});
  UpdateVaultOnly* f = OpenFromMenu(runtime, listener, company_path);
  if (f == nullptr) {
    std::cout << "The stored-record window did not open (set-up missing?).\n";
    return 1;
  }
  std::cout << "Window \"" << f->Caption() << "\" for company " << f->CompanyName.Text() << "\n";

  std::cout << "Corner Cafe: a card stored with \"" << f->Command2.Caption() << "\"\n";
  f->CustomerList.SetListIndex(f->CustomerList.FindExact("Corner Cafe"));
  f->PaymentMethods.SetListIndex(f->PaymentMethods.FindExact("Visa"));
  f->CCNumber.SetText("4012 8888 8888 1881");
  f->ExpDate.SetText("11/30");
  f->Billing_Phone.SetText("217-555-0142");
  f->Command2.Click();

  std::cout << "A new customer, Lakeside Orchard, with a bank account, \"" << f->Command1.Caption()
            << "\"\n";
  f->CreateNewCustomer.SetValue(ui::vbChecked);
  f->NewCustName.SetText("Lakeside Orchard");
  f->PaymentMethods.SetListIndex(f->PaymentMethods.FindExact("E-Check"));
  f->RoutingNumber.SetText("021000021");
  f->AccountNumber.SetText("987654321");
  f->CheckName.SetText("Lakeside & Sons Orchard");
  f->SecCode.SetText("CCD");
  f->Command1.Click();

  const std::string cafe = StoredValue("Corner Cafe");
  const std::string lakeside = StoredValue("Lakeside Orchard");
  std::cout << "Stored-record values in the company file: Corner Cafe \"" << cafe
            << "\", Lakeside Orchard \"" << lakeside << "\"\n";
  return !cafe.empty() && !lakeside.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "update" && argc == 3) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Update(argv[2]);
  }
  std::cerr << "usage: kj-vault-demo update COMPANY_FILE_PATH\n";
  return 2;
}
