// The submit step of the keyed window: after valid entries, the gateway request, the reply and
// the postings. Not built yet: until it is, the window says so and sends nothing.
#include "app/payments/process_transaction_form.h"
#include "platform/ui/runtime.h"

void ProcessTransaction::SubmitPayment(bool /*close_after*/) {
  runtime().MsgBox("Sending payments is not available in this build; nothing was sent.",
                   platform::ui::vbOKOnly, build.brand + " KJ");
}
