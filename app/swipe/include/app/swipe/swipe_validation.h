// The swipe window's check of its entries before a submit, as one pure function over what the
// window holds: the engine's checks in the window's order, with its texts. The window asks the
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

namespace kj::swipe {

struct SwipeEntries {
  engine::CustomerChoice customer;
  engine::ApplyChoice apply;
  std::string payment_method;
  std::string amount_text;  // the Amount box as typed
  engine::Party billing;    // its e-mail and phone are checked
  bool swiped = false;      // the SwipeData box holds a read
  bool encrypted = false;   // the read came from an encrypting reader
  std::string cvv;
  // The typed entries that reach the gateway, in the window's order.
  std::vector<engine::CaptionedEntry> gateway_entries;
};

struct SwipeValidation {
  std::string problems;                // each message followed by CR LF; empty when valid
  std::optional<std::int64_t> amount;  // a payable amount, to be shown with two decimals
};

// Throws kj::AppError (type mismatch) when the total due of a specific invoice is not a number.
SwipeValidation ValidateSwipeEntries(const SwipeEntries& s);

}  // namespace kj::swipe
