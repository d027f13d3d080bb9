#include "app/keyed/keyed_validation.h"

#include "app/engine/entries.h"

namespace kj::keyed {

KeyedValidation ValidateKeyedEntries(const KeyedEntries& k) {
  engine::Problems problems;
  engine::CheckCustomer(k.customer, problems);
  const engine::TypedAmount amount = engine::ReadAmount(k.amount_text);
  engine::CheckApplyChoice(k.apply, k.amount_text, amount, problems);
  engine::CheckPaymentMethod(k.payment_method, problems);
  engine::CheckAmount(amount, problems);
  engine::CheckContact(k.entries.billing, problems);
  if (!k.entries.stored.use && k.payment_type_chosen) {
    if (k.entries.IsCheck()) {
      engine::CheckBankAccount(k.entries.bank, problems);
    } else {
      engine::CheckCard(k.entries.card, problems);
    }
  }
  const std::optional<std::int64_t> payable = amount.Payable();
  std::vector<engine::CaptionedEntry> entries = k.gateway_entries;
  for (engine::CaptionedEntry& e : entries) {
    if (payable && e.element == "Amount") e.text = engine::AmountText(*payable);
  }
  engine::CheckGatewayEntries(entries, problems);
  return {problems.Text(), payable};
}

}  // namespace kj::keyed
