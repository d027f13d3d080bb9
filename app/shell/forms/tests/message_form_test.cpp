#include "app/shell/forms/message_form.h"

#include <gtest/gtest.h>

#include "app/shell/forms/program_runtime.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/debug_trace.h"

namespace {

namespace ui = platform::ui;

class MessageFormTest : public ::testing::Test {
 protected:
  ui::ScriptedHost host_;
  ui::Runtime runtime_{host_};
  kj::ScopedProgramUi program_ui_{runtime_};
};

TEST_F(MessageFormTest, NewestLineOnTopEachFollowedByCrLf) {
  a_GlobalFunctions::ShowSyncMessage("A");
  a_GlobalFunctions::ShowSyncMessage("B");
  a_GlobalFunctions::ShowSyncMessage("C");
  MessageForm& form = runtime_.Get<MessageForm>();
  EXPECT_EQ(form.MessageArea.Text(), "C\r\nB\r\nA\r\n");
  EXPECT_TRUE(form.Visible());
  EXPECT_FALSE(form.IsModal());
  EXPECT_EQ(form.Caption(), "Plenar KJ.");
}

TEST_F(MessageFormTest, ReplacingTheLinesLeavesOnlyTheNewTextShown) {
  a_GlobalFunctions::ShowSyncMessage("A");
  a_GlobalFunctions::ShowSyncMessage("B");
  MessageForm& form = runtime_.Get<MessageForm>();
  form.Hide();
  kj::ProgramReplaceSyncMessages("Summary");
  EXPECT_EQ(form.MessageArea.Text(), "Summary");
  EXPECT_TRUE(form.Visible());
  EXPECT_FALSE(form.IsModal());
}

TEST_F(MessageFormTest, CloseDiscardsTheTextAndTheNextLineStartsAFreshWindow) {
  a_GlobalFunctions::ShowSyncMessage("old 1");
  a_GlobalFunctions::ShowSyncMessage("old 2");
  MessageForm& form = runtime_.Get<MessageForm>();
  form.Close.Click();
  EXPECT_FALSE(form.IsLoaded());
  a_GlobalFunctions::ShowSyncMessage("new");
  EXPECT_EQ(form.MessageArea.Text(), "new\r\n");
  EXPECT_TRUE(form.Visible());
}

TEST_F(MessageFormTest, EachLineRepaintsAtOnce) {
  int repaints = 0;
  runtime_.OnRepaint = [&](const ui::Form& f) {
    if (f.Name() == "MessageForm") ++repaints;
  };
  a_GlobalFunctions::ShowSyncMessage("one");
  a_GlobalFunctions::ShowSyncMessage("two");
  EXPECT_EQ(repaints, 2);
}

TEST_F(MessageFormTest, LayoutOfTheWindow) {
  MessageForm& form = runtime_.Get<MessageForm>();
  EXPECT_EQ(form.Width(), 6120);
  EXPECT_EQ(form.Height(), 4950);
  EXPECT_EQ(form.BackColor(), ui::vbWhite);
  EXPECT_TRUE(form.MessageArea.MultiLine());
  EXPECT_EQ(form.MessageArea.GetFont(), (ui::Font{"Arial", 9, true}));
  EXPECT_EQ(form.Close.Caption(), "Close");
  EXPECT_EQ(form.Close.Left(), 2040);
  EXPECT_EQ(form.MessageArea.Top(), 1560);
}

// Which logo each brand shows, in both windows that carry the brand's logos.
TEST_F(MessageFormTest, BrandLogoOfEveryBrand) {
  const struct {
    const char* brand;
    bool kestrun, vantor, telm, cindral;
  } cases[] = {
      {"Plenar", false, false, true, false},  {"Vantor", false, true, false, false},
      {"Cindral", false, false, false, true}, {"ORVALIS", true, false, false, false},
      {"plenar", true, false, false, false},  {"", true, false, false, false},
  };
  for (const auto& c : cases) {
    MessageForm& m = runtime_.Get<MessageForm>();
    m.Unload();
    m.brand = c.brand;
    m.Load();
    EXPECT_EQ(m.KestrunOrvalisLogo.Visible(), c.kestrun) << c.brand;
    EXPECT_EQ(m.VantorLogo.Visible(), c.vantor) << c.brand;
    EXPECT_EQ(m.TelmLogo.Visible(), c.telm) << c.brand;
    EXPECT_EQ(m.CindralLogo.Visible(), c.cindral) << c.brand;
    EXPECT_FALSE(m.OstrelLogo.Visible());
    EXPECT_FALSE(m.FurtherLogo0.Visible());
    EXPECT_FALSE(m.FurtherLogo1.Visible());
    EXPECT_EQ(m.Caption(), std::string(c.brand) + " KJ.");

    SplashForm& s = runtime_.Get<SplashForm>();
    s.Unload();
    s.brand = c.brand;
    s.Load();
    EXPECT_EQ(s.KestrunOrvalisLogo.Visible(), c.kestrun) << c.brand;
    EXPECT_EQ(s.TelmLogo.Visible(), c.telm) << c.brand;
    EXPECT_EQ(s.Caption(), std::string(c.brand) + " KJ.");
  }
}

TEST(ShowSyncMessageWithoutWindowsTest, GoesToTheDebugTrace) {
  platform::win::ScopedTraceCapture capture;
  a_GlobalFunctions::ShowSyncMessage("no window here");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"ShowSyncMessage: no window here"});
}

}  // namespace
