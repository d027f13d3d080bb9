// The keyed payment window's side of the customer updates: its controls read into
// KeyedCustomerEntries, and the two procedures run for the window. The submit step calls
// UpdateCustInfo(form) when UpdateCustRecord is ticked, else UpdateBilling(form) when
// UpdateBillingInfo is ticked. User-interface thread only.
#pragma once

#include "app/payments/customer_updates.h"

class ProcessTransaction;

namespace a_PaymentFunctions {

KeyedCustomerEntries EntriesFromForm(const ProcessTransaction& form);

void UpdateCustInfo(const ProcessTransaction& form);
// With the window's build (brand and gateway kind) for the refusal text.
void UpdateBilling(const ProcessTransaction& form);

}  // namespace a_PaymentFunctions
