#include "platform/ui/controls.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/form.h"
#include "platform/ui/runtime.h"
#include "text_edit.h"

namespace platform::ui {

namespace {
int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }
int Len(const std::string& s) { return static_cast<int>(s.size()); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Label

Label::Label(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kLabel, std::move(name), index) {
  SetTabStop(false);
}

const std::string& Label::Caption() const { Touch(); return s_.caption; }
void Label::SetCaption(const std::string& caption) { Touch(); s_.caption = caption; }
int Label::Alignment() const { Touch(); return s_.alignment; }
void Label::SetAlignment(int alignment) { Touch(); s_.alignment = alignment; }
int Label::BorderStyle() const { Touch(); return s_.border_style; }
void Label::SetBorderStyle(int style) { Touch(); s_.border_style = style; }

void Label::Click() {
  CheckUserCanAct();
  Raise(OnClick);
}

void Label::DescribeProperties(PropertyList& out) const {
  Control::DescribeProperties(out);
  out.Add("Caption", SnapshotText(s_.caption));
  out.Add("Alignment", s_.alignment);
  out.Add("BorderStyle", s_.border_style);
}

// ---------------------------------------------------------------------------------------------
// TextBox

TextBox::TextBox(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kTextBox, std::move(name), index) {}

const std::string& TextBox::Text() const {
  Touch();
  Settle();
  return s_.text;
}

void TextBox::SetText(const std::string& text) {
  Touch();
  Settle();
  if (text == s_.text) return;  // nothing changes, not even the caret
  ReplaceText(text, 0);
}

void TextBox::PrependText(const std::string& head) {
  Touch();
  if (head.empty()) return;
  s_.prefix.push_back(head);
  s_.prefix_length += head.size();
  s_.sel_start = 0;
  s_.sel_length = 0;
  Raise(OnChange);
}

std::string TextBox::FirstLine() const {
  Touch();
  if (!s_.prefix.empty()) {
    const std::string& newest = s_.prefix.back();
    if (const std::size_t end = newest.find("\r\n"); end != std::string::npos) {
      return newest.substr(0, end);
    }
  }
  Settle();
  return s_.text.substr(0, s_.text.find("\r\n"));
}

std::uint64_t TextBox::TextRevision() const {
  Touch();
  return revision_;
}

std::size_t TextBox::TextLength() const {
  Touch();
  return s_.prefix_length + s_.text.size();
}

std::string TextBox::TextHead(std::size_t length) const {
  Touch();
  std::string head;
  head.reserve(length);
  // The newest part stands first; the parts reached are only those the head covers.
  for (auto it = s_.prefix.rbegin(); it != s_.prefix.rend() && head.size() < length; ++it) {
    head.append(*it, 0, length - head.size());
  }
  if (head.size() < length) head.append(s_.text, 0, length - head.size());
  return head;
}

void TextBox::RestoreDesign() {
  ControlWithState::RestoreDesign();
  ++revision_;
}

void TextBox::Settle() const {
  auto& s = const_cast<TextBoxState&>(s_);
  if (s.prefix.empty()) return;
  std::size_t size = s.text.size();
  for (const std::string& part : s.prefix) size += part.size();
  std::string joined;
  joined.reserve(size);
  for (auto it = s.prefix.rbegin(); it != s.prefix.rend(); ++it) joined += *it;
  joined += s.text;
  s.text = std::move(joined);
  s.prefix.clear();
  s.prefix_length = 0;
}

void TextBox::ReplaceText(std::string text, int caret) {
  Settle();
  const bool changed = text != s_.text;
  s_.text = std::move(text);
  s_.sel_start = Clamp(caret, 0, Len(s_.text));
  s_.sel_length = 0;
  if (changed) {
    ++revision_;
    Raise(OnChange);
  }
}

bool TextBox::Locked() const { Touch(); return s_.locked; }
void TextBox::SetLocked(bool locked) { Touch(); s_.locked = locked; }
int TextBox::MaxLength() const { Touch(); return s_.max_length; }
void TextBox::SetMaxLength(int length) {
  Touch();
  if (length < 0) throw UiError(380, "Invalid property value: MaxLength");
  s_.max_length = length;
}
const std::string& TextBox::PasswordChar() const { Touch(); return s_.password_char; }
void TextBox::SetPasswordChar(const std::string& mask) {
  Touch();
  if (mask.size() > 1) throw UiError(380, "Invalid property value: PasswordChar");
  s_.password_char = mask;
}
bool TextBox::MultiLine() const { Touch(); return s_.multi_line; }
void TextBox::SetMultiLine(bool multi_line) { Touch(); s_.multi_line = multi_line; }
int TextBox::ScrollBars() const { Touch(); return s_.scroll_bars; }
void TextBox::SetScrollBars(int bars) { Touch(); s_.scroll_bars = bars; }
int TextBox::Alignment() const { Touch(); return s_.alignment; }
void TextBox::SetAlignment(int alignment) { Touch(); s_.alignment = alignment; }
int TextBox::BorderStyle() const { Touch(); return s_.border_style; }
void TextBox::SetBorderStyle(int style) { Touch(); s_.border_style = style; }

int TextBox::SelStart() const { Touch(); return s_.sel_start; }
void TextBox::SetSelStart(int start) {
  Touch();
  Settle();
  if (start < 0) throw UiError(380, "Invalid property value: SelStart");
  s_.sel_start = std::min(start, Len(s_.text));
  s_.sel_length = 0;
}
int TextBox::SelLength() const { Touch(); return s_.sel_length; }
void TextBox::SetSelLength(int length) {
  Touch();
  Settle();
  if (length < 0) throw UiError(380, "Invalid property value: SelLength");
  s_.sel_length = std::min(length, Len(s_.text) - s_.sel_start);
}
std::string TextBox::SelText() const {
  Touch();
  Settle();
  return s_.text.substr(s_.sel_start, s_.sel_length);
}
void TextBox::SetSelText(const std::string& text) {
  Touch();
  Settle();
  ReplaceText(internal::Splice(s_.text, s_.sel_start, s_.sel_length, text),
              s_.sel_start + Len(text));
}

void TextBox::Click() {
  CheckUserCanAct();
  UserFocus();
  Raise(OnClick);
}

void TextBox::ClickAt(int position) {
  CheckUserCanAct();
  UserFocus();
  Settle();
  s_.sel_start = std::max(0, std::min(position, Len(s_.text)));
  s_.sel_length = 0;
  Raise(OnClick);
}

void TextBox::TypeKey(int key_ascii) {
  CheckUserCanAct();
  UserFocus();
  KeyFromForm(key_ascii);
}

void TextBox::KeyFromForm(int key_ascii) {
  int key = key_ascii;
  Raise(OnKeyPress, key);
  if (key == 0 || s_.locked) return;
  Settle();
  const std::string& t = s_.text;
  const int start = s_.sel_start;
  const int length = s_.sel_length;
  if (key == vbKeyBack) {
    if (length > 0) {
      ReplaceText(internal::Splice(t, start, length, ""), start);
    } else if (start > 0) {
      ReplaceText(internal::Splice(t, start - 1, 1, ""), start - 1);
    }
    return;
  }
  std::string insert;
  if (key == vbKeyReturn) {
    if (!s_.multi_line) return;
    insert = "\r\n";
  } else if (key < 32 || key == 127 || key > 255) {
    return;  // control characters edit nothing
  } else {
    insert.assign(1, static_cast<char>(key));
  }
  if (s_.max_length > 0 && Len(t) - length + Len(insert) > s_.max_length) return;
  ReplaceText(internal::Splice(t, start, length, insert), start + Len(insert));
}

void TextBox::PressKey(int key_code, int shift) {
  CheckUserCanAct();
  UserFocus();
  int key = key_code;
  Raise(OnKeyDown, key, shift);
  if (key == 0) return;
  Settle();
  internal::EditField field{s_.text, s_.sel_start, s_.sel_length};
  if (internal::EditKey(field, key, s_.locked)) {
    ReplaceText(std::move(field.text), field.sel_start);
  } else {
    s_.sel_start = field.sel_start;
    s_.sel_length = field.sel_length;
  }
}

void TextBox::TypeText(const std::string& text) {
  for (unsigned char c : text) TypeKey(c);
}

void TextBox::Paste(const std::string& text) {
  CheckUserCanAct();
  UserFocus();
  Settle();
  if (s_.locked) return;
  std::string insert = text;
  if (s_.max_length > 0) {
    const int room = s_.max_length - (Len(s_.text) - s_.sel_length);
    insert.resize(static_cast<std::size_t>(Clamp(room, 0, Len(insert))));
  }
  ReplaceText(internal::Splice(s_.text, s_.sel_start, s_.sel_length, insert),
              s_.sel_start + Len(insert));
}

void TextBox::EnterText(const std::string& text) {
  CheckUserCanAct();
  UserFocus();
  Settle();
  if (s_.locked) return;
  std::string whole = text;
  if (s_.max_length > 0 && Len(whole) > s_.max_length) {
    whole.resize(static_cast<std::size_t>(s_.max_length));
  }
  const int caret = Len(whole);
  ReplaceText(std::move(whole), caret);
}

void TextBox::DescribeProperties(PropertyList& out) const { Describe(out, false); }

void TextBox::DescribeTextByRevision(PropertyList& out) const { Describe(out, true); }

void TextBox::Describe(PropertyList& out, bool text_by_revision) const {
  Control::DescribeProperties(out);
  if (text_by_revision && s_.multi_line && s_.password_char.empty() && !Sensitive()) {
    // A progress window's text: the front end keeps it and asks only for what is new.
    out.Add("TextRevision", std::to_string(revision_));
  } else if (!s_.password_char.empty()) {
    Settle();
    out.Add("Text", std::string(s_.text.size(), s_.password_char[0]));
  } else {
    Settle();
    out.Add("Text", SnapshotText(s_.text));
  }
  out.Add("Locked", s_.locked);
  out.Add("MaxLength", s_.max_length);
  out.Add("PasswordChar", s_.password_char);
  out.Add("MultiLine", s_.multi_line);
  out.Add("ScrollBars", s_.scroll_bars);
  out.Add("Alignment", s_.alignment);
  out.Add("BorderStyle", s_.border_style);
  out.Add("SelStart", s_.sel_start);
  out.Add("SelLength", s_.sel_length);
}

// ---------------------------------------------------------------------------------------------
// CheckBox

CheckBox::CheckBox(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kCheckBox, std::move(name), index) {}

const std::string& CheckBox::Caption() const { Touch(); return s_.caption; }
void CheckBox::SetCaption(const std::string& caption) { Touch(); s_.caption = caption; }
int CheckBox::Value() const { Touch(); return s_.value; }

void CheckBox::SetValue(int value) {
  Touch();
  if (value < vbUnchecked || value > vbGrayed) throw UiError(380, "Invalid property value: Value");
  if (value == s_.value) return;
  s_.value = value;
  Raise(OnClick);
}

void CheckBox::Click() {
  CheckUserCanAct();
  UserFocus();
  s_.value = s_.value == vbChecked ? vbUnchecked : vbChecked;
  Raise(OnClick);
}

void CheckBox::DescribeProperties(PropertyList& out) const {
  Control::DescribeProperties(out);
  out.Add("Caption", s_.caption);
  out.Add("Value", s_.value);
}

// ---------------------------------------------------------------------------------------------
// OptionButton

OptionButton::OptionButton(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kOptionButton, std::move(name), index) {}

const std::string& OptionButton::Caption() const { Touch(); return s_.caption; }
void OptionButton::SetCaption(const std::string& caption) { Touch(); s_.caption = caption; }
bool OptionButton::Value() const { Touch(); return s_.value; }

void OptionButton::SetValue(bool value) {
  Touch();
  if (!value) {
    s_.value = false;
    return;
  }
  if (s_.value) return;
  for (Control* c : Parent().Controls()) {
    if (c != this && c->Kind() == ControlKind::kOptionButton && c->Container() == Container()) {
      static_cast<OptionButton*>(c)->s_.value = false;
    }
  }
  s_.value = true;
  Raise(OnClick);
}

void OptionButton::Click() {
  CheckUserCanAct();
  UserFocus();
  SetValue(true);
}

void OptionButton::DescribeProperties(PropertyList& out) const {
  Control::DescribeProperties(out);
  out.Add("Caption", s_.caption);
  out.Add("Value", s_.value);
}

// ---------------------------------------------------------------------------------------------
// CommandButton

CommandButton::CommandButton(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kCommandButton, std::move(name), index) {}

CommandButton::~CommandButton() {
  Form& f = Parent();
  if (f.default_button_ == this) f.default_button_ = nullptr;
  if (f.cancel_button_ == this) f.cancel_button_ = nullptr;
  if (f.design_default_ == this) f.design_default_ = nullptr;
  if (f.design_cancel_ == this) f.design_cancel_ = nullptr;
}

const std::string& CommandButton::Caption() const { Touch(); return s_.caption; }
void CommandButton::SetCaption(const std::string& caption) { Touch(); s_.caption = caption; }
bool CommandButton::Default() const { Touch(); return Parent().default_button_ == this; }
void CommandButton::SetDefault(bool is_default) {
  Touch();
  Parent().DefaultButtonChanged(this, is_default);
}
bool CommandButton::Cancel() const { Touch(); return Parent().cancel_button_ == this; }
void CommandButton::SetCancel(bool is_cancel) {
  Touch();
  Parent().CancelButtonChanged(this, is_cancel);
}
void CommandButton::SetValue(bool value) {
  Touch();
  if (value) Raise(OnClick);
}

void CommandButton::Click() {
  CheckUserCanAct();
  UserFocus();
  Raise(OnClick);
}

void CommandButton::DescribeProperties(PropertyList& out) const {
  Control::DescribeProperties(out);
  out.Add("Caption", s_.caption);
  out.Add("Default", Parent().default_button_ == this);
  out.Add("Cancel", Parent().cancel_button_ == this);
}

// ---------------------------------------------------------------------------------------------
// Frame, Image, PictureBox, Line

Frame::Frame(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kFrame, std::move(name), index) {
  SetTabStop(false);
}
const std::string& Frame::Caption() const { Touch(); return s_.caption; }
void Frame::SetCaption(const std::string& caption) { Touch(); s_.caption = caption; }
int Frame::BorderStyle() const { Touch(); return s_.border_style; }
void Frame::SetBorderStyle(int style) { Touch(); s_.border_style = style; }
void Frame::DescribeProperties(PropertyList& out) const {
  Control::DescribeProperties(out);
  out.Add("Caption", s_.caption);
  out.Add("BorderStyle", s_.border_style);
}

Image::Image(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kImage, std::move(name), index) {}
const std::string& Image::Picture() const { Touch(); return s_.picture; }
void Image::SetPicture(const std::string& picture) { Touch(); s_.picture = picture; }
bool Image::Stretch() const { Touch(); return s_.stretch; }
void Image::SetStretch(bool stretch) { Touch(); s_.stretch = stretch; }
void Image::Click() {
  CheckUserCanAct();
  Raise(OnClick);
}
void Image::DescribeProperties(PropertyList& out) const {
  Control::DescribeProperties(out);
  out.Add("Picture", s_.picture);
  out.Add("Stretch", s_.stretch);
}

PictureBox::PictureBox(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kPictureBox, std::move(name), index) {}
const std::string& PictureBox::Picture() const { Touch(); return s_.picture; }
void PictureBox::SetPicture(const std::string& picture) { Touch(); s_.picture = picture; }
int PictureBox::BorderStyle() const { Touch(); return s_.border_style; }
void PictureBox::SetBorderStyle(int style) { Touch(); s_.border_style = style; }
bool PictureBox::AutoRedraw() const { Touch(); return s_.auto_redraw; }
void PictureBox::SetAutoRedraw(bool auto_redraw) { Touch(); s_.auto_redraw = auto_redraw; }
void PictureBox::Click() {
  CheckUserCanAct();
  UserFocus();
  Raise(OnClick);
}
void PictureBox::DescribeProperties(PropertyList& out) const {
  Control::DescribeProperties(out);
  out.Add("Picture", s_.picture);
  out.Add("BorderStyle", s_.border_style);
  out.Add("AutoRedraw", s_.auto_redraw);
}

Line::Line(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kLine, std::move(name), index) {}
int Line::X1() const { Touch(); return s_.x1; }
int Line::Y1() const { Touch(); return s_.y1; }
int Line::X2() const { Touch(); return s_.x2; }
int Line::Y2() const { Touch(); return s_.y2; }
void Line::SetEnds(int x1, int y1, int x2, int y2) {
  Touch();
  s_.x1 = x1;
  s_.y1 = y1;
  s_.x2 = x2;
  s_.y2 = y2;
}
Color Line::BorderColor() const { Touch(); return s_.border_color; }
void Line::SetBorderColor(Color color) { Touch(); s_.border_color = color; }
int Line::BorderWidth() const { Touch(); return s_.border_width; }
void Line::SetBorderWidth(int width) { Touch(); s_.border_width = width; }
void Line::DescribeProperties(PropertyList& out) const {
  Control::DescribeProperties(out);
  out.Add("X1", s_.x1);
  out.Add("Y1", s_.y1);
  out.Add("X2", s_.x2);
  out.Add("Y2", s_.y2);
  out.Add("BorderColor", static_cast<long long>(s_.border_color));
  out.Add("BorderWidth", s_.border_width);
}

// ---------------------------------------------------------------------------------------------
// Timer

namespace {
int NextTimerId() {
  static std::atomic<int> next{1};
  return next++;
}
}  // namespace

Timer::Timer(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kTimer, std::move(name), index), timer_id_(NextTimerId()) {}

Timer::~Timer() { Parent().runtime().DisarmTimer(this); }

int Timer::Interval() const { Touch(); return s_.interval; }

void Timer::SetInterval(int milliseconds) {
  Touch();
  if (milliseconds < 0 || milliseconds > 65535) {
    throw UiError(380, "Invalid property value: Interval");
  }
  s_.interval = milliseconds;
  Rearm();
}

void Timer::Rearm() {
  Runtime& rt = Parent().runtime();
  if (Parent().IsLoaded() && RawEnabled() && s_.interval > 0) {
    rt.ArmTimer(this);
  } else {
    rt.DisarmTimer(this);
  }
}

void Timer::Tick() {
  if (!Parent().IsLoaded() || !RawEnabled()) return;
  Raise(OnTimer);
}

void Timer::OnFormLoaded() { Rearm(); }
void Timer::OnFormUnloading() { Parent().runtime().DisarmTimer(this); }

void Timer::DescribeProperties(PropertyList& out) const {
  out.Add("Enabled", RawEnabled());
  out.Add("Interval", s_.interval);
}

}  // namespace platform::ui
