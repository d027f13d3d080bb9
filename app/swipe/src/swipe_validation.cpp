#include "app/swipe/swipe_validation.h"

#include <string_view>

namespace kj::swipe {

SwipeValidation ValidateSwipeEntries(const SwipeEntries& s) {
  engine::Problems problems;
  engine::CheckCustomer(s.customer, problems);
  const engine::TypedAmount amount = engine::ReadAmount(s.amount_text);
  engine::CheckApplyChoice(s.apply, s.amount_text, amount, problems);
  engine::CheckPaymentMethod(s.payment_method, problems);
  // The method list leaves these out; a text typed into it still reaches here.
  for (std::string_view check : {"E-Check", "EFT", "ACH", "Check"}) {
    if (s.payment_method == check) {
      problems.Add(
          "The preferred method of payment selected is not appropriate for a swipe transaction.  "
          "Please select Visa, MasterCard, Discover or American Express.  ");
      break;
    }
  }
  engine::CheckAmount(amount, problems);
  engine::CheckContact(s.billing, problems);
  if (!s.swiped) problems.Add("There is no swipe data present.  Please swipe a card to proceed.  ");
  if (s.encrypted && s.cvv.empty()) {
    problems.Add(
        "You must enter a CVV code for encrypted swipes.  Please enter a CVV to proceed.  ");
  }
  const std::optional<std::int64_t> payable = amount.Payable();
  std::vector<engine::CaptionedEntry> entries = s.gateway_entries;
  for (engine::CaptionedEntry& e : entries) {
    if (payable && e.element == "Amount") e.text = engine::AmountText(*payable);
  }
  engine::CheckGatewayEntries(entries, problems);
  return {problems.Text(), payable};
}

}  // namespace kj::swipe
