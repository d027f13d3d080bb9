// The batch window's run: the selection taken when the run starts, the controls held still
// while it runs, and the message window it reports in.
#include <exception>
#include <vector>

#include "app/batch/batch_form.h"
#include "app/batch/batch_run.h"
#include "app/batch/window_progress.h"
#include "app/payments/program_environment.h"
#include "app/payments/regional.h"
#include "app/reconcile/side_database.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/shell/message_form.h"
#include "app/shell/waits.h"
#include "platform/ui/runtime.h"

namespace ui = platform::ui;

void BatchForm::SetRunning(bool running) {
  running_ = running;
  // Everything that would change the selection, the lists or the form under the running loop.
  for (ui::Control* c : std::initializer_list<ui::Control*>{
           &Frame1, &Description, &InvoiceGrid, &AccountList, &ARList, &SelectAll, &SelectNone,
           &Cancelbutton, &RunBatch}) {
    c->SetEnabled(!running);
  }
}

bool BatchForm::RunBatch_Click() {
  // A click that reaches the handler while a run is under way (a queued event handled during a
  // pause) starts nothing: every selected customer is charged once.
  if (running_) return false;
  std::vector<kj::batch::BatchRow> rows;
  for (int r = 1; r < InvoiceGrid.Rows(); ++r) {
    if (InvoiceGrid.TextMatrix(r, kColSelected) != "X") continue;
    kj::batch::BatchRow row{
        InvoiceGrid.TextMatrix(r, kColCustomer), InvoiceGrid.TextMatrix(r, kColMethod),
        InvoiceGrid.TextMatrix(r, kColBalance), InvoiceGrid.TextMatrix(r, kColVaultId), 0};
    row.cents = RowAmount(r).value_or(kj::regional::ParseCents(row.amount_text).value_or(0));
    rows.push_back(std::move(row));
  }
  kj::batch::RunSettings settings{CompanyName.Text(), build.brand,        Description.Text(),
                                  ARList.Text(),      AccountList.Text(), {}};
  settings.window = {UseDateRange.Checked(), UseDueDate.Checked(), StartDate.Text(),
                     EndDate.Text(),         StartDue.Text(),      EndDue.Text()};

  a_PaymentFunctions::ProgramGatewayEnvironment program_gateway;
  a_PaymentFunctions::GatewayEnvironment& env = gateway ? *gateway : program_gateway;
  kj::batch::WindowProgress progress(runtime(), build.brand + " KJ");
  SetRunning(true);
  kj::batch::RunTotals totals;
  try {
    totals = kj::batch::BatchRun(settings, env, kj::reconcile::ProgramSideDatabase(), progress)
                 .Run(rows);
  } catch (...) {
    ReportFailure("RunBatch_Click");
  }
  SetRunning(false);
  if (totals.completed) {
    runtime().Get<MessageForm>().Show(ui::vbModeless);
    Hide();
  }
  return totals.completed;
}

bool BatchForm::RunUnattendedClick() {
  try {
    return RunBatch_Click();
  } catch (...) {
    ReportFailure("RunUnattendedClick");
  }
  return false;
}
