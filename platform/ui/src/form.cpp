#include "platform/ui/form.h"

#include <algorithm>
#include <cstdio>

#include "platform/ui/controls.h"
#include "platform/ui/runtime.h"

namespace platform::ui {

namespace {
bool HasTabPlace(const Control* c) {
  return c->Kind() != ControlKind::kImage && c->Kind() != ControlKind::kLine &&
         c->Kind() != ControlKind::kTimer;
}
}  // namespace

Form::Form(Runtime& runtime, std::string name) : runtime_(runtime), name_(std::move(name)) {
  // A form built elsewhere would stay in design forever: never loaded, raising no events.
  if (runtime_.creating_ == 0) {
    throw UiError(5, "Form " + name_ + " must be created through Runtime::Get");
  }
  props_.caption = name_;
}

Form::~Form() = default;

void Form::Register(Control* control) {
  controls_.push_back(control);
  if (HasTabPlace(control)) tab_order_.push_back(control);
}

void Form::Unregister(Control* control) {
  std::erase(controls_, control);
  std::erase(tab_order_, control);
  std::erase(design_tab_order_, control);
  if (active_ == control) active_ = nullptr;
}

void Form::NoteLaidOut(Control* control) {
  if (state_ != State::kDesign) return;
  if (std::find(laid_out_.begin(), laid_out_.end(), control) == laid_out_.end()) {
    laid_out_.push_back(control);
  }
}

void Form::TakeLayoutOrder() {
  auto rank = [this](const Control* c) {
    const auto it = std::find(laid_out_.begin(), laid_out_.end(), c);
    return it == laid_out_.end() ? laid_out_.size() : static_cast<std::size_t>(it - laid_out_.begin());
  };
  auto by_rank = [&](const Control* a, const Control* b) { return rank(a) < rank(b); };
  std::stable_sort(controls_.begin(), controls_.end(), by_rank);
  std::stable_sort(tab_order_.begin(), tab_order_.end(), by_rank);
}

void Form::EndDesign() {
  for (Control* c : controls_) c->SaveDesign();
  design_props_ = props_;
  design_tab_order_ = tab_order_;
  laid_out_.clear();
  laid_out_.shrink_to_fit();
  design_default_ = default_button_;
  design_cancel_ = cancel_button_;
  state_ = State::kUnloaded;
}

void Form::EnsureLoaded() {
  if (state_ == State::kUnloaded) Load();
}

void Form::Load() {
  if (state_ != State::kUnloaded) return;
  state_ = State::kLoading;
  runtime_.FormLoaded(this);
  for (Control* c : controls_) c->OnFormLoaded();
  try {
    Form_Load();
  } catch (...) {
    // A load that fails leaves the form unloaded (without unload events, as it never finished
    // loading), so the next touch loads it afresh.
    if (IsLoaded()) Discard();
    throw;
  }
  if (state_ == State::kLoading) {
    state_ = State::kLoaded;
  } else if (state_ == State::kUnloaded) {
    throw UiError(364, "Object was unloaded: " + name_ + " unloaded itself while loading");
  }
}

void Form::Show(int style) {
  EnsureLoaded();
  if (!IsLoaded()) return;
  Form* top = runtime_.TopModal();
  if (style == vbModal) {
    if (props_.visible) throw UiError(400, "Form already displayed; can't show modally: " + name_);
    modal_ = true;
    props_.visible = true;
    runtime_.FormActivated(this);
    Form_Activate();
    if (!active_) FocusFirst();
    runtime_.RunModal(this);
    return;
  }
  if (top && top != this) {
    throw UiError(401, "Can't show non-modal form when modal form is displayed: " + name_);
  }
  runtime_.FormActivated(this);
  if (!props_.visible) {
    props_.visible = true;
    Form_Activate();
    if (!active_) FocusFirst();
  }
}

void Form::Hide() {
  EnsureLoaded();
  props_.visible = false;
  modal_ = false;
}

bool Form::Unload() { return UnloadWithMode(vbFormCode); }

bool Form::UnloadWithMode(int unload_mode) {
  if (!IsLoaded()) return true;
  const bool forced = unload_mode == vbAppWindows;
  int cancel = 0;
  Form_QueryUnload(cancel, unload_mode);
  if (cancel != 0 && !forced) return false;
  if (!IsLoaded()) return true;  // the handler unloaded it already
  cancel = 0;
  Form_Unload(cancel);
  if (cancel != 0 && !forced) return false;
  if (!IsLoaded()) return true;

  Discard();
  return true;
}

void Form::Discard() {
  state_ = State::kUnloading;
  props_.visible = false;
  modal_ = false;
  for (Control* c : controls_) c->OnFormUnloading();
  active_ = nullptr;
  for (Control* c : controls_) c->RestoreDesign();
  props_ = design_props_;
  tab_order_ = design_tab_order_;
  default_button_ = design_default_;
  cancel_button_ = design_cancel_;
  state_ = State::kUnloaded;
  runtime_.FormUnloaded(this);
}

void Form::Refresh() {
  EnsureLoaded();
  if (runtime_.OnRepaint) {
    auto repaint = runtime_.OnRepaint;
    repaint(*this);
  }
}

const std::string& Form::Caption() const {
  const_cast<Form*>(this)->EnsureLoaded();
  return props_.caption;
}
void Form::SetCaption(const std::string& caption) {
  EnsureLoaded();
  props_.caption = caption;
}
bool Form::Visible() const {
  const_cast<Form*>(this)->EnsureLoaded();
  return props_.visible;
}
void Form::SetVisible(bool visible) {
  if (visible) {
    Show(vbModeless);
  } else {
    Hide();
  }
}
bool Form::Enabled() const {
  const_cast<Form*>(this)->EnsureLoaded();
  return props_.enabled;
}
void Form::SetEnabled(bool enabled) {
  EnsureLoaded();
  props_.enabled = enabled;
}
int Form::Left() const {
  const_cast<Form*>(this)->EnsureLoaded();
  return props_.left;
}
int Form::Top() const {
  const_cast<Form*>(this)->EnsureLoaded();
  return props_.top;
}
int Form::Width() const {
  const_cast<Form*>(this)->EnsureLoaded();
  return props_.width;
}
int Form::Height() const {
  const_cast<Form*>(this)->EnsureLoaded();
  return props_.height;
}
void Form::Move(int left, int top, int width, int height) {
  EnsureLoaded();
  props_.left = left;
  props_.top = top;
  props_.width = width;
  props_.height = height;
}
Color Form::BackColor() const {
  const_cast<Form*>(this)->EnsureLoaded();
  return props_.back_color;
}
void Form::SetBackColor(Color color) {
  EnsureLoaded();
  props_.back_color = color;
}
const Font& Form::GetFont() const {
  const_cast<Form*>(this)->EnsureLoaded();
  return props_.font;
}
void Form::SetFont(const Font& font) {
  EnsureLoaded();
  props_.font = font;
}
Control* Form::ActiveControl() const {
  const_cast<Form*>(this)->EnsureLoaded();
  return active_;
}
CommandButton* Form::DefaultButton() const {
  const_cast<Form*>(this)->EnsureLoaded();
  return default_button_;
}
CommandButton* Form::CancelButton() const {
  const_cast<Form*>(this)->EnsureLoaded();
  return cancel_button_;
}

void Form::CheckUserCanAct() const {
  if (!IsLoaded() || !props_.visible) throw UiError(5, name_ + " is not shown: a user cannot reach it");
  if (!props_.enabled) throw UiError(5, name_ + " is disabled");
  Form* top = runtime_.TopModal();
  if (top && top != this) {
    throw UiError(5, name_ + " is under the modal form " + top->Name() + ": a user cannot reach it");
  }
}

bool Form::UserClose() {
  CheckUserCanAct();
  return UnloadWithMode(vbFormControlMenu);
}

namespace {
bool Usable(const Control* c) { return c->IsShown() && c->IsEnabledInContainers(); }
}  // namespace

bool Form::PressEnter() {
  CheckUserCanAct();
  if (active_ && active_->Kind() == ControlKind::kCommandButton && Usable(active_)) {
    Control::Call(static_cast<CommandButton*>(active_)->OnClick);
    return true;
  }
  if (default_button_ && Usable(default_button_)) {
    Control::Call(default_button_->OnClick);
    return true;
  }
  if (active_) active_->KeyFromForm(vbKeyReturn);
  return false;
}

bool Form::PressEscape() {
  CheckUserCanAct();
  if (cancel_button_ && Usable(cancel_button_)) {
    Control::Call(cancel_button_->OnClick);
    return true;
  }
  if (active_) active_->KeyFromForm(vbKeyEscape);
  return false;
}

void Form::PressTab(bool backwards) {
  CheckUserCanAct();
  const int n = static_cast<int>(tab_order_.size());
  if (n == 0) return;
  auto it = std::find(tab_order_.begin(), tab_order_.end(), active_);
  int start = it == tab_order_.end() ? (backwards ? 0 : n - 1)
                                     : static_cast<int>(it - tab_order_.begin());
  for (int step = 1; step <= n; ++step) {
    int i = backwards ? ((start - step) % n + n) % n : (start + step) % n;
    Control* c = tab_order_[i];
    if (c->CanTakeFocus() && c->common_.tab_stop && Usable(c)) {
      MoveFocus(c);
      return;
    }
  }
}

void Form::MoveFocus(Control* target) {
  if (target == active_) return;
  Control* old = active_;
  active_ = target;
  if (old) Control::Call(old->OnLostFocus);
  if (target && active_ == target) Control::Call(target->OnGotFocus);
}

void Form::FocusFirst() {
  for (Control* c : tab_order_) {
    if (c->CanTakeFocus() && c->common_.tab_stop && Usable(c)) {
      MoveFocus(c);
      return;
    }
  }
}

void Form::DefaultButtonChanged(CommandButton* button, bool is_default) {
  if (is_default) {
    default_button_ = button;
  } else if (default_button_ == button) {
    default_button_ = nullptr;
  }
}

void Form::CancelButtonChanged(CommandButton* button, bool is_cancel) {
  if (is_cancel) {
    cancel_button_ = button;
  } else if (cancel_button_ == button) {
    cancel_button_ = nullptr;
  }
}

int Form::TabIndexOf(const Control* control) const {
  auto it = std::find(tab_order_.begin(), tab_order_.end(), control);
  return it == tab_order_.end() ? -1 : static_cast<int>(it - tab_order_.begin());
}

void Form::SetTabIndexOf(Control* control, int position) {
  std::erase(tab_order_, control);
  position = std::clamp(position, 0, static_cast<int>(tab_order_.size()));
  tab_order_.insert(tab_order_.begin() + position, control);
}

Control* Form::FindControl(const std::string& name, int index) const {
  for (Control* c : controls_) {
    if (c->Name() == name && c->Index() == index) return c;
  }
  return nullptr;
}

FormSnapshot Form::Snapshot(LongTexts texts) const {
  FormSnapshot snap;
  snap.name = name_;
  auto& p = snap.properties;
  p.Add("Loaded", IsLoaded());
  p.Add("Caption", props_.caption);
  p.Add("Visible", props_.visible);
  p.Add("Modal", modal_);
  p.Add("Enabled", props_.enabled);
  p.Add("Left", props_.left);
  p.Add("Top", props_.top);
  p.Add("Width", props_.width);
  p.Add("Height", props_.height);
  char color[16];
  std::snprintf(color, sizeof color, "&H%08X&", static_cast<unsigned>(props_.back_color));
  p.Add("BackColor", std::string(color));
  p.Add("FontName", props_.font.name);
  p.Add("FontSize", props_.font.size);
  p.Add("FontBold", props_.font.bold);
  if (active_) {
    ControlSnapshot key;
    key.name = active_->Name();
    key.index = active_->Index();
    p.Add("ActiveControl", key.Key());
  } else {
    p.Add("ActiveControl", "");
  }
  p.Add("DefaultButton", default_button_ ? default_button_->Name() : std::string());
  p.Add("CancelButton", cancel_button_ ? cancel_button_->Name() : std::string());
  for (const Control* c : controls_) snap.controls.push_back(c->Snapshot(texts));
  return snap;
}

}  // namespace platform::ui
