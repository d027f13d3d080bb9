// What the payment windows read of the customer chosen in their list, as one value: the query
// they send to the accounting application and the reading of its reply. Every part is there only
// when the reply held its element, so a window fills exactly the boxes the reply speaks of and
// leaves the others as they are.
//
// Pure over the request layer's objects; thread-compatible.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/payments/customer_record.h"
#include "app/shell/gateway_profile.h"
#include "platform/sdk/message_set.h"

namespace kj::engine {

struct AddressRead {
  std::array<std::optional<std::string>, 4> lines;  // lines 1 to 4 as returned
  std::optional<customer::StreetLines> street;  // the two street lines among lines 1 to 4
  std::optional<std::string> city, state, zip;
  std::optional<std::string> country;  // as a two-letter code ("" when it is longer)
};

struct CardRead {
  std::optional<std::string> number;  // only a number the application did not mask
  std::optional<std::string> expiry;  // "MMYY", when month and year are both there
  std::optional<std::string> address, postal_code;
};

struct CustomerRead {
  std::optional<std::int64_t> balance_cents;
  std::optional<std::string> company_name, first_name, last_name;
  std::optional<AddressRead> bill_address, ship_address;
  std::optional<std::string> payment_method;  // the preferred payment method's name
  customer::StoredRecordValue stored;         // from the kind's stored-record field
  std::optional<std::string> phone, email;
  std::optional<CardRead> card;
};

// Appends the query of the customer named `name` with the elements CustomerRead holds.
void AppendCustomerQuery(platform::sdk::MsgSetRequest& set, const std::string& name);

// The first customer of the reply to that query; nullopt when the reply holds none (or not a
// customer with a name).
std::optional<CustomerRead> ReadCustomerReply(const platform::sdk::MsgSetResponse& reply,
                                              GatewayKind kind);

}  // namespace kj::engine
