#include "app/listener/registration.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/forms/program_runtime.h"
#include "app/testing/shell_fixture.h"
#include "platform/sdk/request_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "sim/tessaro/company.h"

namespace {

using kj::BuildProfile;
using kj::MenuItem;

std::vector<std::string> Tags(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.event_tag);
  return out;
}

TEST(MenuItems, ThisBuildOffersTenItemsInTableOrder) {
  const std::vector<MenuItem> expected = {
      {"Process Payment", "ProcessPayment"},
      {"Swipe Payment", "SwipePayment"},
      {"Run Batch", "RunBatch"},
      {"View Batch Reports", "ViewReport"},
      {"Add/Update Velt Records", "UpdateVault"},
      {"Plenar Rido", "GatewaySync"},
      {"Setup", "SetupGateway"},
      {std::string(34, '-'), "-"},
      {"Pay Bills by ACH", "PayVendors"},
      {"Pay Bills in Batch", "BatchVendors"},
  };
  EXPECT_EQ(kj::MenuItemsFor(kj::ThisBuild()), expected);
}

// Each case changes one thing of this build's profile (Plenar, QVZ, 7.1.2.0, no customer build).
TEST(MenuItems, ConditionsByBrandKindVersionAndCustomerBuild) {
  struct Case {
    const char* what;
    BuildProfile build;
    std::vector<std::string> tags;
  } cases[] = {
      {"Vantor: sync item, no vendor items",
       {"Vantor", kj::GatewayKind::kQvz, "7.1.2.0", ""},
       {"ProcessPayment", "SwipePayment", "RunBatch", "ViewReport", "UpdateVault", "GatewaySync",
        "SetupGateway"}},
      {"restricted version: no swipe or sync",
       {"Plenar", kj::GatewayKind::kQvz, "7.1.2.1", ""},
       {"ProcessPayment", "RunBatch", "ViewReport", "UpdateVault", "SetupGateway", "-",
        "PayVendors", "BatchVendors"}},
      {"kind OL: vault, sync, scan check, vendors",
       {"Acme", kj::GatewayKind::kOl, "7.1.2.0", ""},
       {"ProcessPayment", "SwipePayment", "RunBatch", "ViewReport", "UpdateVault", "GatewaySync",
        "ScanCheck", "SetupGateway", "-", "PayVendors", "BatchVendors"}},
      {"kind OL restricted: no swipe, sync or scan check",
       {"Acme", kj::GatewayKind::kOl, "2.1", ""},
       {"ProcessPayment", "RunBatch", "ViewReport", "UpdateVault", "SetupGateway", "-",
        "PayVendors", "BatchVendors"}},
      {"kind CD: tokens, no sync, no vendors",
       {"Cindral", kj::GatewayKind::kCd, "7.1.2.0", ""},
       {"ProcessPayment", "SwipePayment", "RunBatch", "ViewReport", "UpdateVault", "SetupGateway"}},
      {"Harnow customer build",
       {"Plenar", kj::GatewayKind::kQvz, "7.1.2.0", "Harnow"},
       {"ProcessPayment", "SwipePayment", "RunBatch", "ViewReport", "UpdateVault", "GatewaySync",
        "SetupGateway", "-", "PayVendors", "BatchVendors", "--", "RunHarnow"}},
      {"Quorrel customer build",
       {"Plenar", kj::GatewayKind::kQvz, "7.1.2.0", "Quorrel"},
       {"ProcessPayment", "SwipePayment", "RunBatch", "ViewReport", "UpdateVault", "GatewaySync",
        "SetupGateway", "-", "PayVendors", "BatchVendors", "---", "QuorrelParcor"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tags(kj::MenuItemsFor(c.build)), c.tags) << c.what;
}

TEST(MenuItems, DisplayTextsThatDependOnTheBuild) {
  const auto vantor = kj::MenuItemsFor({"Vantor", kj::GatewayKind::kQvz, "7.1.2.0", ""});
  EXPECT_EQ(vantor[5].display_text, "Vantor Sync");
  // The brand's own sync name comes with the kind that offers it: under kind OL it is "Rido".
  EXPECT_EQ(kj::MenuItemsFor({"Vantor", kj::GatewayKind::kOl, "7.1.2.0", ""})[5].display_text,
            "Vantor Rido");
  const auto ol = kj::MenuItemsFor({"Acme", kj::GatewayKind::kOl, "7.1.2.0", ""});
  EXPECT_EQ(ol[4].display_text, "Add/Update Vault Records");
  EXPECT_EQ(ol[5].display_text, "Acme Rido");
  EXPECT_EQ(kj::MenuItemsFor({"Cindral", kj::GatewayKind::kCd, "7.1.2.0", ""})[4].display_text,
            "Add/Update Tokens");
  const auto harnow = kj::MenuItemsFor({"Plenar", kj::GatewayKind::kQvz, "7.1.2.0", "Harnow"});
  EXPECT_EQ(harnow[10].display_text, std::string(35, '-'));
  EXPECT_EQ(harnow[11].display_text, "Harnow: Create Sales Orders");
  EXPECT_EQ(
      kj::MenuItemsFor({"Plenar", kj::GatewayKind::kQvz, "7.1.2.0", "Quorrel"})[11].display_text,
      "Quorrel - Process Parcor Invoices");
}

class RegistrationTest : public kj::testing::ShellFixture {
 protected:
  RegistrationTest() { company_->ClearJournal(); }

  std::vector<std::string> JournalRequests() const {
    std::vector<std::string> out;
    for (const auto& line : company_->journal()) out.push_back(line.request);
    return out;
  }

  MainMod::StartOutcome RunSetup(const std::string& edition = "Standard") {
    return MainMod::MainWith("/action=setup", kj::RegistrationStartServices(),
                             MainMod::StartConstants{false, edition, a_GlobalFunctions::AppID()});
  }

  std::shared_ptr<sim::tessaro::Company> company_ = sim::tessaro::Company::Open(":memory:");
  std::unique_ptr<platform::sdk::ScopedProcessorFactory> sdk_ =
      std::make_unique<platform::sdk::ScopedProcessorFactory>(company_->Factory());
  platform::ui::ScriptedHost host_;
  platform::ui::Runtime runtime_{host_};
  kj::ScopedProgramUi program_ui_{runtime_};
};

TEST_F(RegistrationTest, SetupDeletesThenSubscribesTheFileEventThenTheMenu) {
  const auto outcome = RunSetup();
  EXPECT_FALSE(outcome.stay_resident);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(JournalRequests(),
            (std::vector<std::string>{"SubscriptionDel", "CompanyFileEventSubscriptionAdd",
                                      "MenuEventSubscriptionAdd"}));
  const auto subs = company_->subscriptions();
  ASSERT_EQ(subs.size(), 2u);
  for (const auto& s : subs) {
    EXPECT_EQ(s.subscriber_id, a_GlobalFunctions::AppID());
    EXPECT_EQ(s.callback_prog_id, "KJ_ZiraviRirov.KJMenuListener");
    EXPECT_EQ(s.callback_app_name, "Plenar");
  }
  EXPECT_EQ(subs[0].company_file_operations, std::vector<int>{0});
  EXPECT_EQ(subs[1].menu_tags, Tags(kj::MenuItemsFor(kj::ThisBuild())));
  // The menu goes under the Customers menu, with the version 6.0 subscription set.
  const std::string menu_xml = company_->journal()[2].request_xml;
  EXPECT_NE(menu_xml.find("<MenuCode>2</MenuCode>"), std::string::npos) << menu_xml;
  EXPECT_NE(menu_xml.find("<DisplayText>Plenar Rido</DisplayText>"), std::string::npos);
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(RegistrationTest, SecondSetupSendsTheSameThreeRequestsDeletionFirst) {
  RunSetup();
  company_->ClearJournal();
  RunSetup();
  EXPECT_EQ(JournalRequests(),
            (std::vector<std::string>{"SubscriptionDel", "CompanyFileEventSubscriptionAdd",
                                      "MenuEventSubscriptionAdd"}));
  // The menu is subscribed once, freshly; the reply refusing the file event again is not read.
  int menus = 0;
  for (const auto& s : company_->subscriptions()) menus += s.type == 2;
  EXPECT_EQ(menus, 1);
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(RegistrationTest, PosEditionSubscribesNoMenuItems) {
  RunSetup("POS");
  EXPECT_EQ(JournalRequests(),
            (std::vector<std::string>{"SubscriptionDel", "CompanyFileEventSubscriptionAdd"}));
}

TEST_F(RegistrationTest, FileEventFailureIsShownAndTheMenuStillSubscribed) {
  company_->ClearJournal();
  // The deletion finds nothing (refused, unread); the file-event execution then breaks.
  MainMod::UnsubscribeMenu(a_GlobalFunctions::AppID());
  company_->RaiseNext(1, "subscriptions are closed");
  MainMod::SubscribeUIEvents();
  MainMod::SubscribeMenuItems();
  const auto boxes = host_.Shown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("Encountered error subscribing: ", 0), 0u) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("subscriptions are closed"), std::string::npos);
  EXPECT_EQ(boxes[0].title, std::optional<std::string>("Plenar KJ"));
  ASSERT_EQ(company_->subscriptions().size(), 1u);
  EXPECT_EQ(company_->subscriptions()[0].type, 2);
}

TEST_F(RegistrationTest, WithoutTheSdkDeletionIsQuietFileEventShownMenuFails) {
  sdk_.reset();
  EXPECT_NO_THROW(MainMod::UnsubscribeMenu(a_GlobalFunctions::AppID()));
  EXPECT_TRUE(host_.Shown().empty());
  MainMod::SubscribeUIEvents();
  ASSERT_EQ(host_.MessageBoxTexts().size(), 1u);
  EXPECT_THROW(MainMod::SubscribeMenuItems(), kj::AppError);
  // Through the start procedure the menu failure reaches its caller, which stops the program.
  EXPECT_THROW(RunSetup(), kj::AppError);
}

}  // namespace
