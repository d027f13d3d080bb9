#include "app/listener/registration.h"

#include <memory>
#include <optional>

#include "app/accounting/round_trip.h"
#include "app/shell/app_error.h"
#include "app/shell/brand_profile.h"
#include "app/shell/build_constants.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/program_ui.h"
#include "platform/sdk/error.h"
#include "platform/sdk/session_manager.h"

namespace kj {

namespace sdk = platform::sdk;

BuildProfile ThisBuild() {
  return BuildProfile{a_GlobalFunctions::BrandName(), a_GlobalFunctions::GatewayKind(),
                      a_GlobalFunctions::AppVersion(), a_GlobalFunctions::CustomerBuildCode()};
}

std::vector<MenuItem> MenuItemsFor(const BuildProfile& b) {
  const bool full = !a_GlobalFunctions::IsRestrictedVersion(b.version);
  const std::string hyphens34(34, '-');
  std::vector<MenuItem> items;
  auto add = [&](std::string text, const char* tag) { items.push_back({std::move(text), tag}); };

  add("Process Payment", EventTag::kProcessPayment);
  if (full) add("Swipe Payment", EventTag::kSwipePayment);
  add("Run Batch", EventTag::kRunBatch);
  add("View Batch Reports", EventTag::kViewReport);
  const GatewayProfile& kind = GatewayProfileOf(b.gateway_kind);
  const BrandProfile& brand = BrandProfileOf(b.brand);
  add(std::string(kind.update_records_menu), EventTag::kUpdateVault);
  if (kind.gateway_sync && full) {
    const bool own_name = kind.sync_menu_brand_name && brand.own_sync_menu_name;
    add(b.brand + (own_name ? " Sync" : " Rido"), EventTag::kGatewaySync);
  }
  if (kind.scan_check && full) add("Scan Check", EventTag::kScanCheck);
  add("Setup", EventTag::kSetupGateway);
  if (kind.vendor_payments && brand.vendor_menu_items) {
    add(hyphens34, EventTag::kSeparator1);
    add("Pay Bills by ACH", EventTag::kPayVendors);
    add("Pay Bills in Batch", EventTag::kBatchVendors);
  }
  // The customer build's own item: its separator's tag and its event tag.
  static constexpr struct {
    CustomerMenu menu;
    const char* separator;
    const char* tag;
  } kCustomerMenus[] = {
      {CustomerMenu::kHarnowSalesOrders, EventTag::kSeparator2, EventTag::kRunHarnow},
      {CustomerMenu::kQuorrelParcorInvoices, EventTag::kSeparator3, EventTag::kQuorrelParcor},
  };
  const CustomerBuildProfile& custom = CustomerBuildProfileOf(b.customer_build);
  for (const auto& m : kCustomerMenus) {
    if (m.menu != custom.menu) continue;
    add(std::string(static_cast<std::size_t>(custom.menu_separator_width), '-'), m.separator);
    add(std::string(custom.menu_caption), m.tag);
  }
  return items;
}

MainMod::StartServices RegistrationStartServices() {
  MainMod::StartServices services = MainMod::DefaultStartServices();
  services.UnsubscribeMenu = MainMod::UnsubscribeMenu;
  services.SubscribeUIEvents = MainMod::SubscribeUIEvents;
  services.SubscribeMenuItems = MainMod::SubscribeMenuItems;
  return services;
}

namespace {

void SetCallback(sdk::Record& fields, const std::string& subscriber_id) {
  fields.Set("SubscriberID", subscriber_id)
      .Set("CallbackAppName", a_GlobalFunctions::BrandName())
      .Set("CallbackProgID", kListenerProgID);
}

}  // namespace

}  // namespace kj

namespace MainMod {

namespace sdk = platform::sdk;

void SubscribeMenuItems() {
  const std::string brand = a_GlobalFunctions::BrandName();
  const std::string app_id = a_GlobalFunctions::AppID();
  a_KJFunctions::SdkCall([&] {
    sdk::KJSessionManager sm;
    sm.OpenConnection(app_id, brand);
    sdk::MsgSetRequest set = sm.CreateSubscriptionMsgSetRequest(kj::kSubscriptionMajorVersion, 0);
    sdk::Record& menu = set.Append(sdk::RequestKind::kMenuSubscriptionAdd).fields();
    kj::SetCallback(menu, app_id);
    // The Customers menu: the set-up prompt sends the user there.
    menu.SetInt("MenuCode", sdk::values::kMenuCodeCustomers);
    for (const kj::MenuItem& item : kj::MenuItemsFor(kj::ThisBuild())) {
      menu.Append("MenuItem").Set("DisplayText", item.display_text).Set("EventTag", item.event_tag);
    }
    sm.DoSubscriptionRequests(set);
    sm.CloseConnection();
  });
}

void SubscribeUIEvents() {
  const std::string brand = a_GlobalFunctions::BrandName();
  const std::string app_id = a_GlobalFunctions::AppID();
  std::unique_ptr<sdk::KJSessionManager> sm;
  try {
    a_KJFunctions::SdkCall([&] {
      sm = std::make_unique<sdk::KJSessionManager>();
      sm->OpenConnection(app_id, brand);
      sdk::MsgSetRequest set =
          sm->CreateSubscriptionMsgSetRequest(kj::kSubscriptionMajorVersion, 0);
      sdk::Record& ui = set.Append(sdk::RequestKind::kCompanyFileEventSubscriptionAdd).fields();
      kj::SetCallback(ui, app_id);
      ui.SetInt("DeliveryPolicy", 0);
      // The company file closing: the listener ends the program on it.
      ui.Add("CompanyFileEventOperation", std::to_string(sdk::values::kCompanyFileClose));
      sm->DoSubscriptionRequests(set);
      sm->CloseConnection();
    });
  } catch (...) {
    const kj::AppError err = kj::AppErrorFrom(std::current_exception());
    if (sm && sm->connected()) {
      try {
        sm->CloseConnection();
      } catch (...) {
        // The box below tells the user what failed; a second failure adds nothing.
      }
    }
    kj::ProgramMsgBox("Encountered error subscribing: " + err.description(), kj::kOkOnly,
                      brand + " KJ");
  }
}

void UnsubscribeMenu(const std::string& subscriber_id) {
  const std::string brand = a_GlobalFunctions::BrandName();
  // Every step is tried even when one before it failed; a subscriber without an earlier
  // subscription is no error, so nothing is reported.
  std::unique_ptr<sdk::KJSessionManager> sm;
  std::optional<sdk::MsgSetRequest> set;
  try {
    sm = std::make_unique<sdk::KJSessionManager>();
  } catch (...) {
  }
  try {
    if (sm) sm->OpenConnection(subscriber_id, brand);
  } catch (...) {
  }
  try {
    if (sm) set = sm->CreateSubscriptionMsgSetRequest(kj::kSubscriptionMajorVersion, 0);
  } catch (...) {
  }
  try {
    if (set) {
      set->Append(sdk::RequestKind::kSubscriptionDel)
          .fields()
          .Set("SubscriberID", subscriber_id)
          .SetInt("SubscriptionType", sdk::values::kSubscriptionTypeMenu);
    }
  } catch (...) {
  }
  try {
    if (sm && set) sm->DoSubscriptionRequests(*set);
  } catch (...) {
  }
  try {
    if (sm) sm->CloseConnection();
  } catch (...) {
  }
}

}  // namespace MainMod
