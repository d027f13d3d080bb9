#include "platform/ui/layout.h"

#include <algorithm>
#include <map>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/tab_control.h"

namespace platform::ui {

namespace {

class RowApplier {
 public:
  RowApplier(Form& form, const LayoutRow& row) : form_(form), row_(row) {}

  void Apply() {
    control_ = form_.FindControl(std::string(row_.control), row_.index);
    if (control_ == nullptr) Fail("names no control of the form");
    form_.NoteLaidOut(control_);
    if (control_->Kind() != row_.kind) {
      Fail(std::string("is a ") + ControlKindName(row_.kind) + " row, the form has a " +
           ControlKindName(control_->Kind()));
    }
    Container();
    Bounds();
    if (row_.font != nullptr) control_->SetFont(*row_.font);
    if (row_.fore_color) control_->SetForeColor(*row_.fore_color);
    if (row_.back_color) control_->SetBackColor(*row_.back_color);
    if (!row_.tooltip.empty()) control_->SetToolTipText(std::string(row_.tooltip));
    BorderStyle();
    Lists();
    Caption();
    Picture();
    TextBoxOnly();
    Buttons();
    Common();
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    std::string name(row_.control);
    if (row_.index >= 0) name = Indexed(name, row_.index);
    throw UiError(5, "Layout of " + form_.Name() + ": row " + name + " " + why);
  }

  template <typename T>
  T* As() const {
    return dynamic_cast<T*>(control_);
  }

  // Refuses a row that sets `what` on a control of a kind without it.
  void Require(bool has, const char* what) const {
    if (!has)
      Fail(std::string("sets ") + what + ", which a " + ControlKindName(row_.kind) + " has not");
  }

  bool Has(unsigned flag) const { return (row_.state & flag) != 0; }

  void Container() {
    if (row_.container.empty()) {
      if (row_.tab >= 0) Fail("names a tab page without a container");
      return;
    }
    Control* holder = form_.FindControl(std::string(row_.container));
    if (holder == nullptr) Fail("names no container of the form");
    const ControlKind k = holder->Kind();
    if (k != ControlKind::kFrame && k != ControlKind::kPictureBox &&
        k != ControlKind::kTabControl) {
      Fail("names a container that holds no controls");
    }
    if ((k == ControlKind::kTabControl) != (row_.tab >= 0)) {
      Fail("needs a tab page exactly when its container is a tab control");
    }
    control_->SetContainer(*holder, row_.tab);
  }

  void Bounds() {
    if (!row_.at) return;
    const auto& b = *row_.at;
    if (Line* line = As<Line>()) {
      line->SetEnds(b.left, b.top, b.width, b.height);
      return;
    }
    control_->Move(b.left, b.top, b.width, b.height);
  }

  void BorderStyle() {
    if (row_.border_style < 0) return;
    if (Label* c = As<Label>()) return c->SetBorderStyle(row_.border_style);
    if (TextBox* c = As<TextBox>()) return c->SetBorderStyle(row_.border_style);
    if (Frame* c = As<Frame>()) return c->SetBorderStyle(row_.border_style);
    if (PictureBox* c = As<PictureBox>()) return c->SetBorderStyle(row_.border_style);
    Require(false, "a border style");
  }

  void Lists() {
    if (TabControl* tabs = As<TabControl>()) {
      if (row_.items.empty()) return;
      tabs->SetTabs(static_cast<int>(row_.items.size()));
      for (std::size_t i = 0; i < row_.items.size(); ++i) {
        tabs->SetTabCaption(static_cast<int>(i), std::string(row_.items[i]));
      }
      return;
    }
    ListControl* list = As<ListControl>();
    Require(list != nullptr || !Has(kSorted), "Sorted");
    Require(list != nullptr || row_.items.empty(), "list entries");
    if (list == nullptr) return;
    if (Has(kSorted)) list->SetSorted(true);
    for (std::string_view item : row_.items) list->AddItem(std::string(item));
  }

  void Caption() {
    if (row_.caption.empty()) return;
    const std::string text(row_.caption);
    if (Label* c = As<Label>()) return c->SetCaption(text);
    if (CheckBox* c = As<CheckBox>()) return c->SetCaption(text);
    if (OptionButton* c = As<OptionButton>()) return c->SetCaption(text);
    if (CommandButton* c = As<CommandButton>()) return c->SetCaption(text);
    if (Frame* c = As<Frame>()) return c->SetCaption(text);
    if (TextBox* c = As<TextBox>()) return c->SetText(text);
    if (ComboBox* c = As<ComboBox>()) return c->SetText(text);
    Require(false, "a caption");
  }

  void Picture() {
    if (row_.picture.empty()) return;
    if (Image* c = As<Image>()) return c->SetPicture(std::string(row_.picture));
    if (PictureBox* c = As<PictureBox>()) return c->SetPicture(std::string(row_.picture));
    Require(false, "a picture");
  }

  void TextBoxOnly() {
    TextBox* box = As<TextBox>();
    Require(box != nullptr || row_.max_length == 0, "MaxLength");
    Require(box != nullptr || !Has(kMasked), "PasswordChar");
    Require(box != nullptr || !Has(kMultiLine), "MultiLine");
    Require(box != nullptr || !Has(kVerticalScroll), "ScrollBars");
    if (box == nullptr) return;
    if (row_.max_length > 0) box->SetMaxLength(row_.max_length);
    if (Has(kMasked)) box->SetPasswordChar("*");
    if (Has(kMultiLine)) box->SetMultiLine(true);
    if (Has(kVerticalScroll)) box->SetScrollBars(2);
  }

  void Buttons() {
    CommandButton* button = As<CommandButton>();
    Require(button != nullptr || !Has(kDefault), "Default");
    Require(button != nullptr || !Has(kCancel), "Cancel");
    if (button == nullptr) return;
    if (Has(kDefault)) button->SetDefault(true);
    if (Has(kCancel)) button->SetCancel(true);
  }

  void Common() {
    if (Has(kLocked)) {
      if (TextBox* c = As<TextBox>()) {
        c->SetLocked(true);
      } else if (ComboBox* c = As<ComboBox>()) {
        c->SetLocked(true);
      } else {
        Require(false, "Locked");
      }
    }
    if (Has(kChosen)) {
      if (CheckBox* c = As<CheckBox>()) {
        c->SetValue(vbChecked);
      } else if (OptionButton* c = As<OptionButton>()) {
        c->SetValue(true);
      } else {
        Require(false, "Value");
      }
    }
    if (Has(kSensitive)) control_->SetSensitive(true);
    if (Has(kHidden)) control_->SetVisible(false);
    if (Has(kDisabled)) control_->SetEnabled(false);
  }

  Form& form_;
  const LayoutRow& row_;
  Control* control_ = nullptr;
};

}  // namespace

void ApplyLayout(Form& form, std::span<const LayoutRow> rows) {
  for (const LayoutRow& row : rows) RowApplier(form, row).Apply();
}

namespace {

int Number(const ControlSnapshot& c, const char* property) {
  const std::string* v = c.Get(property);
  if (v == nullptr || v->empty()) return 0;
  try {
    return static_cast<int>(std::stod(*v));
  } catch (const std::exception&) {
    return 0;
  }
}

constexpr int kTwipsPerPixel = 15;

// A caption or a picture: drawn without a box of its own, so two of them may share room that
// their texts or images do not fill.
bool Passive(const ControlSnapshot& c) { return c.type == "Label" || c.type == "Image"; }

// The holder's key of a container text ("Frame1", "SSTab1 tab 2" -> "SSTab1").
std::string HolderKey(const std::string& container) {
  const std::size_t tab = container.find(" tab ");
  return tab == std::string::npos ? container : container.substr(0, tab);
}

}  // namespace

std::vector<std::string> OverlappingControls(const FormSnapshot& form) {
  std::map<std::string, const ControlSnapshot*> by_key;
  for (const ControlSnapshot& c : form.controls) by_key.emplace(c.Key(), &c);
  auto shown = [&](const ControlSnapshot& c) {
    const ControlSnapshot* cur = &c;
    // A holder chain is as deep as the form's nesting; the bound only guards a faulty snapshot.
    for (int depth = 0; cur != nullptr && depth < 64; ++depth) {
      const std::string* visible = cur->Get("Visible");
      if (visible != nullptr && *visible == "False") return false;
      if (cur->container.empty()) return true;
      const auto it = by_key.find(HolderKey(cur->container));
      cur = it == by_key.end() ? nullptr : it->second;
    }
    return cur == nullptr;
  };
  struct Placed {
    const ControlSnapshot* control;
    int left, top, right, bottom;
  };
  std::vector<Placed> placed;
  for (const ControlSnapshot& c : form.controls) {
    if (c.type == "Line" || c.type == "Timer" || c.Get("Left") == nullptr || !shown(c)) continue;
    const int left = Number(c, "Left");
    const int top = Number(c, "Top");
    const int width = Number(c, "Width");
    const int height = Number(c, "Height");
    if (width <= 0 || height <= 0) continue;
    placed.push_back({&c, left, top, left + width, top + height});
  }
  std::vector<std::string> found;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      const Placed& a = placed[i];
      const Placed& b = placed[j];
      if (a.control->container != b.control->container) continue;
      if (Passive(*a.control) && Passive(*b.control)) continue;
      // Rectangles that share a pixel's width at most are drawn side by side.
      const int across = std::min(a.right, b.right) - std::max(a.left, b.left);
      const int down = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
      if (across > kTwipsPerPixel && down > kTwipsPerPixel) {
        found.push_back(a.control->Key() + " / " + b.control->Key());
      }
    }
  }
  return found;
}

}  // namespace platform::ui
