// The list controls: combo box and list box.
//
// Entries are texts with an optional number each (ItemData). A sorted list inserts each new entry
// at its place, comparing without letter case, character by character; equal entries keep the
// order they were added in.
//
// Windows rules kept here:
// - Setting ListIndex from code raises Click (for every index but -1, also when it does not
//   change), and shows the entry in the text; it raises no Change.
// - Setting Text from code raises Change (when it differs) and no Click; the index follows the
//   text (the entry equal to it without letter case, else -1). A list-only combo box refuses a
//   text that is no entry (error 383).
// - Typing into an editable combo box goes through KeyPress first, as in a text box; its handler
//   may change the key or cancel it with 0. In a list-only combo box or a list box, a printable
//   key selects the next entry that begins with that character (raising Click).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/control.h"

namespace platform::ui {

class ListControl : public Control {
 public:
  int ListCount() const;
  std::string List(int index) const;  // error 381 out of range
  void SetList(int index, const std::string& text);
  long ItemData(int index) const;
  void SetItemData(int index, long data);
  std::vector<std::string> Entries() const;
  // Adds an entry: at `index` when given, else at its sorted place or at the end.
  void AddItem(const std::string& text, int index = -1);
  void RemoveItem(int index);
  void Clear();
  int NewIndex() const;  // where the last AddItem put its entry
  bool Sorted() const;
  void SetSorted(bool sorted);  // a design-time choice: set before entries are added
  int ListIndex() const;
  void SetListIndex(int index);
  // The index of the first entry equal to `text` without letter case, or -1.
  int FindExact(const std::string& text) const;

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  std::function<void(int& key_ascii)> OnKeyPress;
  std::function<void(int& key_code, int shift)> OnKeyDown;

  // A key without a character: KeyDown first (its handler may set the code to 0), then the
  // control's own handling. Up and Down (in a list-only combo also Left and Right, Home and End)
  // move the selection by one entry, or to the first or last, raising Click; in an editable
  // combo the caret keys and Delete edit its text as in a text box.
  void PressKey(int key_code, int shift = 0);

  bool CanTakeFocus() const override { return true; }

 protected:
  ListControl(Form* form, ControlKind kind, std::string name, int index);
  void DescribeProperties(PropertyList& out) const override;
  void SaveDesign() override;
  void RestoreDesign() override;
  // Called when the selection changed from code or by the user, before Click.
  virtual void SelectionShown(int index) = 0;
  // Moves the selection to the next entry starting with `key` (list-only typing).
  void SelectByInitial(int key_ascii);
  // Moves the selection as the arrow keys do; false when `key_code` is no such key.
  bool SelectByKey(int key_code, bool list_only);
  // What PressKey does after KeyDown.
  virtual void NavigationKey(int key_code) = 0;
  void CheckIndex(int index) const;

  struct Entry {
    std::string text;
    long data = 0;
  };
  struct ListState {
    std::vector<Entry> entries;
    bool sorted = false;
    int list_index = -1;
    int new_index = -1;
  };
  ListState l_, design_list_;
};

struct ComboBoxState {
  int style = vbComboDropdown;
  std::string text;
  bool locked = false;
  int sel_start = 0;
  int sel_length = 0;
};

class ComboBox : public ControlWithState<ComboBoxState, ListControl> {
 public:
  ComboBox(Form* form, std::string name, int index = -1);

  int Style() const;  // vbComboDropdown (default), vbComboSimple, vbComboDropdownList
  void SetStyle(int style);
  const std::string& Text() const;
  void SetText(const std::string& text);
  bool Locked() const;
  void SetLocked(bool locked);
  int SelStart() const;
  void SetSelStart(int start);
  int SelLength() const;
  void SetSelLength(int length);
  std::string SelText() const;

  // User actions. Choose picks an entry from the open list (sets the text, raises Click);
  // ChooseText picks the entry with that text (error 5 when there is none).
  void Click();  // opens the list: raises DropDown
  void Choose(int index);
  void ChooseText(const std::string& text);
  void TypeKey(int key_ascii);
  void TypeText(const std::string& text);
  // The text as the user left it without keys (an input method, dictation): focus, then the
  // text, as Text = would set it; nothing in a locked box or a drop-down list.
  void EnterText(const std::string& text);

  std::function<void()> OnChange;
  std::function<void()> OnDropDown;

 protected:
  void DescribeProperties(PropertyList& out) const override;
  void SelectionShown(int index) override;
  void KeyFromForm(int key_ascii) override;
  void NavigationKey(int key_code) override;

 private:
  friend class ListControl;
};

class ListBox : public ListControl {
 public:
  ListBox(Form* form, std::string name, int index = -1);

  std::string Text() const;  // the selected entry, "" with none

  void Choose(int index);  // user action: click on an entry
  void DoubleClick(int index);
  void TypeKey(int key_ascii);

 protected:
  void SelectionShown(int) override {}
  void KeyFromForm(int key_ascii) override;
  void NavigationKey(int key_code) override;
};

}  // namespace platform::ui
