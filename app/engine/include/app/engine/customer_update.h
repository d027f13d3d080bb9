// The write-back of a payment window's customer boxes into the customer's record after an
// approval ("Update Existing KJ Customer"), sending only what the user changed.
//
// The window remembers what it showed right after it read the customer (ShownCustomer: the
// boxes' texts and which address lines its two street boxes came from). A box is written only
// when its text differs from that, and a street box goes back to the line it was read from, so
// lines the window did not show (a company or attention line above the street, a fourth line)
// and values it could not show (a country longer than two letters) stay as they are.
//
//   Bill street boxes: the lines they were read from, else lines 1 and 2.
//   Ship street boxes: the lines they were read from, else lines 2 and 3; the shipping company
//   box is line 1 unless a street box stands for it.
//   Contact: "First Last" when either name was changed.
//
// One customer change in a session of its own, after the customer's ListID and EditSequence
// were looked up (each in a session of its own). Nothing changed: nothing is sent.
//
// User-interface thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine/customer_read.h"
#include "app/engine/entries.h"

namespace kj::engine {

// The customer boxes a window writes back. The shipping party's company box is the ship
// address's first line; its names, phone and e-mail are not written.
struct CustomerBoxes {
  Party billing, shipping;
  std::string payment_method;
};

// What the window showed after reading its customer (all empty before it read one).
struct ShownCustomer {
  CustomerBoxes boxes;
  std::optional<int> bill_street_line;  // 0-based line of the first bill street box
  std::optional<int> ship_street_line;
};

// The 0-based line the two street boxes were filled from (the one street-line rule asked with
// each line marked by its number); nullopt when the rule fills nothing.
std::optional<int> FirstStreetLine(const AddressRead& address);

// What the write-back sends: each element of a customer change (a path such as "BillAddress/
// Addr2" and its text), in the order the change carries them. Empty when nothing changed.
struct CustomerChange {
  std::vector<std::pair<std::string, std::string>> fields;
  bool Empty() const { return fields.empty(); }
};
CustomerChange ChangedCustomerFields(const ShownCustomer& shown, const CustomerBoxes& now);

// Sends the change for `customer`. Throws kj::AppError when the customer is not found (no
// ListID: nothing is sent), when the accounting application refuses the change (its status and
// message), or when the application cannot be reached. `dump_label` names the verbose-log dumps;
// `dump_filter`, when given, takes out of both dumps what they must not show (a card's expiry).
void UpdateCustomerRecord(const std::string& company, const std::string& customer,
                          const CustomerChange& change, std::string_view dump_label,
                          const std::function<std::string(std::string)>& dump_filter = {});

}  // namespace kj::engine
