#include "app/shell/main_mod.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/shell/app_error.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
#include "app/testing/shell_fixture.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"

namespace MainMod {
namespace {

namespace ui = platform::ui;

// Records what the start procedure hands on, in order.
struct FakeServices {
  std::vector<std::string> calls;
  StartServices services() {
    StartServices s;
    s.RunUnattendedBatch = [this](const std::string& c, const std::string& a,
                                  const std::string& p) {
      calls.push_back("batch(" + c + "|" + a + "|" + p + ")");
      return 0;
    };
    s.UnsubscribeMenu = [this](const std::string& id) { calls.push_back("unsubscribe(" + id + ")"); };
    s.SubscribeUIEvents = [this] { calls.push_back("ui events"); };
    s.SubscribeMenuItems = [this] { calls.push_back("menu items"); };
    return s;
  }
};

class MainTest : public kj::testing::ShellFixture {
 protected:
  ui::ScriptedHost host_;
  ui::Runtime runtime_{host_};
  kj::ScopedProgramUi program_ui_{runtime_};
  const StartConstants standard_{false, "Standard", "{APP-ID}"};
};

TEST_F(MainTest, CommandLinesAndWhatTheStartDoes) {
  const struct {
    const char* line;
    StartConstants constants;
    std::vector<std::string> calls;
    bool resident;
  } cases[] = {
      {"/kjfn=AcmeTools /acct=\"Operating Checking\" /pref=cc", standard_,
       {"batch(AcmeTools|Operating Checking|cc)"}, false},
      {"/kjfn=AcmeTools", standard_, {"batch(AcmeTools||)"}, false},
      {"/kjfn=AcmeTools /acct=", standard_, {"batch(AcmeTools||)"}, false},
      {"/kjfn=AcmeTools /acct=\"\"", standard_, {"batch(AcmeTools||)"}, false},
      {"/kjfn=AcmeTools /acct=x", standard_, {"batch(AcmeTools||)"}, false},
      {"/KJFN=AcmeTools", standard_, {"batch(AcmeTools||)"}, false},
      {"/kjfn=Acme/Tools", standard_, {"batch(Acme||)"}, false},
      {"/kjfn=AcmeTools /action=setup", standard_, {"batch(AcmeTools||)"}, false},
      {"/action=setup", standard_,
       {"unsubscribe({APP-ID})", "ui events", "menu items"}, false},
      {"/action=setup", {false, "POS", "{APP-ID}"}, {"unsubscribe({APP-ID})", "ui events"}, false},
      {"/action=Setup", standard_, {}, true},
      {"", standard_, {}, true},
      {"", {true, "Standard", "{APP-ID}"},
       {"unsubscribe({APP-ID})", "ui events", "menu items"}, true},
      {"/kjfn=AcmeTools", {true, "Standard", "{APP-ID}"}, {"batch(AcmeTools||)"}, false},
  };
  for (const auto& c : cases) {
    runtime_.UnloadAll();
    FakeServices fake;
    const StartOutcome out = MainWith(c.line, fake.services(), c.constants);
    EXPECT_EQ(fake.calls, c.calls) << c.line;
    EXPECT_EQ(out.stay_resident, c.resident) << c.line;
    EXPECT_EQ(runtime_.IsLoaded<SplashForm>(), c.resident) << c.line;
  }
}

TEST_F(MainTest, ResidentStartLeavesOnlyAHiddenSplashWindow) {
  FakeServices fake;
  const StartOutcome out = Main("", fake.services());
  EXPECT_TRUE(out.stay_resident);
  SplashForm& splash = runtime_.Get<SplashForm>();
  EXPECT_TRUE(splash.IsLoaded());
  EXPECT_FALSE(splash.Visible());
  EXPECT_EQ(splash.Caption(), "Plenar KJ.");
  EXPECT_EQ(splash.Label1.Caption(), "The Module has loaded.");
  EXPECT_EQ(runtime_.LoadedForms().size(), 1u);
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(MainTest, ThisBuildsBatchEntryReportsItIsNotAvailable) {
  const StartOutcome out = Main("/kjfn=AcmeTools", DefaultStartServices());
  EXPECT_FALSE(out.stay_resident);
  EXPECT_NE(out.exit_code, 0);
  ASSERT_EQ(host_.MessageBoxTexts().size(), 1u);
  EXPECT_NE(host_.MessageBoxTexts()[0].find("not available"), std::string::npos);
  EXPECT_EQ(host_.Shown()[0].title, "Plenar KJ");
}

TEST_F(MainTest, ThisBuildsRegistrationFailsTheStartWithItsNumber) {
  try {
    Main("/action=setup", DefaultStartServices());
    FAIL() << "set-up went through without the accounting application";
  } catch (const kj::AppError& e) {
    EXPECT_EQ(e.number(), 429);
    EXPECT_EQ(StartFailureText(std::current_exception()),
              "Run-time error '429':\r\n\r\n" + e.description());
  }
}

}  // namespace
}  // namespace MainMod
