// The keyed window's own list builders: the payment methods and the SEC codes. The customer,
// A/R and deposit lists are the form base's (app/paymentform/payment_form.h).
#include <string_view>

#include "app/keyed/process_transaction_form.h"

void ProcessTransaction::BuildPaymentTypeDropDown() {
  static constexpr std::string_view kLeftOut[] = {"Cash"};  // case counts
  FillPaymentMethods(kLeftOut);
}

void ProcessTransaction::BuildSECCodeDropDown() {
  Handled("BuildSECCodeDropDown", [&] {
    FillSecCodes(build.gateway_kind);
  });
}
