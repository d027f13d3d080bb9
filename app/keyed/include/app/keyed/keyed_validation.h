// The keyed window's check of its entries before a submit, as one pure function over what the
// window holds (the engine's checks in the window's order, with its texts). The window asks the
// accounting application beforehand whether a new customer's name is taken.
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/entries.h"
#include "app/engine/validation.h"

namespace kj::keyed {

struct KeyedEntries {
  engine::CustomerChoice customer;
  engine::ApplyChoice apply;
  std::string payment_method;
  std::string amount_text;          // the Amount box as typed
  bool payment_type_chosen = true;  // one of the two payment-type options is chosen
  engine::PaymentEntries entries;   // card or bank account, parties, stored-record choice
  // The entries that reach the gateway, in the window's order; the one of element "Amount" is
  // checked as the box will show it once a payable amount was rewritten.
  std::vector<engine::CaptionedEntry> gateway_entries;
};

struct KeyedValidation {
  std::string problems;                // each message followed by CR LF; empty when valid
  std::optional<std::int64_t> amount;  // a payable amount, to be shown with two decimals
};

// Throws kj::AppError (type mismatch) when the total due of a specific invoice is not a number.
KeyedValidation ValidateKeyedEntries(const KeyedEntries& k);

}  // namespace kj::keyed
