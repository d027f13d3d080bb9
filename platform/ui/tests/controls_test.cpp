// Controls under code and under a user's hands: editing rules of text boxes, check boxes and
// option groups, list entries and selection, and snapshots that keep secrets out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace platform::ui {
namespace {

// Checked while compiling, so a UiError that fails this condition stops the build before any test
// runs.
static_assert(kj::base::kReportsThroughBase<UiError>);

// One form with a control of each kind under test. The handlers turn events into data: Box counts
// its changes, while the others append to one shared log, so a test can check the order of events
// across controls as well as their number. The constructor body runs after all members are built,
// so the handlers can refer to controls, counter and log that are declared below it.
class Panel : public Form {
 public:
  explicit Panel(Runtime& rt) : Form(rt, "Panel") {
    Box.OnChange = [this] { ++changes; };
    Combo.OnChange = [this] { log.push_back("Combo.Change"); };
    // The entry holds the text as the handler sees it, so the log also proves that the text was
    // already updated when Click was raised.
    Combo.OnClick = [this] { log.push_back("Combo.Click:" + Combo.Text()); };
    List.OnClick = [this] { log.push_back("List.Click:" + List.Text()); };
    Check.OnClick = [this] { log.push_back("Check.Click:" + std::to_string(Check.Value())); };
    // Left and Right share the frame as their container, while Alone gets none here. That makes
    // two option groups on one form.
    Left.SetContainer(Group);
    Right.SetContainer(Group);
    Left.OnClick = [this] { log.push_back("Left"); };
    Right.OnClick = [this] { log.push_back("Right"); };
    Alone.OnClick = [this] { log.push_back("Alone"); };
  }
  TextBox Box{this, "Box"};
  ComboBox Combo{this, "Combo"};
  ListBox List{this, "List"};
  CheckBox Check{this, "Check"};
  Frame Group{this, "Group"};
  OptionButton Left{this, "Left"};
  OptionButton Right{this, "Right"};
  OptionButton Alone{this, "Alone"};
  TextBox Secret{this, "Secret"};

  int changes = 0;
  std::vector<std::string> log;
};

class ControlsTest : public ::testing::Test {
 protected:
  // User actions such as TypeKey and Click throw on a form that is not shown, so each test starts
  // with the panel visible.
  void SetUp() override { p.Show(); }
  ScriptedHost host;
  Runtime rt{host, RuntimeOptions{.scripted_user = true}};
  // Declared after host and rt because members are initialized in order of declaration: the
  // runtime needs the host, and the panel comes from the runtime.
  Panel& p = rt.Get<Panel>();
};

// Text put in front reads as SetText(head & Text) would have set it, whichever way the text is
// read or edited next: the caret at 0, Change raised once per part, the newest part first.
TEST_F(ControlsTest, TextPutInFrontReadsAsTheWholeText) {
  p.Box.SetMaxLength(0);
  p.Box.SetText("A\r\n");
  p.Box.SetSelStart(2);
  // Taken after SetText so that its own Change is not counted. Of the three calls that follow, the
  // empty one raises nothing, which leaves two.
  const int before = p.changes;
  p.Box.PrependText("B\r\n");
  p.Box.PrependText("");
  p.Box.PrependText("C\r\n");
  EXPECT_EQ(p.changes, before + 2);
  EXPECT_EQ(p.Box.SelStart(), 0);
  EXPECT_EQ(p.Box.FirstLine(), "C");
  EXPECT_EQ(p.Box.Text(), "C\r\nB\r\nA\r\n");
  p.Box.PrependText("D");
  EXPECT_EQ(p.Box.FirstLine(), "DC");  // a part without a line end joins the next
  p.Box.PrependText("E\r\n");
  // A line end counts as two positions, so "E\r\n" fills 0 to 2 and "DC" starts at 3.
  p.Box.SetSelStart(3);
  p.Box.SetSelLength(2);
  EXPECT_EQ(p.Box.SelText(), "DC");
  // Putting text in front also drops the selection of "DC". If it stayed, the key typed next would
  // replace those letters instead of landing at the front.
  p.Box.PrependText(">");
  p.Box.TypeKey('x');  // the caret is at 0 again
  EXPECT_EQ(p.Box.Text(), "x>E\r\nDC\r\nB\r\nA\r\n");
  p.Box.PrependText("F");
  // The new text equals the newest part but not the whole text, which is "Fx>E" and more.
  // Comparing with the front part alone would wrongly find nothing to change.
  p.Box.SetText("F");  // replaces the parts too
  EXPECT_EQ(p.Box.Text(), "F");
}

TEST_F(ControlsTest, TextBoxEditsAtTheSelection) {
  struct Case {
    const char* what;
    std::string text;
    int sel_start, sel_length;
    int key;
    // 0 means no limit: the first row grows from four characters to five under it.
    int max_length;
    bool multi_line;
    std::string want_text;
    // Counted in characters, with a line end as two: Enter at 1 in "ab" leaves the caret at 3.
    int want_caret;
  };
  const Case cases[] = {
      {"insert in the middle", "abcd", 2, 0, 'X', 0, false, "abXcd", 3},
      {"replace the selection", "abcd", 1, 2, 'X', 0, false, "aXd", 2},
      {"backspace before the caret", "abcd", 2, 0, vbKeyBack, 0, false, "acd", 1},
      {"backspace deletes the selection", "abcd", 0, 4, vbKeyBack, 0, false, "", 0},
      {"backspace at the start", "abcd", 0, 0, vbKeyBack, 0, false, "abcd", 0},
      {"full box refuses a character", "abcd", 4, 0, 'e', 4, false, "abcd", 4},
      {"full box accepts a replacement", "abcd", 0, 1, 'z', 4, false, "zbcd", 1},
      {"enter in a single-line box", "ab", 2, 0, vbKeyReturn, 0, false, "ab", 2},
      {"enter in a multi-line box", "ab", 1, 0, vbKeyReturn, 0, true, "a\r\nb", 3},
      {"control characters edit nothing", "ab", 1, 0, 1, 0, false, "ab", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.Box.SetMaxLength(0);
    p.Box.SetText(c.text);
    p.Box.SetMaxLength(c.max_length);
    p.Box.SetMultiLine(c.multi_line);
    // The start goes first because the length is clamped to the text that follows the start.
    p.Box.SetSelStart(c.sel_start);
    p.Box.SetSelLength(c.sel_length);
    // The setup above may raise Change itself, so counting starts just before the key.
    const int before = p.changes;
    p.Box.TypeKey(c.key);
    EXPECT_EQ(p.Box.Text(), c.want_text);
    EXPECT_EQ(p.Box.SelStart(), c.want_caret);
    // A key that leaves the text as it was must not raise Change, whether it was refused or had
    // nothing to delete.
    EXPECT_EQ(p.changes - before, c.want_text == c.text ? 0 : 1);
  }
}

TEST_F(ControlsTest, KeysWithoutCharactersMoveTheCaretOrDelete) {
  struct Case {
    const char* what;
    int sel_start, sel_length;
    int key;
    std::string want_text;
    int want_caret;
  };
  const Case cases[] = {
      {"left", 2, 0, vbKeyLeft, "abcd", 1},
      {"left at the start", 0, 0, vbKeyLeft, "abcd", 0},
      {"left collapses a selection to its start", 1, 2, vbKeyLeft, "abcd", 1},
      {"right collapses a selection to its end", 1, 2, vbKeyRight, "abcd", 3},
      {"right at the end", 4, 0, vbKeyRight, "abcd", 4},
      {"home", 3, 0, vbKeyHome, "abcd", 0},
      {"end", 1, 0, vbKeyEnd, "abcd", 4},
      {"delete after the caret", 1, 0, vbKeyDelete, "acd", 1},
      {"delete the selection", 1, 2, vbKeyDelete, "ad", 1},
      {"delete at the end", 4, 0, vbKeyDelete, "abcd", 4},
      {"a function key", 2, 0, vbKeyF1, "abcd", 2},
  };
  std::vector<int> down;
  p.Box.OnKeyDown = [&](int& key, int) { down.push_back(key); };
  p.Box.OnKeyPress = [](int&) { ADD_FAILURE() << "keys without characters never reach KeyPress"; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.Box.SetText("abcd");
    p.Box.SetSelStart(c.sel_start);
    p.Box.SetSelLength(c.sel_length);
    const int before = p.changes;
    p.Box.PressKey(c.key);
    EXPECT_EQ(p.Box.Text(), c.want_text);
    EXPECT_EQ(p.Box.SelStart(), c.want_caret);
    EXPECT_EQ(p.Box.SelLength(), 0);
    EXPECT_EQ(p.changes - before, c.want_text == "abcd" ? 0 : 1);
  }
  // KeyDown comes once for each press, even when the key then does nothing, as with F1 or Left at
  // the start.
  EXPECT_EQ(down.size(), std::size(cases));

  // KeyDown may swallow the key; a locked box deletes nothing.
  p.Box.OnKeyDown = [](int& key, int) { key = key == vbKeyDelete ? 0 : key; };
  p.Box.SetText("abcd");
  p.Box.PressKey(vbKeyDelete);
  p.Box.SetLocked(true);
  // With the swallowing handler gone, only the lock can stop the second Delete, so each of the two
  // reasons is tested by itself.
  p.Box.OnKeyDown = nullptr;
  p.Box.PressKey(vbKeyDelete);
  EXPECT_EQ(p.Box.Text(), "abcd");
}

TEST_F(ControlsTest, ArrowKeysMoveAListSelection) {
  for (const char* e : {"one", "two", "three"}) p.Combo.AddItem(e);
  // Nothing is selected at first, so the first Down takes entry 0 and the second takes entry 1.
  // The first Up then returns to entry 0.
  p.Combo.PressKey(vbKeyDown);
  p.Combo.PressKey(vbKeyDown);
  p.Combo.PressKey(vbKeyUp);
  p.Combo.PressKey(vbKeyUp);  // at the top: no change, no Click
  EXPECT_EQ(p.log, (std::vector<std::string>{"Combo.Click:one", "Combo.Click:two",
                                             "Combo.Click:one"}));
  // In an editable combo the caret keys and Delete edit the text.
  p.Combo.SetSelStart(0);
  // The text was "one". Without its first letter it matches no entry, so the index falls to -1.
  p.Combo.PressKey(vbKeyDelete);
  EXPECT_EQ(p.Combo.Text(), "ne");
  EXPECT_EQ(p.Combo.ListIndex(), -1);
  p.Combo.PressKey(vbKeyEnd);
  EXPECT_EQ(p.Combo.SelStart(), 2);

  // The same keys now move the selection instead of the caret: End goes to the last entry, and
  // Left steps back by one as Up does.
  p.Combo.SetStyle(vbComboDropdownList);
  p.Combo.PressKey(vbKeyEnd);
  EXPECT_EQ(p.Combo.Text(), "three");
  p.Combo.PressKey(vbKeyLeft);
  EXPECT_EQ(p.Combo.Text(), "two");

  for (const char* e : {"red", "green"}) p.List.AddItem(e);
  p.List.PressKey(vbKeyDown);
  p.List.PressKey(vbKeyEnd);
  EXPECT_EQ(p.List.Text(), "green");
}

TEST_F(ControlsTest, KeyPressMayChangeOrCancelTheKey) {
  // The key is passed by reference, and the box inserts what the handler leaves in it; 0 inserts
  // nothing. For "ab1c", 'a' (97) becomes 'A' (65) and '1' is dropped, giving "ABC".
  p.Box.OnKeyPress = [](int& key) {
    if (key >= 'a' && key <= 'z') key -= 32;  // upper case
    if (key >= '0' && key <= '9') key = 0;    // no digits
  };
  p.Box.TypeText("ab1c");
  EXPECT_EQ(p.Box.Text(), "ABC");
  p.Box.SetLocked(true);
  p.Box.TypeText("d");
  EXPECT_EQ(p.Box.Text(), "ABC");
}

TEST_F(ControlsTest, TextFromCodeRaisesChangeOnlyWhenItDiffersAndIsNotLimited) {
  p.Box.SetMaxLength(2);
  // MaxLength restricts typing, not code: all 15 characters stay under a limit of 2. The second,
  // equal call raises no Change.
  p.Box.SetText("longer than two");
  p.Box.SetText("longer than two");
  EXPECT_EQ(p.Box.Text(), "longer than two");
  EXPECT_EQ(p.changes, 1);
  EXPECT_EQ(p.Box.SelStart(), 0);
  p.Box.SetSelStart(99);
  EXPECT_EQ(p.Box.SelStart(), 15) << "clamped to the text";
  p.Box.SetSelStart(7);
  // Only eight characters follow position 7, so a length of 99 is cut to 8.
  p.Box.SetSelLength(99);
  EXPECT_EQ(p.Box.SelText(), "than two");
  // Replacing the selection with an empty string deletes it and leaves the first seven characters,
  // the space included.
  p.Box.SetSelText("");
  EXPECT_EQ(p.Box.Text(), "longer ");
}

TEST_F(ControlsTest, CheckBoxClickFromCodeOnlyOnChangeAndFromTheUserAlways) {
  p.Check.SetValue(vbChecked);
  // The value is already checked, so this raises no Click. That is why five calls give four log
  // entries.
  p.Check.SetValue(vbChecked);
  p.Check.SetValue(vbGrayed);
  p.Check.Click();  // grayed -> checked
  p.Check.Click();  // checked -> unchecked
  EXPECT_EQ(p.log, (std::vector<std::string>{"Check.Click:1", "Check.Click:2", "Check.Click:1",
                                             "Check.Click:0"}));
  // The values run from 0 to 2, so 3 is the first one refused.
  EXPECT_THROW(p.Check.SetValue(3), UiError);
}

TEST_F(ControlsTest, OptionButtonsAreGroupedByContainer) {
  p.Left.SetValue(true);
  p.Alone.Click();
  EXPECT_TRUE(p.Left.Value()) << "another container, another group";
  p.Right.Click();
  EXPECT_FALSE(p.Left.Value());
  EXPECT_TRUE(p.Alone.Value());
  p.Right.SetValue(true);  // already chosen: no Click
  // Right's click also cleared Left, yet Left logged nothing for it: only the button that becomes
  // chosen raises Click.
  EXPECT_EQ(p.log, (std::vector<std::string>{"Left", "Alone", "Right"}));
  // Clearing the chosen button from code leaves the whole group without a choice; no other button
  // takes its place.
  p.Right.SetValue(false);
  EXPECT_FALSE(p.Left.Value());
  EXPECT_FALSE(p.Right.Value());
}

TEST_F(ControlsTest, SortedListsOrderWithoutLetterCaseAsText) {
  p.Combo.SetSorted(true);
  // Entries compare as text, so "10" comes before "9" and the empty entry comes first. "Alpha" and
  // "alpha" are equal without letter case and stay in the order they were added.
  for (const char* e : {"beta", "", "9", "10", "Alpha", "alpha", "Zed"}) p.Combo.AddItem(e);
  EXPECT_EQ(p.Combo.Entries(),
            (std::vector<std::string>{"", "10", "9", "Alpha", "alpha", "beta", "Zed"}));
  // NewIndex is the place where the latest entry landed: "Zed" sorts last among seven, so 6.
  EXPECT_EQ(p.Combo.NewIndex(), 6);
  p.Combo.AddItem("at the top", 0);
  EXPECT_EQ(p.Combo.List(0), "at the top") << "an explicit index wins over the order";
  // There are eight entries now, with indexes 0 to 7, so 8 is just past the end.
  EXPECT_THROW(p.Combo.List(8), UiError);
}

TEST_F(ControlsTest, ComboListIndexRaisesClickAndTextRaisesChange) {
  for (const char* e : {"one", "two", "three"}) p.Combo.AddItem(e);
  p.Combo.SetListIndex(1);
  // Unlike a check box, the combo raises Click even when the index stays the same, so the log has
  // "two" twice.
  p.Combo.SetListIndex(1);
  EXPECT_EQ(p.Combo.Text(), "two");
  p.Combo.SetText("THREE");
  EXPECT_EQ(p.Combo.ListIndex(), 2) << "the index follows the text without letter case";
  p.Combo.SetText("not listed");
  EXPECT_EQ(p.Combo.ListIndex(), -1);
  // Clearing the selection empties the text but raises neither Click nor Change, so the log ends
  // with the two SetText calls.
  p.Combo.SetListIndex(-1);
  EXPECT_EQ(p.Combo.Text(), "");
  EXPECT_EQ(p.log, (std::vector<std::string>{"Combo.Click:two", "Combo.Click:two", "Combo.Change",
                                             "Combo.Change"}));
  EXPECT_THROW(p.Combo.SetListIndex(3), UiError);

  // Adding before the selection keeps the same entry selected; removing it clears the choice.
  p.Combo.SetListIndex(1);
  // The new entry pushes "two" from 1 to 2. The index must move along, or the selection would
  // silently pass to "one".
  p.Combo.AddItem("zero", 0);
  EXPECT_EQ(p.Combo.ListIndex(), 2);
  p.Combo.RemoveItem(2);
  EXPECT_EQ(p.Combo.ListIndex(), -1);
  p.Combo.Clear();
  EXPECT_EQ(p.Combo.ListCount(), 0);
  EXPECT_EQ(p.Combo.Text(), "");
}

TEST_F(ControlsTest, ListOnlyComboTakesOnlyEntries) {
  p.Combo.SetStyle(vbComboDropdownList);
  for (const char* e : {"apple", "banana", "avocado"}) p.Combo.AddItem(e);
  // A list-only combo throws on a text that is not among its entries, rather than showing it with
  // an index of -1.
  EXPECT_THROW(p.Combo.SetText("cherry"), UiError);
  p.Combo.TypeKey('a');
  EXPECT_EQ(p.Combo.Text(), "apple");
  // The search begins after the current entry and ignores letter case, so from "apple" it passes
  // "banana" and stops at "avocado". The 'q' below finds nothing, so the selection stays and no
  // Click is raised.
  p.Combo.TypeKey('A');
  EXPECT_EQ(p.Combo.Text(), "avocado") << "the same initial moves on to the next entry";
  p.Combo.TypeKey('q');
  EXPECT_EQ(p.Combo.Text(), "avocado");
  EXPECT_EQ(p.log, (std::vector<std::string>{"Combo.Click:apple", "Combo.Click:avocado"}));
}

TEST_F(ControlsTest, EditableComboTypingEditsTheTextAndFollowsTheIndex) {
  for (const char* e : {"ab", "abc"}) p.Combo.AddItem(e);
  p.Combo.TypeText("ab");
  EXPECT_EQ(p.Combo.Text(), "ab");
  // The index follows a full match, not a beginning: "ab" is entry 0, although "abc" starts the
  // same way.
  EXPECT_EQ(p.Combo.ListIndex(), 0);
  EXPECT_EQ(p.log, (std::vector<std::string>{"Combo.Change", "Combo.Change"}))
      << "typing raises Change, never Click";
  p.Combo.Choose(1);
  EXPECT_EQ(p.Combo.Text(), "abc");
  EXPECT_EQ(p.Combo.SelLength(), 3) << "a chosen entry stands selected";
  EXPECT_THROW(p.Combo.ChooseText("nothing"), UiError);
}

TEST_F(ControlsTest, ListBoxSelection) {
  for (const char* e : {"red", "green", "blue"}) p.List.AddItem(e);
  EXPECT_EQ(p.List.Text(), "");
  p.List.Choose(2);
  // A typed initial selects the matching entry and raises Click, just as Choose and SetListIndex
  // do.
  p.List.TypeKey('g');
  p.List.SetListIndex(0);
  EXPECT_EQ(p.log,
            (std::vector<std::string>{"List.Click:blue", "List.Click:green", "List.Click:red"}));
  p.List.SetItemData(1, 77);
  EXPECT_EQ(p.List.ItemData(1), 77);
}

TEST_F(ControlsTest, SnapshotsMaskPasswordsAndSensitiveTexts) {
  p.Secret.SetPasswordChar("*");
  p.Secret.TypeText("pa55word");
  p.Box.SetSensitive(true);
  p.Box.SetText("021000021");
  p.Combo.SetSensitive(true);
  p.Combo.AddItem("acct 123456789");
  // Masking applies to the snapshot only; Text() still returns the real value to the program.
  const FormSnapshot snap = p.Snapshot();
  EXPECT_EQ(p.Secret.Text(), "pa55word");
  // A password box shows its mask character once per character typed, so eight stars, and keeps no
  // tail.
  EXPECT_EQ(*snap.Find("Secret")->Get("Text"), "********");
  // A sensitive text keeps its last four characters: nine digits become five stars and "0021".
  // Combo entries follow the same rule, so 14 characters become ten stars and "6789".
  EXPECT_EQ(*snap.Find("Box")->Get("Text"), "*****0021");
  EXPECT_EQ(*snap.Find("Combo")->Get("List(0)"), "**********6789");
  // The full text is searched as well, so a secret that slipped out through some other property
  // would also fail the test.
  const std::string text = snap.ToText();
  for (const char* secret : {"pa55word", "021000021", "123456789"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(ControlsTest, ControlArraysByNameAndIndex) {
  class Arrays : public Form {
   public:
    explicit Arrays(Runtime& rt) : Form(rt, "Arrays") {
      Password.ForEach([](int, TextBox& b) { b.SetPasswordChar("*"); });
    }
    // The indexes may have gaps: elements 0 and 2 exist, while 1 does not and is not created on
    // access.
    ControlArray<TextBox> Password{this, "Password", {0, 2}};
  };
  Arrays& a = rt.Get<Arrays>();
  EXPECT_EQ(a.Password[2].Index(), 2);
  EXPECT_EQ(a.Password.Indexes(), (std::vector<int>{0, 2}));
  EXPECT_EQ(a.FindControl("Password", 2), &a.Password[2]);
  EXPECT_EQ(a.Password(0).PasswordChar(), "*");
  try {
    // The access itself must throw. FAIL on the next line catches the case where index 1 quietly
    // yields a control.
    a.Password[1];
    FAIL();
  } catch (const UiError& e) {
    EXPECT_EQ(e.number(), 340);
  }
  EXPECT_NE(a.Snapshot().Find("Password", 0), nullptr);
}

}  // namespace
}  // namespace platform::ui
