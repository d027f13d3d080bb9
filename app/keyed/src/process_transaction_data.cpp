// The keyed window's reads of the chosen customer, invoice and sales receipt. Each runs in a
// session of its own, reads only the first record returned, and fills only the fields whose
// elements came back; a failure is reported and the fields filled so far keep their texts.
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

struct AddressBoxes {
  ui::TextBox& line1;
  ui::TextBox& line2;
  ui::TextBox& city;
  ui::TextBox& state;
  ui::TextBox& zip;
  ui::TextBox& country;
};

void SetIfRead(ui::TextBox& box, const std::optional<std::string>& value) {
  if (value) box.SetText(*value);
}

void FillAddress(const kj::engine::AddressRead& address, const AddressBoxes& boxes) {
  if (address.street) {
    boxes.line1.SetText(address.street->line1);
    boxes.line2.SetText(address.street->line2);
  }
  SetIfRead(boxes.city, address.city);
  SetIfRead(boxes.state, address.state);
  SetIfRead(boxes.zip, address.zip);
  SetIfRead(boxes.country, address.country);
}

}  // namespace

void ProcessTransaction::PopulateCustomerData(const std::string& customer) {
  ListSession s;
  try {
    ClearForm();
    s.Open();
    auto set = s.NewMessageSet();
    kj::engine::AppendCustomerQuery(set, customer);
    const auto read = kj::engine::ReadCustomerReply(s.Run(set), build.gateway_kind);
    if (read) {
      const kj::engine::CustomerRead& c = *read;
      const int method = ChosenApplyMethod();
      if (c.balance_cents && (method == kApplySpecificInvoice || method == kApplyOpenInvoices)) {
        Amount.SetText(kj::regional::PlainNumber(*c.balance_cents));
        TotalDue.SetText(kj::regional::Currency(*c.balance_cents));
      }
      if (c.bill_address) {
        FillAddress(*c.bill_address, {Billing_Address1, Billing_Address2, Billing_City,
                                      Billing_State, Billing_Zip, Billing_Country});
        SetIfRead(Billing_Company, c.company_name);
        SetIfRead(Shipping_Company, c.company_name);
        SetIfRead(Billing_FirstName, c.first_name);
        SetIfRead(Shipping_FirstName, c.first_name);
        SetIfRead(Billing_LastName, c.last_name);
        SetIfRead(Shipping_LastName, c.last_name);
        shown_.bill_street_line = kj::engine::FirstStreetLine(*c.bill_address);
      }
      if (c.ship_address) {
        FillAddress(*c.ship_address, {Shipping_Address1, Shipping_Address2, Shipping_City,
                                      Shipping_State, Shipping_Zip, Shipping_Country});
        shown_.ship_street_line = kj::engine::FirstStreetLine(*c.ship_address);
      }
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
    s.End();
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("PopulateCustomerData");
  }
  // What the boxes hold now is what the write-back compares against, also after a failure.
  shown_.boxes = CustomerBoxesNow();
}

void ProcessTransaction::PopulateInvoiceData(const std::string& ref_number) {
  if (ref_number.empty()) return;
  try {
    if (auto cents = kj::engine::InvoiceBalance(ref_number)) {
      Amount.SetText(kj::regional::PlainNumber(*cents));
      TotalDue.SetText(kj::regional::Currency(*cents));
    }
    OrderDescription.SetText("Payment for Invoice #" + ref_number);
  } catch (...) {
    ReportFailure("PopulateInvoiceData");
  }
}

void ProcessTransaction::PopulateSalesReceiptData(const std::string& ref_number) {
  if (ref_number.empty()) return;
  try {
    if (auto cents = kj::engine::SalesReceiptTotal(ref_number)) {
      Amount.SetText(kj::regional::PlainNumber(*cents));
      TotalDue.SetText(kj::regional::Currency(*cents));
    }
    OrderDescription.SetText("Payment for SalesRecipt #" + ref_number);
  } catch (...) {
    ReportFailure("PopulateSalesReceiptData");
  }
}
