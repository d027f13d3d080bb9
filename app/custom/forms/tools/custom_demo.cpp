// kj-custom-demo: the two customer-specific windows used as a person would, against the running
// demo (scripts/run-demo): the accounting application over its local socket and the gateway
// simulator the program is pointed at. Each window is opened by its menu event through the menu
// dispatcher; the files are chosen in its file dialogs and every box is answered OK.
//
//   kj-custom-demo harnow COMPANY_FILE_PATH    the web shop's authorisations and exports made
//                                              first, then "Run Sales Order Process"
//   kj-custom-demo quorrel COMPANY_FILE_PATH WORKBOOK
//                                              the broker lists made first, then "Generate
//                                              Parcor Invoices" with the charge workbook
//
// In a build for another customer the window is run under the process's own customer code (the
// build's code decides only whether the menu offers the item). Answers 0 when the run made what
// it should (sales orders, invoices).
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app/custom/forms/harnow_form.h"
#include "app/custom/forms/quorrel_form.h"
#include "app/listener/menu_listener.h"
#include "app/payments/post_string.h"
#include "app/payments/program_environment.h"
#include "app/shell/company_key.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/session_manager.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"

namespace {

namespace fs = std::filesystem;
namespace sdk = platform::sdk;
namespace ui = platform::ui;

// A person at the screen: picks the queued files in the file dialogs, answers OK, reads aloud.
class DemoHost : public ui::Host {
 public:
  std::deque<std::string> files;
  int MessageBox(const ui::MessageBoxRequest& r) override {
    std::cout << "  [box] " << r.title.value_or("") << ": " << r.prompt << "\n";
    return ui::MessageBoxAnswers(r.buttons).front();
  }
  std::string InputBox(const ui::InputBoxRequest&) override { return ""; }
  std::string OpenFile(const ui::OpenFileRequest& r) override {
    const std::string chosen = files.empty() ? "" : files.front();
    if (!files.empty()) files.pop_front();
    std::cout << "  [file dialog] " << (r.title.empty() ? "Open" : r.title) << " -> " << chosen
              << "\n";
    return chosen;
  }
  std::string BrowseForFolder(const ui::FolderRequest&) override { return ""; }
  bool OpenDocument(const std::string&) override { return false; }
};

// One request to the company file in a session of its own, as the application answered it.
sdk::Response Send(sdk::RequestKind kind, const std::function<void(sdk::Record&)>& fill = {}) {
  sdk::KJSessionManager sm;
  sm.OpenConnection("kj-custom-demo", "Plenar");
  sm.BeginSession("", sdk::values::kOpenModeDoNotCare);
  sdk::MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
  sdk::Record& fields = set.Append(kind).fields();
  if (fill) fill(fields);
  const sdk::MsgSetResponse rs = sm.DoRequests(set);
  sm.EndSession();
  sm.CloseConnection();
  return rs.at(0);
}

std::vector<sdk::Record> QueryAll(sdk::RequestKind kind) {
  const sdk::Response r = Send(kind);
  return r.list() ? *r.list() : std::vector<sdk::Record>{};
}

void AddCustomer(const std::string& name, const std::string& account) {
  Send(sdk::RequestKind::kCustomerAdd, [&](sdk::Record& f) {
    f.Set("Name", name);
    if (!account.empty()) f.Set("AccountNumber", account);
  });  // "name in use" on a second run is fine
}

void OpenByMenu(ui::Runtime& runtime, const std::string& company_path, const std::string& tag) {
  KJMenuListener listener(runtime, [] {});
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, tag}};
  listener.inform(sdk::RenderEventXml(event));
}

void PrintMessageWindow(ui::Runtime& runtime, std::size_t lines) {
  if (!runtime.IsLoaded<MessageForm>()) return;
  const std::string text = runtime.Get<MessageForm>().MessageArea.Text();
  std::cout << "  message window (newest first):\n";
  std::size_t at = 0;
  for (std::size_t n = 0; n < lines && at < text.size(); ++n) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << "    " << line << "\n";
    at = end + 1;
  }
}

// An authorisation the web shop made at the gateway for one order.
void Authorise(a_PaymentFunctions::GatewayEnvironment& env, const std::string& company,
               const std::string& order, const std::string& card, const std::string& amount,
               const std::string& first, const std::string& last) {
  using a_PaymentFunctions::FormUrlEncode;
  a_PaymentFunctions::HttpPostRequest r;
  r.url = "https://" + env.FormPostHost() + "/api/transact.php";
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Connection", "close"}};
  r.body = "username=" + FormUrlEncode(env.LookupGatewayUsername(company)) +
           "&password=" + FormUrlEncode(env.LookupGatewayPassword(company)) +
           "&type=auth&ccnumber=" + card + "&ccexp=1230&amount=" + amount + "&orderid=" + order +
           "&firstname=" + FormUrlEncode(first) + "&lastname=" + FormUrlEncode(last);
  const auto reply = env.HttpPost(r);
  std::cout << "  web shop authorised order " << order << " (" << amount << "): "
            << reply.text.substr(0, reply.text.find('&')) << "\n";
}

int Harnow(const std::string& company_path) {
  const std::string company = kj::CompanyKeyFromPath(company_path);
  const fs::path dir = fs::temp_directory_path() / ("kj-harnow-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "customers.csv")
      << "CustomerID,FirstName,LastName,CompanyName,BillingAddress1,BillingAddress2,City,State,"
         "PostalCode,Country,PhoneNumber,FaxNumber,EmailAddress,custom_field_custom1,"
         "custom_field_custom2,custom_field_custom3,custom_field_custom4,custom_field_custom5\n"
         "77,Ann,O'Hara,,1 Elm St,,Boston,MA,02110,US,,,ann@example.com,,,,,\n"
         "78,Bo,Li,,,,,,,,,,bo@example.com,,,,,\n";
  std::ofstream(dir / "orders.csv")
      << "OrderID,CustomerID,BillingCompanyName,BillingFirstName,BillingLastName,"
         "BillingAddress1,BillingAddress2,BillingCity,BillingState,BillingPostalCode,"
         "BillingCountry,BillingPhoneNumber,ShipCompanyName,ShipFirstName,ShipLastName,"
         "ShipAddress1,ShipAddress2,ShipCity,ShipState,ShipPostalCode,ShipCountry,"
         "ShipPhoneNumber,ponum,custom_field_po,orderstatus,order_comments\n"
         "1000,77,,Ann,O'Hara,1 Elm St,,Boston,MA,02110,US,,,Ann,O'Hara,1 Elm St,,Boston,MA,"
         "02110,US,555-0100,PO-1,,New,Leave at the door\n"
         "1001,78,,Bo,Li,,,,,,,,,,,,,,,,,,,,New,\n"
         "1002,77,,Ann,O'Hara,1 Elm St,,Boston,MA,02110,US,,,,,,,,,,,,,PO-2,New,\n";
  std::ofstream(dir / "details.csv")
      << "orderdetailid,orderid,productcode,productname,quantity,productprice\n"
         "1,1000,Consulting,Design work,2,150\n2,1000,Cable Kit,\"Cable, 3 m\",1,12.50\n"
         "3,1002,Installation,Fitting,1,75\n";
  std::cout << "> Harnow: the shop's customer 77 is O'Hara Lodge (account number 77) in the "
               "company file; exports in "
            << dir.string() << "\n";
  AddCustomer("O'Hara Lodge", "77");
  a_PaymentFunctions::ProgramGatewayEnvironment env;
  Authorise(env, company, "1000", "4111111111111111", "312.50", "Ann", "O'Hara");
  Authorise(env, company, "1001", "5555555555554444", "10.00", "Bo", "Li");

  DemoHost host;
  host.files = {(dir / "customers.csv").string(), (dir / "orders.csv").string(),
                (dir / "details.csv").string()};
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  OpenByMenu(runtime, company_path, "RunHarnow");
  auto& f = runtime.Get<harnow_form>();
  f.SetCustomerBuildCode("Harnow");
  std::cout << "> window \"" << f.Caption() << "\" for company " << f.CompanyName.Text()
            << ": Starting Order # 1000, \"" << f.RunInvoicePayments.Caption() << "\"\n";
  f.SyncStartOrderNum.SetText("1000");
  f.RunInvoicePayments.Click();
  PrintMessageWindow(runtime, 12);
  const auto orders = QueryAll(sdk::RequestKind::kSalesOrderQuery);
  std::cout << "> sales orders in the company file:\n";
  for (const sdk::Record& o : orders) {
    std::cout << "  " << o.GetRef("CustomerRef").value_or("") << ", order "
              << o.Get("Memo").value_or("") << ", " << o.Get("TxnDate").value_or("") << ", total "
              << o.Get("TotalAmount").value_or("") << "\n";
  }
  fs::remove_all(dir);
  return orders.empty() ? 1 : 0;
}

int Quorrel(const std::string& company_path, const std::string& workbook) {
  std::cout << "> Quorrel: the custom fields \"Broker ID\" and \"Additional IDs\", the item "
               "\"Parcor Charges\" and broker 17 (Swift Freight LLC) in the company file\n";
  for (const char* field : {"Broker ID", "Additional IDs"}) {
    Send(sdk::RequestKind::kDataExtDefAdd, [&](sdk::Record& f) {
      f.Set("OwnerID", "0").Set("DataExtName", field).SetInt("DataExtType", 7);
      f.Add("AssignToObject", "12");
    });
  }
  Send(sdk::RequestKind::kItemOtherChargeAdd,
       [](sdk::Record& f) { f.Set("Name", "Parcor Charges"); });
  AddCustomer("Swift Freight LLC", "");
  Send(sdk::RequestKind::kDataExtMod, [](sdk::Record& f) {
    f.Set("OwnerID", "0").Set("DataExtName", "Broker ID");
    f.SetInt("ListDataExtType", sdk::values::kListDataExtCustomer);
    f.SetRef("ListObjRef", "Swift Freight LLC");
    f.Set("DataExtValue", "17");
  });
  const std::size_t before = QueryAll(sdk::RequestKind::kInvoiceQuery).size();

  DemoHost host;
  host.files = {workbook};
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  OpenByMenu(runtime, company_path, "QuorrelParcor");
  auto& f = runtime.Get<cd_Quorrel_form>();
  f.SetCustomerBuildCode("Quorrel");
  std::cout << "> window \"" << f.Caption() << "\" for company " << f.CompanyName.Text() << ": \""
            << f.RunInvoicePayments.Caption() << "\"\n";
  f.RunInvoicePayments.Click();
  PrintMessageWindow(runtime, 8);
  std::cout << "> the window is " << (f.Visible() ? "still shown" : "hidden") << "\n";
  const auto invoices = QueryAll(sdk::RequestKind::kInvoiceQuery);
  std::cout << "> invoices added to the company file:\n";
  for (std::size_t i = before; i < invoices.size(); ++i) {
    std::cout << "  " << invoices[i].GetRef("CustomerRef").value_or("") << ", "
              << invoices[i].Get("TxnDate").value_or("") << ", "
              << invoices[i].Items("InvoiceLine").size() << " line(s), "
              << invoices[i].Get("Subtotal").value_or("") << "\n";
  }
  return invoices.size() > before ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "harnow" && argc == 3) {
      sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
      return Harnow(argv[2]);
    }
    if (mode == "quorrel" && argc == 4) {
      sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
      return Quorrel(argv[2], argv[3]);
    }
  } catch (const std::exception& e) {
    std::cerr << "kj-custom-demo: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: kj-custom-demo harnow COMPANY_FILE_PATH\n"
               "       kj-custom-demo quorrel COMPANY_FILE_PATH WORKBOOK\n";
  return 2;
}
