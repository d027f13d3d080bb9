// The brand and customer-build tables against what the windows, the menu registration, the
// gateway client and the custom runs did by brand and by build code before they had them.
#include "app/shell/brand_profile.h"

#include <gtest/gtest.h>

#include <string>

namespace kj {
namespace {

// Pins the whole profile of each brand, so a changed table row shows up here. The last four cases
// must all get the same values as a brand with no row of its own.
TEST(BrandProfileTest, WhatEachBrandDoes) {
  const struct {
    const char* brand;
    BrandLogo logo;
    const char* mag_hardware;
    // The flags are positional and follow the order of the checks below. In the Vantor row they
    // read: no form post, vendors paid by card, no vendor menu items, its own sync menu name,
    // automatic links.
    bool form_post, vendors_by_card, vendor_menu, own_sync_name, auto_link;
  } cases[] = {
      {"Cindral", BrandLogo::kCindral, "MAGTEK", false, false, true, false, false},
      {"Plenar", BrandLogo::kTelm, "MAGTEK", false, false, true, false, false},
      {"Vantor", BrandLogo::kVantor, "VANTOR", false, true, false, true, true},
      {"Ostrel Merchants", BrandLogo::kMaker, "MAGTEK", true, false, true, false, false},
      {"ORVALIS", BrandLogo::kMaker, "MAGTEK", false, false, true, false, false},
      // Exact, case-sensitive names: anything else is every other brand.
      {"vantor", BrandLogo::kMaker, "MAGTEK", false, false, true, false, false},
      {"Ostrel", BrandLogo::kMaker, "MAGTEK", false, false, true, false, false},
      {"Plenar ", BrandLogo::kMaker, "MAGTEK", false, false, true, false, false},
      {"", BrandLogo::kMaker, "MAGTEK", false, false, true, false, false},
  };
  for (const auto& c : cases) {
    // Names the brand in each failure message; the quotes make the trailing blank of "Plenar "
    // visible.
    SCOPED_TRACE(std::string("brand \"") + c.brand + "\"");
    const BrandProfile& p = BrandProfileOf(c.brand);
    EXPECT_EQ(p.logo, c.logo);
    EXPECT_EQ(p.mag_hardware, c.mag_hardware);
    EXPECT_EQ(p.form_post, c.form_post);
    EXPECT_EQ(p.vendors_pay_by_card, c.vendors_by_card);
    EXPECT_EQ(p.vendor_menu_items, c.vendor_menu);
    EXPECT_EQ(p.own_sync_menu_name, c.own_sync_name);
    EXPECT_EQ(p.sync_links_automatically, c.auto_link);
  }
}

// Checks the lookups against the tables themselves, so a newly added row is covered without a
// change here.
TEST(BrandProfileTest, EveryNamedRowIsFoundByItsNameAndTheLastIsEveryOther) {
  const auto rows = BrandProfiles();
  // Stops the test on an empty table, since back() on an empty range is undefined.
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().brand, "");
  // Compares addresses, not contents. Two rows with the same name would fail, because the lookup
  // can return only one of them. The last row takes part too: an empty name must lead to it.
  for (const BrandProfile& p : rows) EXPECT_EQ(&BrandProfileOf(p.brand), &p) << p.brand;
  const auto builds = CustomerBuildProfiles();
  ASSERT_FALSE(builds.empty());
  // The build table keeps the same rule: the row with the empty code stands last.
  EXPECT_EQ(builds.back().code, "");
  for (const CustomerBuildProfile& p : builds) {
    EXPECT_EQ(&CustomerBuildProfileOf(p.code), &p) << p.code;
  }
}

// Harnow turns on the first four flags and Quorrel only the fifth. The empty code and the two near
// misses must give no menu, no caption, width 0 and no flags.
TEST(BrandProfileTest, WhatEachCustomerBuildAdds) {
  const struct {
    const char* code;
    CustomerMenu menu;
    const char* caption;
    int separator;
    // These flags are positional as well: parcor is the last value of a row and is checked last.
    bool sales_orders, access_key, match_by_order, account_numbers, parcor;
  } cases[] = {
      {"Harnow", CustomerMenu::kHarnowSalesOrders, "Harnow: Create Sales Orders", 35, true, true,
       true, true, false},
      {"Quorrel", CustomerMenu::kQuorrelParcorInvoices, "Quorrel - Process Parcor Invoices", 34,
       false, false, false, false, true},
      {"", CustomerMenu::kNone, "", 0, false, false, false, false, false},
      {"harnow", CustomerMenu::kNone, "", 0, false, false, false, false, false},
      {"Quorrel ", CustomerMenu::kNone, "", 0, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("build \"") + c.code + "\"");
    const CustomerBuildProfile& p = CustomerBuildProfileOf(c.code);
    EXPECT_EQ(p.menu, c.menu);
    EXPECT_EQ(p.menu_caption, c.caption);
    EXPECT_EQ(p.menu_separator_width, c.separator);
    EXPECT_EQ(p.sales_orders_from_orders, c.sales_orders);
    EXPECT_EQ(p.card_fetch_access_key, c.access_key);
    EXPECT_EQ(p.match_customers_by_order, c.match_by_order);
    EXPECT_EQ(p.side_account_numbers, c.account_numbers);
    EXPECT_EQ(p.parcor_invoices, c.parcor);
  }
}

}  // namespace
}  // namespace kj
