#include "app/shell/brand_profile.h"

#include <array>

namespace kj {
namespace {

constexpr BrandProfile kEveryOtherBrand{.brand = "",
                                        .logo = BrandLogo::kMaker,
                                        .mag_hardware = "MAGTEK",
                                        .form_post = false,
                                        .vendors_pay_by_card = false,
                                        .vendor_menu_items = true,
                                        .own_sync_menu_name = false,
                                        .sync_links_automatically = false};

constexpr BrandProfile With(BrandProfile row, std::string_view brand) {
  row.brand = brand;
  return row;
}

constexpr std::array<BrandProfile, 5> kBrands = [] {
  BrandProfile cindral = With(kEveryOtherBrand, "Cindral");
  cindral.logo = BrandLogo::kCindral;
  BrandProfile plenar = With(kEveryOtherBrand, "Plenar");
  plenar.logo = BrandLogo::kTelm;
  BrandProfile vantor = With(kEveryOtherBrand, "Vantor");
  vantor.logo = BrandLogo::kVantor;
  vantor.mag_hardware = "VANTOR";
  vantor.vendors_pay_by_card = true;
  vantor.vendor_menu_items = false;
  vantor.own_sync_menu_name = true;
  vantor.sync_links_automatically = true;
  BrandProfile ostrel = With(kEveryOtherBrand, "Ostrel Merchants");
  ostrel.form_post = true;
  return std::array<BrandProfile, 5>{cindral, plenar, vantor, ostrel, kEveryOtherBrand};
}();

constexpr CustomerBuildProfile kStandardBuild{.code = "",
                                              .menu = CustomerMenu::kNone,
                                              .menu_caption = "",
                                              .menu_separator_width = 0,
                                              .sales_orders_from_orders = false,
                                              .card_fetch_access_key = false,
                                              .match_customers_by_order = false,
                                              .side_account_numbers = false,
                                              .parcor_invoices = false};

constexpr std::array<CustomerBuildProfile, 3> kCustomerBuilds{{
    {.code = "Harnow",
     .menu = CustomerMenu::kHarnowSalesOrders,
     .menu_caption = "Harnow: Create Sales Orders",
     .menu_separator_width = 35,
     .sales_orders_from_orders = true,
     .card_fetch_access_key = true,
     .match_customers_by_order = true,
     .side_account_numbers = true,
     .parcor_invoices = false},
    {.code = "Quorrel",
     .menu = CustomerMenu::kQuorrelParcorInvoices,
     .menu_caption = "Quorrel - Process Parcor Invoices",
     .menu_separator_width = 34,
     .sales_orders_from_orders = false,
     .card_fetch_access_key = false,
     .match_customers_by_order = false,
     .side_account_numbers = false,
     .parcor_invoices = true},
    kStandardBuild,
}};

// The row named `key`, else the table's last row (the one for every other name).
template <class Row, std::size_t N, class Key>
const Row& RowOf(const std::array<Row, N>& rows, Key Row::*name, std::string_view key) {
  for (const Row& row : rows) {
    if (row.*name == key) return row;
  }
  return rows.back();
}

}  // namespace

std::span<const BrandProfile> BrandProfiles() { return kBrands; }

const BrandProfile& BrandProfileOf(std::string_view brand) {
  // The empty name is the row of every other brand, so it matches that row, as any unknown does.
  return RowOf(kBrands, &BrandProfile::brand, brand);
}

std::span<const CustomerBuildProfile> CustomerBuildProfiles() { return kCustomerBuilds; }

const CustomerBuildProfile& CustomerBuildProfileOf(std::string_view code) {
  return RowOf(kCustomerBuilds, &CustomerBuildProfile::code, code);
}

}  // namespace kj
