#include "platform/ui/list_controls.h"

#include <algorithm>
#include <cctype>

#include "platform/ui/form.h"
#include "text_edit.h"
#include "platform/base/text.h"

namespace platform::ui {

namespace {
int Len(const std::string& s) { return static_cast<int>(s.size()); }

int Lower(unsigned char c) { return std::tolower(c); }

// The order of a sorted list: letter case ignored, then character codes.
int CompareNoCase(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int x = Lower(static_cast<unsigned char>(a[i]));
    const int y = Lower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ListControl

ListControl::ListControl(Form* form, ControlKind kind, std::string name, int index)
    : Control(form, kind, std::move(name), index) {}

void ListControl::CheckIndex(int index) const {
  if (index < 0 || index >= static_cast<int>(l_.entries.size())) {
    throw UiError(381, "Invalid property array index: " + Name() + " has no entry " +
                           std::to_string(index));
  }
}

int ListControl::ListCount() const {
  Touch();
  return static_cast<int>(l_.entries.size());
}

std::string ListControl::List(int index) const {
  Touch();
  CheckIndex(index);
  return l_.entries[index].text;
}

void ListControl::SetList(int index, const std::string& text) {
  Touch();
  CheckIndex(index);
  l_.entries[index].text = text;
}

long ListControl::ItemData(int index) const {
  Touch();
  CheckIndex(index);
  return l_.entries[index].data;
}

void ListControl::SetItemData(int index, long data) {
  Touch();
  CheckIndex(index);
  l_.entries[index].data = data;
}

std::vector<std::string> ListControl::Entries() const {
  Touch();
  std::vector<std::string> out;
  out.reserve(l_.entries.size());
  for (const Entry& e : l_.entries) out.push_back(e.text);
  return out;
}

void ListControl::AddItem(const std::string& text, int index) {
  Touch();
  const int count = static_cast<int>(l_.entries.size());
  int at = count;
  if (index >= 0) {
    if (index > count) throw UiError(5, "Invalid procedure call or argument: AddItem index");
    at = index;
  } else if (l_.sorted) {
    // After every entry that sorts equal, so equal entries keep the order they came in.
    auto it = std::upper_bound(l_.entries.begin(), l_.entries.end(), text,
                               [](const std::string& t, const Entry& e) {
                                 return CompareNoCase(t, e.text) < 0;
                               });
    at = static_cast<int>(it - l_.entries.begin());
  }
  l_.entries.insert(l_.entries.begin() + at, Entry{text, 0});
  l_.new_index = at;
  if (l_.list_index >= at) ++l_.list_index;
}

void ListControl::RemoveItem(int index) {
  Touch();
  CheckIndex(index);
  l_.entries.erase(l_.entries.begin() + index);
  if (l_.list_index == index) {
    l_.list_index = -1;
    if (Kind() == ControlKind::kComboBox) {
      auto* combo = static_cast<ComboBox*>(this);
      if (combo->s_.style == vbComboDropdownList) combo->s_.text.clear();
    }
  } else if (l_.list_index > index) {
    --l_.list_index;
  }
}

void ListControl::Clear() {
  Touch();
  l_.entries.clear();
  l_.list_index = -1;
  l_.new_index = -1;
  if (Kind() == ControlKind::kComboBox) {
    auto* combo = static_cast<ComboBox*>(this);
    combo->s_.text.clear();
    combo->s_.sel_start = 0;
    combo->s_.sel_length = 0;
  }
}

int ListControl::NewIndex() const {
  Touch();
  return l_.new_index;
}

bool ListControl::Sorted() const {
  Touch();
  return l_.sorted;
}

void ListControl::SetSorted(bool sorted) {
  Touch();
  l_.sorted = sorted;
  if (sorted) {
    std::stable_sort(l_.entries.begin(), l_.entries.end(), [](const Entry& a, const Entry& b) {
      return CompareNoCase(a.text, b.text) < 0;
    });
  }
}

int ListControl::ListIndex() const {
  Touch();
  return l_.list_index;
}

void ListControl::SetListIndex(int index) {
  Touch();
  if (index < -1 || index >= static_cast<int>(l_.entries.size())) {
    throw UiError(380, "Invalid property value: ListIndex " + std::to_string(index));
  }
  l_.list_index = index;
  SelectionShown(index);
  if (index != -1) Raise(OnClick);
}

int ListControl::FindExact(const std::string& text) const {
  Touch();
  for (std::size_t i = 0; i < l_.entries.size(); ++i) {
    if (kj::base::EqualsNoCase(l_.entries[i].text, text)) return static_cast<int>(i);
  }
  return -1;
}

void ListControl::SelectByInitial(int key_ascii) {
  if (key_ascii < 32 || key_ascii > 255) return;
  const int n = static_cast<int>(l_.entries.size());
  for (int step = 1; step <= n; ++step) {
    const int i = (l_.list_index + step + n) % n;
    const std::string& t = l_.entries[i].text;
    if (!t.empty() && Lower(static_cast<unsigned char>(t[0])) == Lower(key_ascii)) {
      l_.list_index = i;
      SelectionShown(i);
      Raise(OnClick);
      return;
    }
  }
}

bool ListControl::SelectByKey(int key_code, bool list_only) {
  const int n = static_cast<int>(l_.entries.size());
  int target;
  switch (key_code) {
    case vbKeyUp: target = l_.list_index - 1; break;
    case vbKeyDown: target = l_.list_index + 1; break;
    case vbKeyLeft:
      if (!list_only) return false;
      target = l_.list_index - 1;
      break;
    case vbKeyRight:
      if (!list_only) return false;
      target = l_.list_index + 1;
      break;
    case vbKeyHome:
      if (!list_only) return false;
      target = 0;
      break;
    case vbKeyEnd:
      if (!list_only) return false;
      target = n - 1;
      break;
    default: return false;
  }
  if (n == 0) return true;
  target = std::clamp(target, 0, n - 1);
  if (target != l_.list_index) {
    l_.list_index = target;
    SelectionShown(target);
    Raise(OnClick);
  }
  return true;
}

void ListControl::PressKey(int key_code, int shift) {
  CheckUserCanAct();
  UserFocus();
  int key = key_code;
  Raise(OnKeyDown, key, shift);
  if (key != 0) NavigationKey(key);
}

void ListControl::DescribeProperties(PropertyList& out) const {
  Control::DescribeProperties(out);
  out.Add("Sorted", l_.sorted);
  out.Add("ListCount", static_cast<int>(l_.entries.size()));
  out.Add("ListIndex", l_.list_index);
  for (std::size_t i = 0; i < l_.entries.size(); ++i) {
    out.Add(Indexed("List", static_cast<int>(i)), SnapshotText(l_.entries[i].text));
    if (l_.entries[i].data != 0) {
      out.Add(Indexed("ItemData", static_cast<int>(i)), static_cast<long long>(l_.entries[i].data));
    }
  }
}

void ListControl::SaveDesign() {
  Control::SaveDesign();
  design_list_ = l_;
}

void ListControl::RestoreDesign() {
  Control::RestoreDesign();
  l_ = design_list_;
}

// ---------------------------------------------------------------------------------------------
// ComboBox

ComboBox::ComboBox(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kComboBox, std::move(name), index) {}

int ComboBox::Style() const { Touch(); return s_.style; }
void ComboBox::SetStyle(int style) {
  Touch();
  if (style < vbComboDropdown || style > vbComboDropdownList) {
    throw UiError(380, "Invalid property value: Style");
  }
  s_.style = style;
}

const std::string& ComboBox::Text() const { Touch(); return s_.text; }

void ComboBox::SetText(const std::string& text) {
  Touch();
  const int found = FindExact(text);
  if (s_.style == vbComboDropdownList) {
    if (found < 0) throw UiError(383, "'Text' property is read-only: no entry \"" + text + "\"");
    l_.list_index = found;
    s_.text = l_.entries[found].text;
    s_.sel_start = 0;
    s_.sel_length = 0;
    return;
  }
  l_.list_index = found;
  if (text == s_.text) return;  // nothing changes, not even the caret
  s_.text = text;
  s_.sel_start = 0;
  s_.sel_length = 0;
  Raise(OnChange);
}

bool ComboBox::Locked() const { Touch(); return s_.locked; }
void ComboBox::SetLocked(bool locked) { Touch(); s_.locked = locked; }
int ComboBox::SelStart() const { Touch(); return s_.sel_start; }
void ComboBox::SetSelStart(int start) {
  Touch();
  if (start < 0) throw UiError(380, "Invalid property value: SelStart");
  s_.sel_start = std::min(start, Len(s_.text));
  s_.sel_length = 0;
}
int ComboBox::SelLength() const { Touch(); return s_.sel_length; }
void ComboBox::SetSelLength(int length) {
  Touch();
  if (length < 0) throw UiError(380, "Invalid property value: SelLength");
  s_.sel_length = std::min(length, Len(s_.text) - s_.sel_start);
}
std::string ComboBox::SelText() const {
  Touch();
  return s_.text.substr(s_.sel_start, s_.sel_length);
}

void ComboBox::SelectionShown(int index) {
  s_.text = index >= 0 ? l_.entries[index].text : std::string();
  s_.sel_start = 0;
  s_.sel_length = Len(s_.text);
}

void ComboBox::Click() {
  CheckUserCanAct();
  UserFocus();
  Raise(OnDropDown);
}

void ComboBox::Choose(int index) {
  CheckUserCanAct();
  UserFocus();
  CheckIndex(index);
  l_.list_index = index;
  SelectionShown(index);
  Raise(OnClick);
}

void ComboBox::ChooseText(const std::string& text) {
  CheckUserCanAct();
  const int found = FindExact(text);
  if (found < 0) throw UiError(5, Name() + " has no entry \"" + text + "\" to choose");
  Choose(found);
}

void ComboBox::TypeKey(int key_ascii) {
  CheckUserCanAct();
  UserFocus();
  KeyFromForm(key_ascii);
}

void ComboBox::TypeText(const std::string& text) {
  for (unsigned char c : text) TypeKey(c);
}

void ComboBox::EnterText(const std::string& text) {
  CheckUserCanAct();
  UserFocus();
  if (s_.locked || s_.style == vbComboDropdownList) return;
  SetText(text);
  s_.sel_start = Len(s_.text);
}

void ComboBox::KeyFromForm(int key_ascii) {
  int key = key_ascii;
  Raise(OnKeyPress, key);
  if (key == 0) return;
  if (s_.style == vbComboDropdownList) {
    SelectByInitial(key);
    return;
  }
  if (s_.locked) return;
  std::string t;
  int start = s_.sel_start;
  const int length = s_.sel_length;
  if (key == vbKeyBack) {
    if (length > 0) {
      t = internal::Splice(s_.text, start, length, "");
    } else if (start > 0) {
      --start;
      t = internal::Splice(s_.text, start, 1, "");
    } else {
      return;
    }
  } else if (key < 32 || key == 127 || key > 255) {
    return;
  } else {
    t = internal::Splice(s_.text, start, length, std::string(1, static_cast<char>(key)));
    ++start;
  }
  const bool changed = t != s_.text;
  s_.text = std::move(t);
  s_.sel_start = start;
  s_.sel_length = 0;
  l_.list_index = FindExact(s_.text);
  if (changed) Raise(OnChange);
}

void ComboBox::NavigationKey(int key_code) {
  const bool list_only = s_.style == vbComboDropdownList;
  if (SelectByKey(key_code, list_only) || list_only) return;
  internal::EditField field{s_.text, s_.sel_start, s_.sel_length};
  const bool changed = internal::EditKey(field, key_code, s_.locked);
  s_.text = std::move(field.text);
  s_.sel_start = field.sel_start;
  s_.sel_length = field.sel_length;
  if (changed) {
    l_.list_index = FindExact(s_.text);
    Raise(OnChange);
  }
}

void ComboBox::DescribeProperties(PropertyList& out) const {
  ListControl::DescribeProperties(out);
  out.Add("Style", s_.style);
  out.Add("Text", SnapshotText(s_.text));
  out.Add("Locked", s_.locked);
  out.Add("SelStart", s_.sel_start);
  out.Add("SelLength", s_.sel_length);
}

// ---------------------------------------------------------------------------------------------
// ListBox

ListBox::ListBox(Form* form, std::string name, int index)
    : ListControl(form, ControlKind::kListBox, std::move(name), index) {}

std::string ListBox::Text() const {
  Touch();
  return l_.list_index >= 0 ? l_.entries[l_.list_index].text : std::string();
}

void ListBox::Choose(int index) {
  CheckUserCanAct();
  UserFocus();
  CheckIndex(index);
  l_.list_index = index;
  Raise(OnClick);
}

void ListBox::DoubleClick(int index) {
  Choose(index);
  Raise(OnDblClick);
}

void ListBox::TypeKey(int key_ascii) {
  CheckUserCanAct();
  UserFocus();
  KeyFromForm(key_ascii);
}

void ListBox::NavigationKey(int key_code) { SelectByKey(key_code, /*list_only=*/true); }

void ListBox::KeyFromForm(int key_ascii) {
  int key = key_ascii;
  Raise(OnKeyPress, key);
  if (key != 0) SelectByInitial(key);
}

}  // namespace platform::ui
