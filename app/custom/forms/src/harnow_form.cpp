#include "app/custom/forms/harnow_form.h"

#include <chrono>
#include <cstdio>

#include "app/custom/runs/harnow_run.h"
#include "app/payments/gateway_query.h"
#include "app/payments/program_environment.h"
#include "app/sidedb/side_database.h"
#include "app/reconcile/sync_messages.h"
#include "app/shell/build_constants.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "platform/ui/layout.h"

namespace ui = platform::ui;

namespace {

using K = ui::ControlKind;

const ui::LayoutRow kHarnowLayout[] = {
    {.control = "Logo", .kind = K::kImage, .at = ui::Bounds{120, 120, 4215, 855},
     .picture = "HarnowLogo"},
    {.control = "Label1", .kind = K::kLabel, .caption = "Starting Order #",
     .at = ui::Bounds{240, 1200, 1575, 255}},
    {.control = "SyncStartOrderNum", .kind = K::kTextBox, .at = ui::Bounds{1920, 1170, 1455, 315}},
    {.control = "RunInvoicePayments", .kind = K::kCommandButton,
     .caption = "Run Sales Order Process", .at = ui::Bounds{960, 1740, 2535, 495}},
    {.control = "CompanyName", .kind = K::kTextBox, .at = ui::Bounds{240, 2400, 1455, 285},
     .state = ui::kHidden},
    {.control = "Label2", .kind = K::kLabel, .caption = "Sync Start Date:",
     .at = ui::Bounds{240, 2760, 1575, 255}, .state = ui::kHidden},
    {.control = "SyncStartDate", .kind = K::kTextBox, .at = ui::Bounds{1920, 2730, 1455, 285},
     .state = ui::kHidden},
};

// The program's history services under the window's customer build code.
class BuildServices final : public a_PaymentFunctions::HistoryServices {
 public:
  explicit BuildServices(std::string code) : code_(std::move(code)) {}
  std::string LookupQVZAcctNum(const std::string& c) override { return base_.LookupQVZAcctNum(c); }
  std::string LookupQVZSecretKey(const std::string& c) override {
    return base_.LookupQVZSecretKey(c);
  }
  std::string CustomerBuildCode() override { return code_; }
  std::string HarnowAccessKey() override { return base_.HarnowAccessKey(); }
  void ShowSyncMessage(const std::string& line) override { base_.ShowSyncMessage(line); }

 private:
  a_PaymentFunctions::ProgramHistoryServices base_;
  std::string code_;
};

// Now less seven days, date and time, as the start of the gateway query.
std::string WeekAgo() {
  using namespace std::chrono;
  const kj::LogDateTime now = kj::LogNow();
  const year_month_day day{sys_days(year{now.year} / month{static_cast<unsigned>(now.month)} /
                                    std::chrono::day{static_cast<unsigned>(now.day)}) -
                           days(7)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), now.hour,
                now.minute, now.second);
  return text;
}

}  // namespace

harnow_form::harnow_form(ui::Runtime& rt)
    : Form(rt, "harnow_form"), customer_build_code_(a_GlobalFunctions::CustomerBuildCode()) {
  SetCaption("Harnow");
  ui::ApplyLayout(*this, kHarnowLayout);
  RunInvoicePayments.OnClick = [this] { RunInvoicePayments_Click(); };
}

void harnow_form::RunInvoicePayments_Click() {
  using a_CustomerSpecific::ChosenFile;
  const std::string company = CompanyName.Text();
  const std::string start_date = WeekAgo();
  // The file name as chosen, and its folder as the full name less that name (so it ends with
  // the separator). A cancelled dialog is not told apart: the run reports the file it cannot read.
  auto choose = [&](const char* title) {
    CommonDialog1.SetInitDir(a_GlobalFunctions::LookupLogDir(company) + "\\");
    CommonDialog1.SetDialogTitle(title);
    CommonDialog1.ShowOpen();
    const std::string& full = CommonDialog1.FileName();
    const std::string& name = CommonDialog1.FileTitle();
    return ChosenFile{full.substr(0, full.size() - name.size()), name};
  };
  a_CustomerSpecific::HarnowOrderFiles files;
  files.customers = choose("Please select CUSTOMERS file");
  files.orders = choose("Please select ORDERS file");
  files.order_details = choose("Please select ORDER DETAIL file");

  a_PaymentFunctions::ProgramGatewayEnvironment env;
  BuildServices services(customer_build_code_);
  const kj::sidedb::SideDatabase side(a_GlobalFunctions::IsSyncAvailable());
  kj::reconcile::SyncMessages& messages = kj::reconcile::ProgramSyncMessages();
  a_CustomerSpecific::ProgramHarnowSteps steps(env, services, side, messages);
  a_CustomerSpecific::RunHarnowLodgeProcess(steps, side, messages, company, files, start_date,
                                            SyncStartOrderNum.Text());
}
