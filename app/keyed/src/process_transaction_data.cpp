// The keyed window's part of a customer read (the form base reads the customer, fills the
// parties and the amount): the payment method and type, the stored record, phone, e-mail and
// the card kept in the customer's record. Only fields whose elements came back are filled.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/customer_read.h"
#include "app/keyed/process_transaction_form.h"
#include "app/payments/customer_record.h"
#include "app/payments/regional.h"
#include "app/shell/text_helpers.h"
#include "app/engine/list_session.h"
#include "app/engine/lookup_lists.h"
#include "platform/sdk/schema.h"

namespace sdk = platform::sdk;
namespace ui = platform::ui;
using kj::engine::ListSession;

namespace {

void SetIfRead(ui::TextBox& box, const std::optional<std::string>& value) {
  if (value) box.SetText(*value);
}

}  // namespace

void ProcessTransaction::ShowCustomerRead(const kj::engine::CustomerRead& c) {
  if (c.payment_method) {
    PaymentMethods.SetText(*c.payment_method);
    const int type = kj::customer::IsAchMethodName(PaymentMethods.Text()) ? kPayAch : kPayCard;
    PaymentType[type].SetValue(true);  // its click sets the field visibility
  }

  VaultID.SetText(c.stored.id);
  UseVault.SetVisible(false);
  std::string caption = kj::customer::kUseVaultCaption;
  if (!c.stored.id.empty() && kj::IsNumericText(c.stored.id)) {
    UseVault.SetVisible(true);
    caption = kj::customer::UseVaultCaption(c.stored.last_four);
  }
  UseVault.SetCaption(caption);

  SetIfRead(Billing_Phone, c.phone);
  SetIfRead(Billing_EMail, c.email);

  if (c.card) {
    SetIfRead(CCNumber, c.card->number);
    SetIfRead(ExpDate, c.card->expiry);
    SetIfRead(Billing_Address1, c.card->address);
    SetIfRead(Billing_Zip, c.card->postal_code);
  }
}
