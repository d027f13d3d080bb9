#include "app/custom/forms/quorrel_form.h"

#include "app/custom/imports/quorrel.h"
#include "app/custom/runs/quorrel_requests.h"
#include "app/reconcile/sync_messages.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "platform/ui/layout.h"

namespace ui = platform::ui;

namespace {

using K = ui::ControlKind;

const ui::LayoutRow kQuorrelLayout[] = {
    {.control = "Logo", .kind = K::kImage, .at = ui::Bounds{120, 120, 4215, 855},
     .picture = "QuorrelLogo"},
    {.control = "RunInvoicePayments", .kind = K::kCommandButton,
     .caption = "Generate Parcor Invoices", .at = ui::Bounds{960, 1200, 2535, 495}},
    {.control = "CompanyName", .kind = K::kTextBox, .at = ui::Bounds{240, 1920, 1455, 285},
     .state = ui::kHidden},
};

}  // namespace

cd_Quorrel_form::cd_Quorrel_form(ui::Runtime& rt)
    : Form(rt, "cd_Quorrel_form"), customer_build_code_(a_GlobalFunctions::CustomerBuildCode()) {
  SetCaption("Quorrel");
  ui::ApplyLayout(*this, kQuorrelLayout);
  RunInvoicePayments.OnClick = [this] { RunInvoicePayments_Click(); };
}

void cd_Quorrel_form::RunInvoicePayments_Click() {
  const std::string company = CompanyName.Text();
  CommonDialog1.SetInitDir(a_GlobalFunctions::LookupLogDir(company) + "\\");
  // A cancelled dialog is not told apart: the workbook import reports the file it cannot read.
  CommonDialog1.ShowOpen();
  cd_quorrel::ProgramQuorrelTessaro tessaro;
  const cd_quorrel::QuorrelRun run(tessaro, kj::reconcile::ProgramSyncMessages(),
                                   customer_build_code_);
  if (run.Quorrel_LaunchProcess(company, CommonDialog1.FileName())) Hide();
}
