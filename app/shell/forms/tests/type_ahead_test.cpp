// The list type-ahead, driven through a real editable combo box of the forms runtime: keys are
// typed as a person types them, so the KeyPress routing and the list's Click are the runtime's.
#include "app/shell/forms/type_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/host.h"
#include "platform/ui/list_controls.h"
#include "platform/ui/runtime.h"

namespace {

namespace ui = platform::ui;

class ListForm : public ui::Form {
 public:
  explicit ListForm(ui::Runtime& rt) : Form(rt, "ListForm") {
    Names.OnKeyPress = [this](int& key) { kj::AutoCompleteDropDown(Names, key); };
    Names.OnClick = [this] { clicks.push_back(Names.ListIndex()); };
  }
  ui::ComboBox Names{this, "Names"};
  std::vector<int> clicks;
};

class TypeAheadTest : public ::testing::Test {
 protected:
  TypeAheadTest() : rt_(host_) {
    form_.Show();
  }
  void Fill(const std::vector<std::string>& entries, bool sorted = false) {
    form_.Names.SetSorted(sorted);
    form_.Names.Clear();
    for (const auto& e : entries) form_.Names.AddItem(e);
    form_.Names.SetText("");
    form_.clicks.clear();
  }
  // Puts the caret at `start` with `length` characters selected, as a mouse selection would.
  void Select(int start, int length) {
    form_.Names.SetSelStart(start);
    form_.Names.SetSelLength(length);
  }
  std::string Shown() const {
    const auto& n = form_.Names;
    return n.Text() + "|" + std::to_string(n.SelStart()) + "|" + std::to_string(n.SelLength());
  }

  ui::ScriptedHost host_;
  ui::Runtime rt_;
  ListForm& form_ = rt_.Get<ListForm>();
};

// Cases worked by hand from the rule: search text = text left of the caret + key (Backspace:
// less one character), first entry in list order beginning with it in any case wins, the rest of
// the entry is highlighted, no match changes nothing.
TEST_F(TypeAheadTest, CompletesTypedKeysAgainstEntriesInListOrder) {
  Fill({"Acme", "Adams", "Baker"});
  form_.Names.TypeKey('a');
  EXPECT_EQ(Shown(), "Acme|1|3");
  form_.Names.TypeKey('d');
  EXPECT_EQ(Shown(), "Adams|2|3");
  form_.Names.TypeKey('x');  // continues no entry: dropped
  EXPECT_EQ(Shown(), "Adams|2|3");
  EXPECT_EQ(form_.clicks, (std::vector<int>{0, 1}));
  EXPECT_EQ(form_.Names.ListIndex(), 1);

  Fill({"Acme", "Adams", "Baker"});
  form_.Names.TypeKey('B');  // upper case finds the entry, which keeps its own case
  EXPECT_EQ(Shown(), "Baker|1|4");
  form_.Names.TypeKey('A');
  EXPECT_EQ(Shown(), "Baker|2|3");
}

TEST_F(TypeAheadTest, BackspaceCutsTheSearchTextAtTheCaret) {
  Fill({"Acme", "Adams", "Baker"});
  form_.Names.TypeText("ad");
  ASSERT_EQ(Shown(), "Adams|2|3");
  form_.Names.TypeKey(8);  // search "A": the first entry beginning with it
  EXPECT_EQ(Shown(), "Acme|1|3");

  // Caret at the start, or the whole text selected: Backspace begins no entry.
  Select(0, 4);
  form_.Names.TypeKey(8);
  EXPECT_EQ(Shown(), "Acme|0|4");

  // Backspace inside the text may select an entry other than the one shown.
  Fill({"Acme", "Adams", "Baker"});
  form_.Names.TypeText("ada");
  ASSERT_EQ(Shown(), "Adams|3|2");
  Select(2, 0);
  form_.Names.TypeKey(8);
  EXPECT_EQ(Shown(), "Acme|1|3");
}

TEST_F(TypeAheadTest, ListWithBlankFirstEntry) {
  Fill({"", "Check", "Checking"});
  form_.Names.TypeKey('c');
  EXPECT_EQ(Shown(), "Check|1|4");
  form_.Names.TypeText("heck");
  EXPECT_EQ(Shown(), "Check|5|0");
  form_.Names.TypeKey('i');
  EXPECT_EQ(Shown(), "Checking|6|2");
  form_.Names.TypeKey('z');
  EXPECT_EQ(Shown(), "Checking|6|2");
  // Caret after the first letter: the empty search text matches the blank entry.
  Select(1, 0);
  form_.Names.TypeKey(8);
  EXPECT_EQ(Shown(), "|0|0");
  EXPECT_EQ(form_.Names.ListIndex(), 0);
}

TEST_F(TypeAheadTest, FixedListsAndSortedLists) {
  Fill({"business", "personal"});
  form_.Names.SetText("business");
  Select(1, 0);
  form_.Names.TypeKey(8);  // empty search text: the first entry, wholly highlighted
  EXPECT_EQ(Shown(), "business|0|8");
  Select(0, 8);
  form_.Names.TypeKey('p');
  EXPECT_EQ(Shown(), "personal|1|7");

  // In a sorted list the alphabetically first beginning wins, not the first one added.
  Fill({"Zeta Supply", "Blue Sky", "Bell Co"}, /*sorted=*/true);
  form_.Names.TypeKey('b');
  EXPECT_EQ(Shown(), "Bell Co|1|6");
}

TEST_F(TypeAheadTest, KeysThatChangeNothing) {
  // A program-set text that is no entry stays until a key matches.
  Fill({"Checking", "Savings"});
  form_.Names.SetText("Old Account");
  Select(11, 0);
  form_.Names.TypeKey('x');
  EXPECT_EQ(Shown(), "Old Account|11|0");
  // A control character other than Backspace is swallowed and matches nothing.
  form_.Names.TypeKey(1);
  form_.Names.TypeKey(13);
  EXPECT_EQ(Shown(), "Old Account|11|0");
  EXPECT_TRUE(form_.clicks.empty());

  // An empty list swallows every key.
  Fill({});
  form_.Names.TypeText("ab");
  form_.Names.TypeKey(8);
  EXPECT_EQ(Shown(), "|0|0");
  EXPECT_TRUE(form_.clicks.empty());
}

TEST(TypeAheadPlan, SearchTextAndShortEntries) {
  EXPECT_EQ(kj::TypeAheadSearchText("Adams", 2, 'x'), "Adx");
  EXPECT_EQ(kj::TypeAheadSearchText("Adams", 2, 8), "A");
  EXPECT_EQ(kj::TypeAheadSearchText("Adams", 0, 8), "\b");
  EXPECT_EQ(kj::TypeAheadSearchText("Adams", 99, 's'), "Adamss");
  // An entry shorter than the search text cannot match it.
  const auto step = kj::PlanTypeAhead({"Ab", "Abc"}, "Ab", 2, 'c');
  EXPECT_EQ(step.match, 1);
  EXPECT_EQ(step.sel_length, 0);
  // A key above 127 is the ANSI character (0xE9 is e acute).
  const auto accented = kj::PlanTypeAhead({"Caf\xC3\xA9 Nord"}, "Caf", 3, 0xE9);
  EXPECT_EQ(accented.match, 0);
  EXPECT_EQ(accented.sel_start, 5);
}

}  // namespace
