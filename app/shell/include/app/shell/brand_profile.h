// What differs between the brands of the program, and between its customer builds, in one table
// each, as the gateway kinds have theirs (gateway_profile.h).
//
// The brand of the build (build_constants.h) picks its row of the brand table; the brand's
// gateway kind, and what goes with the kind, stays in the gateway profile. The customer build code
// picks its row of the customer-build table. Code elsewhere asks these rows and never compares
// the brand's or the build code's text itself.
#pragma once

#include <span>
#include <string_view>

namespace kj {

// The logo a window shows in place of the maker's own.
enum class BrandLogo { kMaker, kCindral, kVantor, kTelm };

struct BrandProfile {
  std::string_view brand;  // exact, case-sensitive; empty: every other brand
  BrandLogo logo;
  // The reader maker the gateway deciphers an encrypting card reader's read for.
  std::string_view mag_hardware;
  bool form_post;              // payments go through the gateway's form post, not the SOAP host
  bool vendors_pay_by_card;    // the vendor-payment window pays by card; else by e-check
  bool vendor_menu_items;      // the vendor-payment menu items (gateway kind permitting)
  bool own_sync_menu_name;     // the gateway-sync item is "<brand> Sync" under QVZ; else "Rido"
  bool sync_links_automatically;  // the gateway-sync window offers automatic linking only
};

// The brands with rows of their own, then the row of every other brand (empty name).
std::span<const BrandProfile> BrandProfiles();
// The row of a brand: exact comparisons; a brand with no row of its own gets the last row.
const BrandProfile& BrandProfileOf(std::string_view brand);

// What a customer's own build adds to the standard one.
enum class CustomerMenu { kNone, kHarnowSalesOrders, kQuorrelParcorInvoices };

struct CustomerBuildProfile {
  std::string_view code;  // the build code (KJ_CUSTOMER_BUILD_CODE); empty: the standard build
  CustomerMenu menu;      // the build's own menu item, under a separator
  std::string_view menu_caption;
  int menu_separator_width;          // hyphens of the separator before it
  bool sales_orders_from_orders;     // sales orders take their lines from the order database
  bool card_fetch_access_key;        // the card fetch sends the build's access key
  bool match_customers_by_order;     // gateway authorisations find their customer by order id
  bool side_account_numbers;         // the side database keeps customers' account numbers
  bool parcor_invoices;              // the Parcor invoice run works (else it does nothing)
};

// The customer builds, then the standard build (empty code).
std::span<const CustomerBuildProfile> CustomerBuildProfiles();
// The row of a build code: exact comparisons; a code with no row gets the standard build's.
const CustomerBuildProfile& CustomerBuildProfileOf(std::string_view code);

}  // namespace kj
