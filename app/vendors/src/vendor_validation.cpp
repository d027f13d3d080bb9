#include "app/vendors/vendor_validation.h"

#include "app/payments/regional.h"

namespace kj::vendors {

VendorValidation ValidateVendorEntries(const VendorEntries& v) {
  engine::Problems problems;
  // The window's own wording, "customer" included.
  if (v.vendor.empty()) problems.Add("You must select a customer.  ");
  if (v.bill.empty()) problems.Add("You must select a bill to pay.  ");
  const bool bill_known = !v.vendor.empty() && !v.bill.empty();
  const bool bill_open = bill_known && v.bill_open_cents && *v.bill_open_cents > 0;
  if (bill_known && !bill_open) {
    problems.Add("Bill " + v.bill + " is not an open bill of " + v.vendor + ".  ");
  }
  engine::CheckPaymentMethod(v.payment_method, problems);
  const engine::TypedAmount amount = engine::ReadAmount(v.amount_text);
  engine::CheckAmount(amount, problems);
  const std::optional<std::int64_t> payable = amount.Payable();
  if (payable && bill_open && *payable > *v.bill_open_cents) {
    problems.Add("The amount cannot be more than the bill's open amount of " +
                 regional::Currency(*v.bill_open_cents) + ".  ");
  }
  engine::CheckContact(v.entries.billing, problems, v.phone_on_record);
  // A stored record is only ever added or changed with the account data it is to keep.
  if (v.entries.stored.add && !v.entries.ChargesStoredRecord()) {
    if (v.entries.IsCheck()) {
      engine::CheckBankAccount(v.entries.bank, problems);
    } else {
      engine::CheckCard(v.entries.card, problems);
    }
  }
  std::vector<engine::CaptionedEntry> entries = v.gateway_entries;
  for (engine::CaptionedEntry& e : entries) {
    if (payable && e.element == "Amount") e.text = engine::AmountText(*payable);
  }
  engine::CheckGatewayEntries(entries, problems);
  return {problems.Text(), payable};
}

}  // namespace kj::vendors
