#include "app/batch/form_run.h"

#include "app/batch/window_progress.h"
#include "app/payments/program_environment.h"
#include "app/shell/forms/message_form.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"

namespace kj::batch {

void FormRun::Hold(bool running) {
  running_ = running;
  for (platform::ui::Control* c : hold_) c->SetEnabled(!running);
}

bool FormRun::Run(a_PaymentFunctions::GatewayEnvironment* gateway, const std::string& title,
                  const Body& body, const std::function<void()>& report) {
  // A click that reaches the handler while a run is under way (a queued event handled during a
  // pause) starts nothing: every selected row is paid once.
  if (running_) return false;
  a_PaymentFunctions::ProgramGatewayEnvironment program_gateway;
  a_PaymentFunctions::GatewayEnvironment& env = gateway ? *gateway : program_gateway;
  WindowProgress progress(form_.runtime(), title);
  Hold(true);
  RunTotals totals;
  try {
    totals = body(env, progress);
  } catch (...) {
    report();
  }
  Hold(false);
  if (totals.completed) {
    form_.runtime().Get<MessageForm>().Show(platform::ui::vbModeless);
    form_.Hide();
  }
  return totals.completed;
}

}  // namespace kj::batch
