// The vendor payment window's check of its entries before a submit, as one pure function over
// what the window holds. The window looks the chosen bill up among the vendor's bills first
// (vendor_data.h) and passes what it found, so a bill that is not the vendor's, or an amount
// above what is still owed on it, is refused before anything is sent.
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/entries.h"
#include "app/engine/validation.h"

namespace kj::vendors {

struct VendorEntries {
  std::string vendor;          // the VendorList text
  std::string bill;            // the OpenBills text
  std::string payment_method;  // the PaymentMethods text
  std::string amount_text;     // the Amount box as typed
  // What is still owed on the bill numbered `bill` among the vendor's bills; nullopt when the
  // vendor has no such bill. Looked at only when both texts are there.
  std::optional<std::int64_t> bill_open_cents;
  engine::PaymentEntries entries;  // the payee's contact, the stored-record choice, account data
  // The phone as the vendor's record in the company file holds it (any format the company file
  // takes, "555-0200" too); the phone box still showing it is accepted as it is.
  std::optional<std::string> phone_on_record;
  // The entries that reach the gateway, in the window's order; "Amount" is checked as the box
  // will show it once a payable amount was rewritten.
  std::vector<engine::CaptionedEntry> gateway_entries;
};

struct VendorValidation {
  std::string problems;                // each message followed by CR LF; empty when valid
  std::optional<std::int64_t> amount;  // a payable amount, to be shown with two decimals
};

VendorValidation ValidateVendorEntries(const VendorEntries& v);

}  // namespace kj::vendors
