// Look-ups of one customer or vendor by full name: whether a customer exists, list ids, edit
// sequences (a change request must carry both), and a vendor's stored-record id. Each is one
// round trip (round_trip.h) with one query and changes nothing in the company file. An empty
// name gives 0 at once from the first five; a name that matches nothing gives 0 (the empty text
// from ReturnVendorVaultID) and no message; a failure is reported once ("a_KJFunctions -
// Encountered error on <name>: ...") and gives empty.
//
// User-interface thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/accounting/lookup_value.h"
#include "app/shell/gateway_profile.h"

namespace a_KJFunctions {

// The customer's ListID when a customer of that full name exists, else 0.
LookupValue DoesCustomerExistByKJCustName(const std::string& company,
                                          const std::string& customer_name);
LookupValue LookupCustomerListID(const std::string& customer_name, const std::string& company);
LookupValue LookupCustomerEditSequence(const std::string& customer_name,
                                       const std::string& company);
// The customer's company name: its text, 0 when the customer has none (or is not found), empty
// when the look-up failed.
LookupValue LookupCustomerCompanyName(const std::string& customer_name,
                                      const std::string& company);
LookupValue LookupVendorEditSquence(const std::string& vendor_name, const std::string& company);
LookupValue LookupVendorListID(const std::string& vendor_name, const std::string& company);

// The stored-record id in the vendor's custom field of the build's gateway kind ("VELTID" for
// "QVZ", "VaultID" otherwise; exact names), without the ":" and last four that may follow it;
// the empty text when there is none. Dumps "ReturnVendorVaultID Request/Response".
std::string ReturnVendorVaultID(const std::string& vendor_name);
std::string ReturnVendorVaultIDFor(const std::string& vendor_name, kj::GatewayKind gateway_kind);

}  // namespace a_KJFunctions
