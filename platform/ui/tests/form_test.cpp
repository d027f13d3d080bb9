// Form lifecycle: load on first touch, unload back to the design, QueryUnload and Unload with
// their modes, modal and modeless showing, and the errors Windows gives for misuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/describe.h"
#include "platform/ui/ui.h"

namespace platform::ui {
namespace {

// A form that records its own lifecycle. The constructor sets the design values that an unload
// restores, and the event handlers append to events in the order they run. The remaining fields
// are switches a test sets to make a handler cancel, throw or unload. They and events are plain
// members: using them does not load the form, and an unload does not reset them, so a test can set
// them beforehand and read the log afterwards.
class Dialog : public Form {
 public:
  explicit Dialog(Runtime& rt) : Form(rt, "Dialog") {
    SetCaption("Design caption");
    Name.SetText("design text");
    OK.SetCaption("OK");
    OK.SetDefault(true);
    OK.OnClick = [this] {
      events.push_back("OK");
      // Hiding ends a modal Show but keeps the form loaded, so the caller can still read the
      // controls. Close below unloads instead, which resets them.
      Hide();
    };
    Close.OnClick = [this] {
      events.push_back("Close");
      Unload();
    };
  }

  TextBox Name{this, "Name"};
  CommandButton OK{this, "OK"};
  CommandButton Close{this, "Close"};

  std::vector<std::string> events;
  // Copied into the handler's cancel argument; any value but 0 keeps the form loaded, except when
  // the runtime unloads everything.
  int cancel_query_unload = 0;
  int cancel_unload = 0;
  bool unload_in_load = false;
  bool throw_in_load = false;

 protected:
  void Form_Load() override {
    // Reading Name here does not start a second load, although touching a control of an unloaded
    // form normally loads it. The logged text shows what the control held at load time.
    events.push_back("Load:" + Name.Text());
    if (throw_in_load) throw std::runtime_error("load failed");
    if (unload_in_load) Unload();
  }
  void Form_Activate() override { events.push_back("Activate"); }
  void Form_QueryUnload(int& cancel, int mode) override {
    events.push_back("QueryUnload:" + std::to_string(mode));
    cancel = cancel_query_unload;
  }
  void Form_Unload(int& cancel) override {
    events.push_back("Unload");
    cancel = cancel_unload;
  }
};

class Other : public Form {
 public:
  explicit Other(Runtime& rt) : Form(rt, "Other") {}
  CommandButton Go{this, "Go"};
};

class FormTest : public ::testing::Test {
 protected:
  ScriptedHost host;
  Runtime rt{host, RuntimeOptions{.scripted_user = true}};
  // Get creates the form but does not load it, so each test decides what causes the first load.
  Dialog& dlg = rt.Get<Dialog>();
};

TEST_F(FormTest, CreatingTheInstanceLoadsNothingAndASnapshotDoesNotLoad) {
  const FormSnapshot snap = dlg.Snapshot();
  EXPECT_EQ(*snap.properties.Find("Loaded"), "False");
  // Find looks in the snapshot, not in the form, so reading the text this way loads nothing.
  EXPECT_EQ(*snap.Find("Name")->Get("Text"), "design text");
  EXPECT_TRUE(dlg.events.empty());
  EXPECT_FALSE(dlg.IsLoaded());
}

TEST_F(FormTest, FormsAreCreatedOnlyThroughTheRuntime) {
  // The error comes while the form is being built, so no half-made instance is left behind.
  EXPECT_THROW(Other direct(rt), UiError);
  EXPECT_EQ(&rt.Get<Other>(), &rt.Get<Other>());
}

TEST_F(FormTest, UnloadRestoresDesignValuesAndKeepsOtherMembers) {
  // This touch loads the form before the new text is applied, so Form_Load still logs "design
  // text".
  dlg.Name.SetText("changed");
  dlg.SetCaption("changed caption");
  dlg.OK.SetDefault(false);
  dlg.Close.SetDefault(true);
  // An unload from code reports mode 1 to QueryUnload; a close by the user reports 0.
  ASSERT_TRUE(dlg.Unload());

  EXPECT_EQ(dlg.events, (std::vector<std::string>{"Load:design text", "QueryUnload:1", "Unload"}));
  EXPECT_FALSE(dlg.IsLoaded());
  // Touching again loads afresh, from the design.
  EXPECT_EQ(dlg.Name.Text(), "design text");
  EXPECT_EQ(dlg.Caption(), "Design caption");
  EXPECT_EQ(dlg.DefaultButton(), &dlg.OK);
  EXPECT_EQ(dlg.events.size(), 4u) << "the events vector is a plain member and survives";
}

TEST_F(FormTest, QueryUnloadOrUnloadCanCancel) {
  dlg.Show();
  dlg.cancel_query_unload = 1;
  // A cancel in QueryUnload ends the attempt there, so Form_Unload is not called and the log gets
  // only "QueryUnload:0".
  EXPECT_FALSE(dlg.UserClose());
  EXPECT_TRUE(dlg.IsLoaded());
  dlg.cancel_query_unload = 0;
  dlg.cancel_unload = 1;
  // This time QueryUnload agrees and Form_Unload refuses, so both are logged and the form stays
  // loaded and visible.
  EXPECT_FALSE(dlg.Unload());
  EXPECT_TRUE(dlg.Visible());
  dlg.cancel_unload = 0;
  EXPECT_TRUE(dlg.UserClose());
  EXPECT_EQ(dlg.events,
            (std::vector<std::string>{"Load:design text", "Activate", "QueryUnload:0",
                                      "QueryUnload:1", "Unload", "QueryUnload:0", "Unload"}));

  // Ending the session unloads whatever the handlers say.
  dlg.Show();
  dlg.cancel_query_unload = 1;
  rt.UnloadAll();
  EXPECT_FALSE(dlg.IsLoaded());
}

TEST_F(FormTest, LoadedFormsInLoadOrder) {
  Other& other = rt.Get<Other>();
  other.Load();
  // The value is dropped on purpose: reading it is what loads the dialog, after the other form.
  dlg.Name.Text();
  EXPECT_EQ(rt.LoadedForms(), (std::vector<Form*>{&other, &dlg}));
  other.Unload();
  EXPECT_EQ(rt.LoadedForms(), (std::vector<Form*>{&dlg}));
  EXPECT_TRUE(rt.IsLoaded<Dialog>());
  EXPECT_FALSE(rt.IsLoaded<Other>());
}

TEST_F(FormTest, AFailedLoadLeavesTheFormUnloaded) {
  dlg.throw_in_load = true;
  // The exception passes through Show to the caller, and the form is taken off the loaded list.
  // The failure does not stick, so the next Show succeeds.
  EXPECT_THROW(dlg.Show(), std::runtime_error);
  EXPECT_TRUE(rt.LoadedForms().empty());
  dlg.throw_in_load = false;
  dlg.Show();
  EXPECT_TRUE(dlg.Visible());

  dlg.Unload();
  dlg.unload_in_load = true;
  try {
    // Form_Load has already unloaded the form by the time Show would display it, so Show raises an
    // error instead of loading it again.
    dlg.Show();
    FAIL() << "a form that unloads itself while loading cannot be shown";
  } catch (const UiError& e) {
    EXPECT_EQ(e.number(), 364);
  }
  EXPECT_FALSE(dlg.IsLoaded());
}

TEST_F(FormTest, ModalShowReturnsWhenTheFormHidesAndBlocksOtherForms) {
  Other& other = rt.Get<Other>();
  other.Show();
  bool other_refused = false;
  // Queued actions run inside the modal Show below, one after another, so they must be queued
  // before it. They refer to local variables, which is fine because Show returns before those go
  // out of scope.
  rt.QueueUserAction([&] {
    try {
      other.Go.Click();
    } catch (const UiError&) {
      other_refused = true;
    }
  });
  rt.QueueUserAction([&] {
    // Position 99 is past the 11 characters of the text, so the caret lands at the end and "!" is
    // appended.
    dlg.Name.ClickAt(99);
    dlg.Name.TypeText("!");
  });
  // Enter clicks the default button OK, whose handler hides the form and so ends the modal Show.
  // Without this last action, Show would run out of input and fail.
  rt.QueueUserAction([&] { dlg.PressEnter(); });

  dlg.Show(vbModal);  // the statement after it runs once OK has hidden the form

  EXPECT_TRUE(other_refused) << "the form under a modal one takes no input";
  EXPECT_EQ(dlg.events.back(), "OK");
  EXPECT_TRUE(dlg.IsLoaded());
  EXPECT_FALSE(dlg.Visible());
  EXPECT_FALSE(dlg.IsModal());
  EXPECT_EQ(dlg.Name.Text(), "design text!");
  EXPECT_EQ(rt.TopModal(), nullptr);
  // This click throws if the block on other forms outlives the modal one.
  other.Go.Click();  // reachable again
}

TEST_F(FormTest, ActiveFormFollowsShowingHidingAndModalForms) {
  Other& other = rt.Get<Other>();
  EXPECT_EQ(rt.ActiveForm(), nullptr);
  dlg.Show();
  other.Show();
  EXPECT_EQ(rt.ActiveForm(), &other);
  dlg.Show();  // brought forward
  EXPECT_EQ(rt.ActiveForm(), &dlg);
  dlg.Hide();
  EXPECT_EQ(rt.ActiveForm(), &other);
  Form* during_modal = nullptr;
  rt.QueueUserAction([&] {
    // The active form is read while the modal Show is still running; afterwards it would be too
    // late.
    during_modal = rt.ActiveForm();
    dlg.OK.Click();
  });
  // With the other form hidden too, nothing is left to become active once the dialog closes, hence
  // the null below.
  other.Hide();
  dlg.Show(vbModal);
  EXPECT_EQ(during_modal, &dlg);
  EXPECT_EQ(rt.ActiveForm(), nullptr);
}

TEST_F(FormTest, ModalShowEndsWhenTheFormUnloads) {
  rt.QueueUserAction([&] { dlg.Close.Click(); });
  dlg.Show(vbModal);
  EXPECT_FALSE(dlg.IsLoaded());
  EXPECT_EQ(rt.PendingUserActions(), 0u);
}

TEST_F(FormTest, ModalShowWithNothingToDoFailsInsteadOfHanging) {
  try {
    // With no action queued, nothing could ever close the form, so Show throws and names the form.
    // The failed call must also leave no modal form behind.
    dlg.Show(vbModal);
    FAIL() << "expected an error";
  } catch (const UiError& e) {
    EXPECT_NE(std::string(e.what()).find("Dialog"), std::string::npos);
  }
  EXPECT_EQ(rt.TopModal(), nullptr);
}

TEST_F(FormTest, ShowingErrorsAsWindowsNumbersThem) {
  dlg.Show();
  try {
    // The form is already on the screen without being modal, and it cannot turn modal until it is
    // hidden.
    dlg.Show(vbModal);
    FAIL();
  } catch (const UiError& e) {
    EXPECT_EQ(e.number(), 400);
  }
  dlg.Hide();
  Other& other = rt.Get<Other>();
  int error = 0;
  rt.QueueUserAction([&] {
    try {
      other.Show();
    } catch (const UiError& e) {
      error = e.number();
    }
    // The refused Show leaves the dialog modal, so OK still has to be clicked to let the outer
    // Show return.
    dlg.OK.Click();
  });
  dlg.Show(vbModal);
  EXPECT_EQ(error, 401);
}

TEST_F(FormTest, UserActionsNeedAShownFormAndAUsableControl) {
  dlg.Load();
  EXPECT_THROW(dlg.OK.Click(), UiError) << "the form is loaded but not shown";
  dlg.Show();
  dlg.OK.SetEnabled(false);
  EXPECT_THROW(dlg.OK.Click(), UiError);
  dlg.OK.SetEnabled(true);
  dlg.OK.SetVisible(false);
  EXPECT_THROW(dlg.OK.Click(), UiError);
  // Enter reports an unusable default button by returning false, where a direct click throws.
  EXPECT_FALSE(dlg.PressEnter()) << "a hidden default button does not answer Enter";
  dlg.SetEnabled(false);
  // Name itself is still enabled; disabling the form is enough to block its controls.
  EXPECT_THROW(dlg.Name.TypeKey('a'), UiError);
}

TEST_F(FormTest, FocusFollowsClicksAndTabOrderAndRaisesItsEvents) {
  std::vector<std::string> focus;
  dlg.Name.OnGotFocus = [&] { focus.push_back("Name+"); };
  dlg.Name.OnLostFocus = [&] { focus.push_back("Name-"); };
  dlg.OK.OnGotFocus = [&] { focus.push_back("OK+"); };
  dlg.Close.OnGotFocus = [&] { focus.push_back("Close+"); };
  dlg.Show();  // the first control in tab order gets the focus
  EXPECT_EQ(dlg.ActiveControl(), &dlg.Name);
  dlg.PressTab();
  dlg.PressTab();
  dlg.PressTab();
  // Show gives Name the focus, and the third Tab wraps from Close back to Name. Only Name has a
  // LostFocus handler, so the other controls log no loss.
  EXPECT_EQ(focus, (std::vector<std::string>{"Name+", "Name-", "OK+", "Close+", "Name+"}));

  // Moving Close to the front renumbers the others; hidden controls are skipped.
  dlg.Close.SetTabIndex(0);
  EXPECT_EQ(dlg.Close.TabIndex(), 0);
  EXPECT_EQ(dlg.Name.TabIndex(), 1);
  EXPECT_EQ(dlg.OK.TabIndex(), 2);
  dlg.OK.SetVisible(false);
  // The order is now Close, Name, OK. From Name, the hidden OK is passed over and the focus wraps
  // to Close; going backwards from Close passes over OK again and reaches Name.
  dlg.PressTab();
  EXPECT_EQ(dlg.ActiveControl(), &dlg.Close);
  dlg.PressTab(/*backwards=*/true);
  EXPECT_EQ(dlg.ActiveControl(), &dlg.Name);
  EXPECT_THROW(dlg.OK.SetFocus(), UiError);
}

TEST_F(FormTest, SnapshotTextIsStableAndNamesEveryControl) {
  dlg.Show();
  dlg.Name.SetText("say \"hi\"\r\n");
  const std::string text = dlg.Snapshot().ToText();
  // Only the first 45 characters of the form's line are compared, so the test does not depend on
  // the properties after them.
  EXPECT_EQ(text.substr(0, text.find('\n')).substr(0, 45),
            "Form Dialog Loaded=True Caption=\"Design capti");
  EXPECT_NE(text.find("  Name TextBox Visible=True Enabled=True Left=0"), std::string::npos);
  // Quotes and line ends are escaped, so a text with several lines stays on its control's single
  // line.
  EXPECT_NE(text.find("Text=\"say \\\"hi\\\"\\r\\n\""), std::string::npos);
  EXPECT_NE(text.find("  OK CommandButton"), std::string::npos);
  EXPECT_NE(text.find("Default=True"), std::string::npos);
  EXPECT_EQ(text, dlg.Snapshot().ToText());
}

}  // namespace
}  // namespace platform::ui

namespace platform::ui {
namespace {

// A window as a log shows it to a person: its caption, what its shown controls say, not what is
// hidden or on another tab page, and a secret as its snapshot holds it.
class Shown : public Form {
 public:
  explicit Shown(Runtime& rt) : Form(rt, "Shown") {
    SetCaption("Pay Bills");
    Heading.SetCaption("Choose a vendor");
    Vendor.AddItem("Paper Supply Co");
    Vendor.AddItem("Freight Lines");
    Vendor.SetText("Paper Supply Co");
    Secret.SetPasswordChar("*");
    Secret.SetText("hunter2");
    Hidden.SetText("not shown");
    Hidden.SetVisible(false);
    Tabs.SetTabs(2);
    // The second argument is the tab page. Page 0 is the one in front, so its label is described
    // while the label on page 1 is left out.
    OnFirst.SetContainer(Tabs, 0);
    OnFirst.SetCaption("First page");
    OnSecond.SetContainer(Tabs, 1);
    OnSecond.SetCaption("Second page");
    Mark.SetCaption("Mark for e-mail");
    Mark.SetValue(vbChecked);
    Bills.SetCols(2);
    // The heading row counts as a row, so the description says 2 rows for one bill.
    Bills.SetRows(2);
    Bills.SetTextMatrix(0, 0, "Bill");
    Bills.SetTextMatrix(0, 1, "Amount");
    Bills.SetTextMatrix(1, 0, "12");
    Bills.SetTextMatrix(1, 1, "60.00");
    Pay.SetCaption("Pay Bills!");
    Close.SetCaption("Close");
  }
  Label Heading{this, "Heading"};
  ComboBox Vendor{this, "Vendor"};
  TextBox Secret{this, "Secret"};
  TextBox Hidden{this, "Hidden"};
  TabControl Tabs{this, "Tabs"};
  Label OnFirst{this, "OnFirst"};
  Label OnSecond{this, "OnSecond"};
  CheckBox Mark{this, "Mark"};
  Grid Bills{this, "Bills"};
  CommandButton Pay{this, "Pay"};
  CommandButton Close{this, "Close"};
};

TEST(DescribeForPerson, SaysWhatTheShownControlsShow) {
  ScriptedHost host;
  Runtime rt{host};
  Shown& f = rt.Get<Shown>();
  f.Show();
  // Labels appear as their bare caption, while the combo and text box follow the control's name.
  // The seven stars stand for the seven characters of the masked text, and the buttons share one
  // closing line.
  EXPECT_EQ(DescribeForPerson(f.Snapshot()),
            "window \"Pay Bills\" (Shown)\n"
            "  Choose a vendor\n"
            "  Vendor: \"Paper Supply Co\" (2 entries)\n"
            "  Secret: \"*******\"\n"
            "  First page\n"
            "  [x] Mark for e-mail\n"
            "  Bills: 2 rows\n"
            "    Bill | Amount\n"
            "    12 | 60.00\n"
            "  buttons: [Pay Bills!] [Close]\n");
}

}  // namespace
}  // namespace platform::ui
