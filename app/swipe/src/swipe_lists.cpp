// The swipe window's list builders and its part of the customer read: each clears its list and
// asks the shared look-up (app/engine/lookup_lists.h); each reports its own failure and leaves
// its list as far as it got. The builders it shares with the keyed window are the form base's.
#include <optional>
#include <string>
#include <string_view>

#include "app/engine/customer_read.h"
#include "app/engine/list_session.h"
#include "app/engine/lookup_lists.h"
#include "app/payments/regional.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/swipe/swipe_form.h"
#include "platform/sdk/schema.h"

namespace sdk = platform::sdk;
namespace ui = platform::ui;
namespace engine = kj::engine;

namespace {

// A swipe is a card: cash and the check kinds are not offered (case counts).
constexpr std::string_view kNotSwiped[] = {"E-Check", "EFT", "Check", "ACH", "Cash"};

}  // namespace

void SwipeForm::BuildPaymentTypeDropDown() { FillPaymentMethods(kNotSwiped); }

void SwipeForm::ShowCustomerRead(const engine::CustomerRead& c) {
  if (c.ship_address && c.payment_method) {
    PaymentMethods.SetText(*c.payment_method);
    PaymentType[0].SetValue(true);
  }
  VaultID.SetText(c.stored.id);
  if (c.phone) Billing_Phone.SetText(*c.phone);
  if (c.email) Billing_EMail.SetText(*c.email);
}
