// The sale windows' shared design (swipe and check-scan), as layout rows (platform/ui/layout.h):
// the brand logos, the required mark's note and the hidden company key, the apply-method frame
// with the customer boxes, and the customer, invoice, receipt, item, amount, total-due and
// description rows in the upper left. Each window applies these rows first, then its own.
#pragma once

#include <span>

#include "app/shell/gateway_profile.h"
#include "platform/ui/layout.h"

namespace kj::forms {

std::span<const platform::ui::LayoutRow> SaleAreaLayout();

// The AddToVault box's caption for the kind's stored records (the design's is the vault one).
const char* AddToVaultCaption(kj::StoredRecords records);

}  // namespace kj::forms
