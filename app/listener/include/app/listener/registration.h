// Registration with the accounting application: the three subscription requests the set-up
// action sends (delete the earlier menu subscription, subscribe to the company-file event,
// subscribe the menu items), each naming the program's listener "KJ_ZiraviRirov.KJMenuListener"
// as the callback. Each call uses a session manager of its own, a connection and no company
// session; the replies are not examined.
//
// The menu items of a build follow from its brand, gateway kind, version and customer build
// code (MenuItemsFor); the event tags they carry are what the listener dispatches on.
// User-interface thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/shell/gateway_profile.h"
#include "app/shell/main_mod.h"

namespace kj {

inline constexpr char kListenerProgID[] = "KJ_ZiraviRirov.KJMenuListener";
inline constexpr int kSubscriptionMajorVersion = 6;  // with minor 0

// EventTag: the text the application sends back when a menu item is picked.
namespace EventTag {
inline constexpr char kProcessPayment[] = "ProcessPayment";
inline constexpr char kSwipePayment[] = "SwipePayment";
inline constexpr char kRunBatch[] = "RunBatch";
inline constexpr char kViewReport[] = "ViewReport";
inline constexpr char kUpdateVault[] = "UpdateVault";
inline constexpr char kGatewaySync[] = "GatewaySync";
inline constexpr char kScanCheck[] = "ScanCheck";
inline constexpr char kSetupGateway[] = "SetupGateway";
inline constexpr char kPayVendors[] = "PayVendors";
inline constexpr char kBatchVendors[] = "BatchVendors";
inline constexpr char kRunHarnow[] = "RunHarnow";
inline constexpr char kQuorrelParcor[] = "QuorrelParcor";
// The three separator lines; they select nothing.
inline constexpr char kSeparator1[] = "-";
inline constexpr char kSeparator2[] = "--";
inline constexpr char kSeparator3[] = "---";
}  // namespace EventTag

struct MenuItem {
  std::string display_text;
  std::string event_tag;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct BuildProfile {
  std::string brand;
  kj::GatewayKind gateway_kind = kj::GatewayKind::kOl;
  std::string version;
  std::string customer_build;
};
BuildProfile ThisBuild();

// The menu items of a build, in the order they are appended.
std::vector<MenuItem> MenuItemsFor(const BuildProfile& build);

// The set-up action's three calls for the program's start procedure.
MainMod::StartServices RegistrationStartServices();

}  // namespace kj

namespace MainMod {

// Adds the menu subscription. No handler of its own: a failure reaches the start procedure.
void SubscribeMenuItems();
// Adds the company-file event subscription (operation 0). A failure closes the connection and
// shows "Encountered error subscribing: " with its description; the set-up goes on.
void SubscribeUIEvents();
// Deletes the subscriber's earlier menu subscription. Every step is tried; nothing is reported.
void UnsubscribeMenu(const std::string& subscriber_id);

}  // namespace MainMod
