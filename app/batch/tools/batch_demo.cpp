// kj-batch-demo: the customer batch window used as a person would, against the accounting
// application reached over its local socket. The window is opened by a "RunBatch" menu event and
// "Filter" is pressed under the chosen payment-method option.
//
//   kj-batch-demo filter COMPANY_FILE_PATH [all|cards]
//       prints the lists and the filled grid; answers 0 when the fill listed a customer
//   kj-batch-demo run COMPANY_FILE_PATH CUSTOMER
//       marks only CUSTOMER, presses "Run Batch" and prints the message window and the
//       boxes; answers 0 when the run reached its totals
//   kj-batch-demo refilter COMPANY_FILE_PATH [MODIFIED_FROM MODIFIED_TO]
//       presses "Filter", prints the grid and the line "Listed N customers", then waits for a
//       line on its input (or its end); checks "Customer Mod Between" with the two dates when
//       given, presses "Filter" again, prints the grid, presses "Run Batch" as a person would and
//       prints the boxes and the message window; answers 0 when every step was taken
#include <iostream>
#include <sstream>
#include <string>

#include "app/batch/batch_form.h"
#include "app/listener/menu_listener.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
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

// The batch window as the "RunBatch" menu event opens it; null when it did not open.
BatchForm* OpenWindow(ui::Runtime& runtime, const std::string& company_path) {
  KJMenuListener listener(runtime, [] {});
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "RunBatch"}};
  listener.inform(sdk::RenderEventXml(event));
  if (!runtime.IsLoaded<BatchForm>()) {
    std::cout << "The batch window did not open (set-up or password missing?).\n";
    return nullptr;
  }
  return &runtime.Get<BatchForm>();
}

int Filter(const std::string& company_path, const std::string& option) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  BatchForm* window = OpenWindow(runtime, company_path);
  if (window == nullptr) return 1;
  BatchForm& f = *window;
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

int RunOne(const std::string& company_path, const std::string& customer) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  box: " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  BatchForm* window = OpenWindow(runtime, company_path);
  if (window == nullptr) return 1;
  BatchForm& f = *window;
  f.UpdateList.Click();
  bool listed = false;
  for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
    const bool mine = f.InvoiceGrid.TextMatrix(r, BatchForm::kColCustomer) == customer;
    listed = listed || mine;
    f.InvoiceGrid.SetTextMatrix(r, BatchForm::kColSelected, mine ? "X" : "");
  }
  if (!listed) {
    std::cout << "'" << customer << "' is not listed.\n";
    return 1;
  }
  std::cout << "Run Batch for '" << customer << "' alone:\n";
  const bool completed = f.RunBatch_Click();
  std::cout << "  message window (newest first):\n";
  std::istringstream lines(runtime.Get<MessageForm>().MessageArea.Text());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << "    " << line << "\n";
  }
  std::cout << (completed ? "The run reached its totals.\n" : "The run stopped.\n");
  return completed ? 0 : 1;
}

int Refilter(const std::string& company_path, const std::string& from, const std::string& to) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  box: " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  BatchForm* window = OpenWindow(runtime, company_path);
  if (window == nullptr) return 1;
  BatchForm& f = *window;
  f.UpdateList.Click();
  std::cout << "Grid after Filter:\n";
  PrintGrid(f.InvoiceGrid);
  std::cout << "Listed " << f.InvoiceGrid.Rows() - 1 << " customers" << std::endl;
  std::string go;
  std::getline(std::cin, go);
  if (!from.empty() || !to.empty()) {
    f.UseModRange.Click();
    f.ModRangeStart.SetText(from);
    f.ModRangeEnd.SetText(to);
    std::cout << "Customer Mod Between " << from << " And " << to << "\n";
  }
  f.UpdateList.Click();
  std::cout << "Grid after the second Filter:\n";
  PrintGrid(f.InvoiceGrid);
  std::cout << "Run Batch pressed:\n";
  f.RunBatch.Click();
  if (f.last_totals().completed) {
    std::cout << "  message window (newest first):\n";
    std::istringstream lines(runtime.Get<MessageForm>().MessageArea.Text());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::cout << "    " << line << "\n";
    }
    std::cout << "The run reached its totals.\n";
  } else {
    std::cout << "No run reached its totals.\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "filter" && (argc == 3 || argc == 4)) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Filter(argv[2], argc == 4 ? argv[3] : "all");
  }
  if (mode == "run" && argc == 4) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return RunOne(argv[2], argv[3]);
  }
  if (mode == "refilter" && (argc == 3 || argc == 5)) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Refilter(argv[2], argc == 5 ? argv[3] : "", argc == 5 ? argv[4] : "");
  }
  std::cerr << "usage: kj-batch-demo filter COMPANY_FILE_PATH [all|cards]\n"
               "       kj-batch-demo run COMPANY_FILE_PATH CUSTOMER\n"
               "       kj-batch-demo refilter COMPANY_FILE_PATH [MODIFIED_FROM MODIFIED_TO]\n";
  return 2;
}
