// A batch run started from its window: what the customer and the vendor batch windows do around
// their run. The controls that would change the selection or the form under the running loop
// are disabled for the run, a click that reaches the handler during one of the run's pauses
// starts nothing, and a run that got to its totals shows the message window and hides the form.
//
// One per window; user-interface thread only.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/payments/environment.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace kj::batch {

class FormRun {
 public:
  FormRun(platform::ui::Form& form, std::initializer_list<platform::ui::Control*> hold)
      : form_(form), hold_(hold) {}

  bool running() const { return running_; }

  using Body = std::function<RunTotals(a_PaymentFunctions::GatewayEnvironment&, RunProgress&)>;
  // Answers false at once while a run is under way. Otherwise runs `body` through `gateway` (the
  // program's own when null), its lines in the message window titled `title` for its boxes; a
  // failure that leaves `body` goes to `report`. Answers whether the run got to its totals.
  bool Run(a_PaymentFunctions::GatewayEnvironment* gateway, const std::string& title,
           const Body& body, const std::function<void()>& report);

 private:
  void Hold(bool running);

  platform::ui::Form& form_;
  std::vector<platform::ui::Control*> hold_;
  bool running_ = false;
};

}  // namespace kj::batch
