#include "platform/ui/control.h"

#include <cstdio>

#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/tab_control.h"

namespace platform::ui {

const char* ControlKindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::kLabel: return "Label";
    case ControlKind::kTextBox: return "TextBox";
    case ControlKind::kCheckBox: return "CheckBox";
    case ControlKind::kOptionButton: return "OptionButton";
    case ControlKind::kComboBox: return "ComboBox";
    case ControlKind::kListBox: return "ListBox";
    case ControlKind::kCommandButton: return "CommandButton";
    case ControlKind::kFrame: return "Frame";
    case ControlKind::kImage: return "Image";
    case ControlKind::kPictureBox: return "PictureBox";
    case ControlKind::kLine: return "Line";
    case ControlKind::kTimer: return "Timer";
    case ControlKind::kTabControl: return "TabControl";
    case ControlKind::kGrid: return "Grid";
  }
  return "Control";
}

namespace {
bool HasTabPlace(ControlKind kind) {
  return kind != ControlKind::kImage && kind != ControlKind::kLine && kind != ControlKind::kTimer;
}

std::string ColorText(Color c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "&H%08X&", static_cast<unsigned>(c));
  return buf;
}
}  // namespace

Control::Control(Form* form, ControlKind kind, std::string name, int index)
    : form_(form), kind_(kind), name_(std::move(name)), index_(index) {
  if (kind == ControlKind::kTextBox || kind == ControlKind::kComboBox ||
      kind == ControlKind::kListBox || kind == ControlKind::kGrid) {
    common_.back_color = vbWindowBackground;
    common_.fore_color = vbWindowText;
  }
  common_.tab_stop = HasTabPlace(kind);
  form_->Register(this);
}

Control::~Control() { form_->Unregister(this); }

void Control::Touch() const { form_->EnsureLoaded(); }

bool Control::InDesign() const { return form_->state_ == Form::State::kDesign; }

void Control::CheckUserCanAct() const {
  form_->CheckUserCanAct();
  if (!IsShown()) throw UiError(5, name_ + " is not shown: a user cannot reach it");
  if (!IsEnabledInContainers()) throw UiError(5, name_ + " is disabled: a user cannot use it");
}

void Control::UserFocus() {
  if (CanTakeFocus()) form_->MoveFocus(this);
}

void Control::SetContainer(Control& container, int tab) {
  container_ = &container;
  container_tab_ = tab;
}

bool Control::Visible() const {
  Touch();
  return common_.visible;
}

void Control::SetVisible(bool visible) {
  Touch();
  common_.visible = visible;
  if (!visible && form_->active_ == this) form_->active_ = nullptr;
}

bool Control::Enabled() const {
  Touch();
  return common_.enabled;
}

void Control::SetEnabled(bool enabled) {
  Touch();
  common_.enabled = enabled;
  if (kind_ == ControlKind::kTimer) static_cast<Timer*>(this)->Rearm();
}

bool Control::IsShown() const {
  Touch();
  for (const Control* c = this; c; c = c->container_) {
    if (!c->common_.visible) return false;
    const Control* holder = c->container_;
    if (holder && c->container_tab_ >= 0 && holder->kind_ == ControlKind::kTabControl &&
        static_cast<const TabControl*>(holder)->RawTab() != c->container_tab_) {
      return false;
    }
  }
  return true;
}

bool Control::IsEnabledInContainers() const {
  Touch();
  for (const Control* c = this; c; c = c->container_) {
    if (!c->common_.enabled) return false;
  }
  return true;
}

int Control::Left() const { Touch(); return common_.left; }
int Control::Top() const { Touch(); return common_.top; }
int Control::Width() const { Touch(); return common_.width; }
int Control::Height() const { Touch(); return common_.height; }
void Control::SetLeft(int twips) { Touch(); common_.left = twips; }
void Control::SetTop(int twips) { Touch(); common_.top = twips; }
void Control::SetWidth(int twips) { Touch(); common_.width = twips; }
void Control::SetHeight(int twips) { Touch(); common_.height = twips; }
void Control::Move(int left, int top, int width, int height) {
  Touch();
  common_.left = left;
  common_.top = top;
  common_.width = width;
  common_.height = height;
}

const Font& Control::GetFont() const { Touch(); return common_.font; }
void Control::SetFont(const Font& font) { Touch(); common_.font = font; }
Color Control::ForeColor() const { Touch(); return common_.fore_color; }
void Control::SetForeColor(Color color) { Touch(); common_.fore_color = color; }
Color Control::BackColor() const { Touch(); return common_.back_color; }
void Control::SetBackColor(Color color) { Touch(); common_.back_color = color; }
const std::string& Control::Tag() const { Touch(); return common_.tag; }
void Control::SetTag(const std::string& tag) { Touch(); common_.tag = tag; }
const std::string& Control::ToolTipText() const { Touch(); return common_.tooltip; }
void Control::SetToolTipText(const std::string& text) { Touch(); common_.tooltip = text; }

int Control::TabIndex() const {
  Touch();
  return form_->TabIndexOf(this);
}

void Control::SetTabIndex(int position) {
  Touch();
  if (!HasTabPlace(kind_)) throw UiError(438, name_ + " has no tab order place");
  form_->SetTabIndexOf(this, position);
}

bool Control::TabStop() const { Touch(); return common_.tab_stop; }
void Control::SetTabStop(bool stop) { Touch(); common_.tab_stop = stop; }

void Control::SetFocus() {
  Touch();
  if (!CanTakeFocus() || !form_->props_.visible || !form_->props_.enabled || !IsShown() ||
      !IsEnabledInContainers()) {
    throw UiError(5, "Invalid procedure call or argument: " + name_ + " cannot take the focus");
  }
  form_->MoveFocus(this);
}

bool Control::HasFocus() const {
  Touch();
  return form_->active_ == this;
}

std::string Control::SnapshotText(const std::string& text) const {
  if (!sensitive_) return text;
  std::string out = text;
  const std::size_t keep = 4;
  for (std::size_t i = 0; i + keep < out.size(); ++i) out[i] = '*';
  return out;
}

void Control::DescribeProperties(PropertyList& out) const {
  out.Add("Visible", common_.visible);
  out.Add("Enabled", common_.enabled);
  if (kind_ != ControlKind::kLine && kind_ != ControlKind::kTimer) {
    out.Add("Left", common_.left);
    out.Add("Top", common_.top);
    out.Add("Width", common_.width);
    out.Add("Height", common_.height);
  }
  if (kind_ != ControlKind::kLine && kind_ != ControlKind::kTimer &&
      kind_ != ControlKind::kImage) {
    out.Add("FontName", common_.font.name);
    out.Add("FontSize", common_.font.size);
    out.Add("FontBold", common_.font.bold);
    out.Add("FontItalic", common_.font.italic);
    out.Add("FontUnderline", common_.font.underline);
    out.Add("ForeColor", ColorText(common_.fore_color));
    out.Add("BackColor", ColorText(common_.back_color));
  }
  if (HasTabPlace(kind_)) out.Add("TabIndex", form_->TabIndexOf(this));
  if (CanTakeFocus()) out.Add("TabStop", common_.tab_stop);
  if (!common_.tag.empty()) out.Add("Tag", common_.tag);
  if (!common_.tooltip.empty()) out.Add("ToolTipText", common_.tooltip);
}

ControlSnapshot Control::Snapshot(LongTexts texts) const {
  ControlSnapshot snap;
  snap.name = name_;
  snap.index = index_;
  snap.type = ControlKindName(kind_);
  if (container_) {
    snap.container = container_->name_;
    if (container_->index_ >= 0) snap.container = Indexed(snap.container, container_->index_);
    if (container_tab_ >= 0) {
      snap.container += " tab ";
      snap.container += std::to_string(container_tab_);
    }
  }
  if (texts == LongTexts::kByRevision) {
    DescribeTextByRevision(snap.properties);
  } else {
    DescribeProperties(snap.properties);
  }
  return snap;
}

void Control::SaveDesign() { design_common_ = common_; }
void Control::RestoreDesign() { common_ = design_common_; }

}  // namespace platform::ui
