// Form layouts as data: a table gives the same design as the statements it replaces (design
// values, no events, restored at unload), and a faulty table is refused naming its row.
#include "platform/ui/layout.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "platform/ui/snapshot.h"
#include "platform/ui/ui.h"

namespace platform::ui {
namespace {

// One control of each kind the tables use, in frames and on tab pages.
class SampleControls : public Form {
 public:
  explicit SampleControls(Runtime& rt) : Form(rt, "Sample") {}

  TabControl Tabs{this, "Tabs"};
  Frame Box{this, "Box"};
  Label Caption{this, "Caption"};
  TextBox Secret{this, "Secret"};
  TextBox Notes{this, "Notes"};
  CheckBox Flag{this, "Flag"};
  ControlArray<OptionButton> Pick{this, "Pick", {0, 1}};
  ComboBox List{this, "List"};
  CommandButton OK{this, "OK"};
  CommandButton Cancel{this, "Cancel"};
  Image Logo{this, "Logo"};
  Line Rule{this, "Rule"};
};

class Sample : public SampleControls {
 public:
  static inline std::span<const LayoutRow> rows;

  explicit Sample(Runtime& rt) : SampleControls(rt) {
    for (Control* c : Controls()) {
      if (auto* box = dynamic_cast<TextBox*>(c)) box->OnChange = [this] { ++events; };
    }
    Pick.ForEach([this](int, OptionButton& b) { b.OnClick = [this] { ++events; }; });
    Flag.OnClick = [this] { ++events; };
    List.OnClick = [this] { ++events; };
    List.OnChange = [this] { ++events; };
    ApplyLayout(*this, rows);
  }

  int events = 0;
};

// The same design written as statements, to compare snapshots with.
class SampleByCode : public SampleControls {
 public:
  explicit SampleByCode(Runtime& rt) : SampleControls(rt) {
    Tabs.SetTabs(2);
    Tabs.SetTabCaption(0, "First");
    Tabs.SetTabCaption(1, "Second");
    Box.SetContainer(Tabs, 1);
    Box.SetCaption("Card");
    Box.Move(120, 360, 4000, 2000);
    Caption.SetContainer(Box);
    Caption.SetCaption("Number");
    Caption.SetFont(Font{"Arial", 8.25, true});
    Caption.SetForeColor(vbRed);
    Caption.SetBorderStyle(1);
    Secret.SetContainer(Box);
    Secret.Move(1800, 360, 2175, 285);
    Secret.SetPasswordChar("*");
    Secret.SetMaxLength(19);
    Secret.SetSensitive(true);
    Secret.SetToolTipText("Card number");
    Notes.SetText("design text");
    Notes.SetMultiLine(true);
    Notes.SetScrollBars(2);
    Notes.SetLocked(true);
    Notes.SetBackColor(vbWhite);
    Flag.SetCaption("Keep");
    Flag.SetValue(vbChecked);
    Flag.SetVisible(false);
    Pick[0].SetContainer(Tabs, 0);
    Pick[0].SetCaption("Card");
    Pick[1].SetContainer(Tabs, 0);
    Pick[1].SetCaption("Check");
    Pick[1].SetValue(true);
    List.SetSorted(true);
    for (const char* item : {"b", "a", "c"}) List.AddItem(item);
    List.SetText("b");
    List.SetEnabled(false);
    OK.SetCaption("OK");
    OK.SetDefault(true);
    Cancel.SetCaption("Cancel");
    Cancel.SetCancel(true);
    Logo.SetPicture("logo_plain");
    Logo.Move(0, 0, 3945, 1395);
    Rule.SetEnds(0, 1920, 13575, 1920);
  }
};

const Font kBold{"Arial", 8.25, true};
constexpr std::string_view kTabs[] = {"First", "Second"};
constexpr std::string_view kEntries[] = {"b", "a", "c"};

// clang-format off
const LayoutRow kSampleRows[] = {
    {.control = "Tabs", .kind = ControlKind::kTabControl, .items = kTabs},
    {.control = "Box", .kind = ControlKind::kFrame, .caption = "Card",
     .at = Bounds{120, 360, 4000, 2000}, .container = "Tabs", .tab = 1},
    {.control = "Caption", .kind = ControlKind::kLabel, .caption = "Number", .container = "Box",
     .font = &kBold, .fore_color = vbRed, .border_style = 1},
    {.control = "Secret", .kind = ControlKind::kTextBox, .at = Bounds{1800, 360, 2175, 285},
     .container = "Box", .state = kMasked | kSensitive, .max_length = 19,
     .tooltip = "Card number"},
    {.control = "Notes", .kind = ControlKind::kTextBox, .caption = "design text",
     .state = kMultiLine | kVerticalScroll | kLocked, .back_color = vbWhite},
    {.control = "Flag", .kind = ControlKind::kCheckBox, .caption = "Keep",
     .state = kChosen | kHidden},
    {.control = "Pick", .index = 0, .kind = ControlKind::kOptionButton, .caption = "Card",
     .container = "Tabs", .tab = 0},
    {.control = "Pick", .index = 1, .kind = ControlKind::kOptionButton, .caption = "Check",
     .container = "Tabs", .tab = 0, .state = kChosen},
    {.control = "List", .kind = ControlKind::kComboBox, .caption = "b",
     .state = kSorted | kDisabled, .items = kEntries},
    {.control = "OK", .kind = ControlKind::kCommandButton, .caption = "OK", .state = kDefault},
    {.control = "Cancel", .kind = ControlKind::kCommandButton, .caption = "Cancel",
     .state = kCancel},
    {.control = "Logo", .kind = ControlKind::kImage, .at = Bounds{0, 0, 3945, 1395},
     .picture = "logo_plain"},
    {.control = "Rule", .kind = ControlKind::kLine, .at = Bounds{0, 1920, 13575, 1920}},
};
// clang-format on

class LayoutTest : public ::testing::Test {
 protected:
  ScriptedHost host_;
  Runtime rt_{host_};
};

TEST_F(LayoutTest, TableGivesTheDesignTheStatementsGive) {
  Sample::rows = kSampleRows;
  Sample& form = rt_.Get<Sample>();
  const std::string by_table = form.Snapshot().ToText();
  EXPECT_EQ(by_table, rt_.Get<SampleByCode>().Snapshot().ToText());
  // Spot checks, so that two equally wrong forms cannot pass.
  EXPECT_EQ(form.Secret.PasswordChar(), "*");
  EXPECT_TRUE(form.Secret.Sensitive());
  EXPECT_FALSE(form.Notes.Sensitive());
  EXPECT_EQ(form.List.Entries(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(form.List.ListIndex(), 1);
  EXPECT_FALSE(form.Pick[0].Value());
  EXPECT_TRUE(form.Pick[1].Value());
  EXPECT_EQ(form.Box.Container(), &form.Tabs);
  EXPECT_EQ(form.Box.ContainerTab(), 1);
  EXPECT_EQ(form.Rule.X2(), 13575);
  EXPECT_EQ(form.DefaultButton(), &form.OK);
  EXPECT_EQ(form.CancelButton(), &form.Cancel);
}

TEST_F(LayoutTest, TableValuesAreDesignValues) {
  Sample::rows = kSampleRows;
  Sample& form = rt_.Get<Sample>();
  EXPECT_EQ(form.events, 0);  // text, value and list index set from the table raise nothing
  form.Show();
  form.Notes.SetText("typed");
  form.Flag.SetValue(vbUnchecked);
  form.Secret.Move(0, 0, 10, 10);
  ASSERT_TRUE(form.Unload());
  EXPECT_EQ(form.Notes.Text(), "design text");
  EXPECT_EQ(form.Flag.Value(), vbChecked);
  EXPECT_EQ(form.Secret.Left(), 1800);
  EXPECT_EQ(form.Secret.Width(), 2175);
}

TEST_F(LayoutTest, FaultyRowIsRefusedNamingIt) {
  const struct {
    LayoutRow row;
    const char* message;
  } cases[] = {
      {{.control = "Missing", .kind = ControlKind::kLabel}, "row Missing names no control"},
      {{.control = "Pick", .index = 5, .kind = ControlKind::kOptionButton},
       "row Pick(5) names no control"},
      {{.control = "Secret", .kind = ControlKind::kLabel},
       "row Secret is a Label row, the form has a TextBox"},
      {{.control = "Caption", .kind = ControlKind::kLabel, .state = kLocked},
       "row Caption sets Locked, which a Label has not"},
      {{.control = "Caption", .kind = ControlKind::kLabel, .max_length = 4},
       "sets MaxLength, which a Label has not"},
      {{.control = "OK", .kind = ControlKind::kCommandButton, .state = kSorted}, "sets Sorted"},
      {{.control = "Flag", .kind = ControlKind::kCheckBox, .picture = "x"}, "sets a picture"},
      {{.control = "Logo", .kind = ControlKind::kImage, .caption = "x"}, "sets a caption"},
      {{.control = "List", .kind = ControlKind::kComboBox, .state = kDefault}, "sets Default"},
      {{.control = "Flag", .kind = ControlKind::kCheckBox, .container = "Nowhere"},
       "names no container"},
      {{.control = "Flag", .kind = ControlKind::kCheckBox, .container = "Caption"},
       "names a container that holds no controls"},
      {{.control = "Flag", .kind = ControlKind::kCheckBox, .container = "Tabs"},
       "needs a tab page exactly when its container is a tab control"},
      {{.control = "Flag", .kind = ControlKind::kCheckBox, .container = "Box", .tab = 0},
       "needs a tab page exactly when its container is a tab control"},
      {{.control = "Flag", .kind = ControlKind::kCheckBox, .tab = 1},
       "names a tab page without a container"},
  };
  for (const auto& c : cases) {
    ScriptedHost host;
    Runtime rt{host};
    Sample::rows = std::span<const LayoutRow>(&c.row, 1);
    try {
      rt.Get<Sample>();
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const UiError& e) {
      EXPECT_EQ(e.number(), 5);
      EXPECT_NE(std::string(e.what()).find("Layout of Sample: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}


// A form whose controls are declared in two classes takes its design and Tab order from its
// layout rows once it asks to; controls no row names follow in the order they were made.
class SharedControls : public Form {
 public:
  TextBox Shared1{this, "Shared1"};
  TextBox Shared2{this, "Shared2"};

 protected:
  using Form::Form;
};

class OwnControls : public SharedControls {
 public:
  explicit OwnControls(Runtime& rt) : SharedControls(rt, "OwnControls") {
    static const LayoutRow rows[] = {
        {.control = "Own1", .kind = ControlKind::kTextBox},
        {.control = "Shared2", .kind = ControlKind::kTextBox},
        {.control = "Own2", .kind = ControlKind::kTextBox},
    };
    ApplyLayout(*this, rows);
    TakeLayoutOrder();
  }
  TextBox Own1{this, "Own1"};
  TextBox Own2{this, "Own2"};
  TextBox Unlaid{this, "Unlaid"};
};

TEST_F(LayoutTest, LayoutRowsGiveTheDesignAndTabOrder) {
  OwnControls& form = rt_.Get<OwnControls>();
  std::vector<std::string> names;
  for (const Control* c : form.Controls()) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Own1", "Shared2", "Own2", "Shared1", "Unlaid"}));
  EXPECT_EQ(form.Own1.TabIndex(), 0);
  EXPECT_EQ(form.Shared2.TabIndex(), 1);
  EXPECT_EQ(form.Own2.TabIndex(), 2);
  EXPECT_EQ(form.Shared1.TabIndex(), 3);
  EXPECT_EQ(form.Unlaid.TabIndex(), 4);
  form.Show(vbModeless);
  form.Own1.SetFocus();
  form.PressTab();
  EXPECT_EQ(form.ActiveControl(), &form.Shared2);
}

// The layout check on a window's state as plain data: what a person would see sitting on another
// control is named; captions sharing room, touching edges, hidden controls and other tab pages
// are not.
TEST(OverlappingControlsTest, NamesShownControlsThatSitOnEachOther) {
  auto control = [](std::string name, std::string type, std::string container, int left,
                    int top, int width, int height, bool visible = true) {
    ControlSnapshot c;
    c.name = std::move(name);
    c.type = std::move(type);
    c.container = std::move(container);
    c.properties.Add("Left", left);
    c.properties.Add("Top", top);
    c.properties.Add("Width", width);
    c.properties.Add("Height", height);
    c.properties.Add("Visible", visible);
    return c;
  };
  FormSnapshot form;
  form.controls = {
      control("Billing", "Frame", "", 6480, 2040, 6975, 2655),
      control("Inside", "TextBox", "Billing", 120, 360, 2055, 285),
      control("Track", "TextBox", "", 1800, 3720, 6135, 285),           // into the frame
      control("TrackLabel", "Label", "", 240, 3720, 1575, 255),         // 15 twips under Track
      control("Dollar", "Label", "", 1620, 3720, 135, 255),             // caption over caption
      control("Hidden", "TextBox", "", 240, 3720, 6135, 285, false),
      control("Tabs", "TabControl", "", 240, 5000, 5000, 3000),
      control("PageOne", "TextBox", "Tabs tab 0", 240, 480, 2775, 285),
      control("PageTwo", "TextBox", "Tabs tab 1", 240, 480, 2775, 285),
      control("HiddenFrame", "Frame", "", 0, 9000, 3000, 1000, false),
      control("InHidden", "TextBox", "HiddenFrame", 0, 0, 3000, 1000),
      control("AlsoInHidden", "TextBox", "HiddenFrame", 0, 0, 3000, 1000),
      control("Button", "CommandButton", "", 1800, 3900, 1215, 375),    // under Track by 105
  };
  EXPECT_EQ(OverlappingControls(form),
            (std::vector<std::string>{"Billing / Track", "Track / Button"}));
}

}  // namespace
}  // namespace platform::ui
