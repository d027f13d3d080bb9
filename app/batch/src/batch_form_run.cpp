// The batch window's run: the selection taken when the run starts, the controls held still
// while it runs, and the message window it reports in.
#include <exception>
#include <vector>

#include "app/batch/batch_form.h"
#include "app/batch/batch_grid.h"
#include "app/batch/batch_run.h"
#include "app/payments/regional.h"
#include "app/sidedb/side_database.h"
#include "app/shell/app_error.h"
#include "platform/ui/runtime.h"

namespace ui = platform::ui;

namespace {

constexpr char kListNotCurrent[] =
    "The customer list could not be brought up to date from Tessaro, so the customers shown may "
    "no longer owe what the list shows. Nobody was charged. Press Filter once Tessaro can be "
    "reached.";

}  // namespace

bool BatchForm::RunBatch_Click() {
  if (run_.running()) return false;
  if (list_failed_) {
    runtime().MsgBox(kListNotCurrent, ui::vbOKOnly + ui::vbExclamation, build.brand + " KJ");
    return false;
  }
  const auto rows = kj::batch::MarkedRows(InvoiceGrid, kColSelected, [this](int r) {
    kj::batch::BatchRow row{
        InvoiceGrid.TextMatrix(r, kColCustomer), InvoiceGrid.TextMatrix(r, kColMethod),
        InvoiceGrid.TextMatrix(r, kColBalance), InvoiceGrid.TextMatrix(r, kColVaultId), 0};
    row.cents = RowAmount(r).value_or(kj::regional::ParseCents(row.amount_text).value_or(0));
    if (const auto it = last_fours_.find(row.customer); it != last_fours_.end()) {
      row.last_four = it->second;
    }
    return row;
  });
  kj::batch::RunSettings settings{CompanyName.Text(), build.brand,        Description.Text(),
                                  ARList.Text(),      AccountList.Text(), {},
                                  kj::ledger::kPathBatch, {}};
  settings.window = {UseDateRange.Checked(), UseDueDate.Checked(), StartDate.Text(),
                     EndDate.Text(),         StartDue.Text(),      EndDue.Text()};
  settings.path = unattended ? kj::ledger::kPathUnattended : kj::ledger::kPathBatch;
  // Left out by the fill; a held customer the user marked anyway is held again by the run.
  settings.held = held_;
  last_totals_ = {};
  return run_.Run(
      gateway, build.brand + " KJ",
      [&](a_PaymentFunctions::GatewayEnvironment& env, kj::batch::RunProgress& progress) {
        last_totals_ =
            kj::batch::BatchRun(settings, env, kj::sidedb::ProgramSideDatabase(), progress,
                                kj::ledger::ChargeLedger::Program())
                .Run(rows);
        return last_totals_;
      },
      [this] { ReportFailure("RunBatch_Click"); });
}

bool BatchForm::RunUnattendedClick() {
  try {
    return RunBatch_Click();
  } catch (...) {
    ReportFailure("RunUnattendedClick");
  }
  return false;
}
