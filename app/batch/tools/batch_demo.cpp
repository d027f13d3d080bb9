// kj-batch-demo: the customer batch window used as a person would, against the accounting
// application reached over its local socket. The window is opened by a "RunBatch" menu event,
// "Filter" is pressed under the chosen payment-method option, and the lists and the filled grid
// are printed.
//
//   kj-batch-demo filter COMPANY_FILE_PATH [all|cards]
//
// Answers 0 when the window opened and the fill listed at least one customer.
#include <iostream>
#include <string>

#include "app/batch/batch_form.h"
#include "app/listener/menu_listener.h"
#include "app/shell/program_ui.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

void PrintList(const char* caption, const ui::ComboBox& list) {
  std::cout << "  " << caption << (list.Visible() ? "" : " (hidden)") << ": \"" << list.Text()
            << "\" of";
  for (const auto& e : list.Entries()) std::cout << " [" << e << "]";
  std::cout << "\n";
}

void PrintGrid(const ui::Grid& grid) {
  for (int r = 0; r < grid.Rows(); ++r) {
    std::cout << "  |";
    for (int c = 0; c < grid.Cols(); ++c) std::cout << " " << grid.TextMatrix(r, c) << " |";
    std::cout << "\n";
  }
}

int Filter(const std::string& company_path, const std::string& option) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  KJMenuListener listener(runtime, [] {});
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "RunBatch"}};
  listener.inform(sdk::RenderEventXml(event));
  if (!runtime.IsLoaded<BatchForm>()) {
    std::cout << "The batch window did not open (set-up or password missing?).\n";
    return 1;
  }
  BatchForm& f = runtime.Get<BatchForm>();
  std::cout << "Window \"" << f.Caption() << "\" for company " << f.CompanyName.Text() << "\n";
  PrintList("Asset Account to Deposit To", f.AccountList);
  PrintList("A/R Account", f.ARList);
  PrintList("Payment methods", f.PaymentMethods);
  std::cout << "Grid as opened:\n";
  PrintGrid(f.InvoiceGrid);
  if (option == "cards") f.FilterRadio[1].SetValue(true);
  f.UpdateList.Click();
  std::cout << "Grid after Filter (" << (option == "cards" ? "credit cards only" : "every method")
            << "):\n";
  PrintGrid(f.InvoiceGrid);
  return f.InvoiceGrid.Rows() > 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "filter" && (argc == 3 || argc == 4)) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Filter(argv[2], argc == 4 ? argv[3] : "all");
  }
  std::cerr << "usage: kj-batch-demo filter COMPANY_FILE_PATH [all|cards]\n";
  return 2;
}
