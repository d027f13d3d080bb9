// The simple controls: label, text box, check box, option button, command button, frame, image,
// picture box, line and timer. Lists are in list_controls.h, the grid in grid.h, the tab control
// in tab_control.h. See control.h for the rules every control follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/control.h"

namespace platform::ui {

struct LabelState {
  std::string caption;
  int alignment = vbLeftJustify;
  int border_style = 0;
};

class Label : public ControlWithState<LabelState> {
 public:
  Label(Form* form, std::string name, int index = -1);

  const std::string& Caption() const;
  void SetCaption(const std::string& caption);
  int Alignment() const;
  void SetAlignment(int alignment);
  int BorderStyle() const;
  void SetBorderStyle(int style);

  void Click();  // user action
  std::function<void()> OnClick;

 protected:
  void DescribeProperties(PropertyList& out) const override;
};

struct TextBoxState {
  std::string text;
  bool locked = false;
  int max_length = 0;
  std::string password_char;
  bool multi_line = false;
  int scroll_bars = 0;
  int alignment = vbLeftJustify;
  int border_style = 1;
  int sel_start = 0;
  int sel_length = 0;
  // Texts put in front of `text` and not yet joined to it, the newest last (see PrependText).
  std::vector<std::string> prefix;
  std::size_t prefix_length = 0;  // of all the parts together
};

// A text box. Code that sets Text to a different text raises Change and puts the caret at 0;
// setting the text it already holds changes nothing (the caret stays).
// Typing goes through KeyPress first: its handler may change the key code or set it to 0 to
// cancel it. Then the key edits the text at the selection unless the box is locked: Backspace
// deletes the selection or the character before the caret, a printable character replaces the
// selection (refused when it would pass MaxLength), Enter adds a line break in a multi-line box
// only, other control characters are dropped.
class TextBox : public ControlWithState<TextBoxState> {
 public:
  TextBox(Form* form, std::string name, int index = -1);

  const std::string& Text() const;
  void SetText(const std::string& text);
  // Text = `head` & Text, as SetText would set it (Change raised, caret at 0), at a cost that
  // does not grow with the text held: the parts are joined when the text is next read. A
  // progress window that puts each new line on top adds lines this way.
  void PrependText(const std::string& head);
  // The text up to its first CR LF (all of it when it has none), without joining the parts.
  std::string FirstLine() const;
  // For a front end that keeps the text itself: a number that changes whenever the text changes
  // otherwise than by PrependText (set, typed, restored at unload), the text's length, and its
  // first `length` bytes (what was put on top since a length seen before), none of which joins
  // the parts, so each costs what it returns and not the text held.
  std::uint64_t TextRevision() const;
  std::size_t TextLength() const;
  std::string TextHead(std::size_t length) const;
  bool Locked() const;
  void SetLocked(bool locked);
  int MaxLength() const;  // 0: no limit
  void SetMaxLength(int length);
  const std::string& PasswordChar() const;  // "" or one character
  void SetPasswordChar(const std::string& mask);
  bool MultiLine() const;
  void SetMultiLine(bool multi_line);
  int ScrollBars() const;
  void SetScrollBars(int bars);
  int Alignment() const;
  void SetAlignment(int alignment);
  int BorderStyle() const;  // 1 fixed single (the default), 0 none
  void SetBorderStyle(int style);

  // Selection in characters; setters clamp to the text as Windows does.
  int SelStart() const;
  void SetSelStart(int start);
  int SelLength() const;
  void SetSelLength(int length);
  std::string SelText() const;
  void SetSelText(const std::string& text);  // replaces the selection (raises Change)

  // User actions. TypeKey takes the focus first (keeping the caret where it is), then one key.
  void Click();
  // A click between two characters: focus, caret at `position` (clamped), then Click.
  void ClickAt(int position);
  void TypeKey(int key_ascii);
  void TypeText(const std::string& text);  // one TypeKey per character
  // The user's paste: replaces the selection with `text` in one change (no KeyPress).
  void Paste(const std::string& text);
  // The box's whole text as the user left it without keys (an input method, dictation, a tool
  // that sets it): focus, then `text` in one change (no KeyPress), caret at its end; cut to
  // MaxLength, nothing in a locked box.
  void EnterText(const std::string& text);
  // A key without a character (vbKeyLeft, vbKeyDelete, vbKeyF1, ...): KeyDown first, whose
  // handler may set the code to 0; then the caret keys move the caret and Delete deletes (not in
  // a locked box). Such keys never reach KeyPress. Shift is passed to KeyDown only.
  void PressKey(int key_code, int shift = 0);

  std::function<void()> OnChange;
  std::function<void(int& key_ascii)> OnKeyPress;
  std::function<void(int& key_code, int shift)> OnKeyDown;
  std::function<void()> OnClick;

  bool CanTakeFocus() const override { return true; }

 protected:
  void DescribeProperties(PropertyList& out) const override;
  void DescribeTextByRevision(PropertyList& out) const override;
  void KeyFromForm(int key_ascii) override;
  void RestoreDesign() override;

 private:
  void ReplaceText(std::string text, int caret);
  // Joins the parts of PrependText into the text.
  void Settle() const;
  void Describe(PropertyList& out, bool text_by_revision) const;

  std::uint64_t revision_ = 0;  // kept across unload: it never goes back
};

struct CheckBoxState {
  std::string caption;
  int value = vbUnchecked;
};

// A check box. Setting Value from code raises Click when the value changes; a user click turns
// Checked to Unchecked and anything else to Checked, then raises Click.
class CheckBox : public ControlWithState<CheckBoxState> {
 public:
  CheckBox(Form* form, std::string name, int index = -1);

  const std::string& Caption() const;
  void SetCaption(const std::string& caption);
  int Value() const;  // vbUnchecked, vbChecked, vbGrayed
  void SetValue(int value);
  bool Checked() const { return Value() == vbChecked; }

  void Click();  // user action
  std::function<void()> OnClick;

  bool CanTakeFocus() const override { return true; }

 protected:
  void DescribeProperties(PropertyList& out) const override;
};

struct OptionButtonState {
  std::string caption;
  bool value = false;
};

// An option button. The option buttons that share a container (the form, a frame, a picture box
// or a tab control) form one group: choosing one clears the others. Setting Value true from code
// or a user click raises Click on the chosen button when it was not chosen before; the buttons
// that get cleared raise nothing.
class OptionButton : public ControlWithState<OptionButtonState> {
 public:
  OptionButton(Form* form, std::string name, int index = -1);

  const std::string& Caption() const;
  void SetCaption(const std::string& caption);
  bool Value() const;
  void SetValue(bool value);

  void Click();  // user action
  std::function<void()> OnClick;

  bool CanTakeFocus() const override { return true; }

 protected:
  void DescribeProperties(PropertyList& out) const override;
};

// The index of the chosen button of an option group kept as a control array, or -1.
inline int ChosenIndex(const ControlArray<OptionButton>& group) {
  for (int i : group.Indexes()) {
    if (group[i].Value()) return i;
  }
  return -1;
}

struct CommandButtonState {
  std::string caption;
};

// A command button. One button of a form may be its Default (Enter clicks it) and one its Cancel
// (Esc clicks it); making a button the default takes the role from the one before. SetValue(true)
// from code clicks it, as Windows programs do to press a button in code.
class CommandButton : public ControlWithState<CommandButtonState> {
 public:
  CommandButton(Form* form, std::string name, int index = -1);
  ~CommandButton() override;

  const std::string& Caption() const;
  void SetCaption(const std::string& caption);
  bool Default() const;
  void SetDefault(bool is_default);
  bool Cancel() const;
  void SetCancel(bool is_cancel);
  void SetValue(bool value);

  void Click();  // user action: takes the focus, then Click
  std::function<void()> OnClick;

  bool CanTakeFocus() const override { return true; }

 protected:
  void DescribeProperties(PropertyList& out) const override;

 private:
  friend class Form;
};

struct FrameState {
  std::string caption;
  int border_style = 1;
};

// A frame: a captioned container. Hiding or disabling it hides or disables what it holds.
class Frame : public ControlWithState<FrameState> {
 public:
  Frame(Form* form, std::string name, int index = -1);
  const std::string& Caption() const;
  void SetCaption(const std::string& caption);
  int BorderStyle() const;
  void SetBorderStyle(int style);

 protected:
  void DescribeProperties(PropertyList& out) const override;
};

struct ImageState {
  std::string picture;
  bool stretch = false;
};

// An image: a picture, named by the resource or file it shows. Takes no focus.
class Image : public ControlWithState<ImageState> {
 public:
  Image(Form* form, std::string name, int index = -1);
  const std::string& Picture() const;
  void SetPicture(const std::string& picture);
  bool Stretch() const;
  void SetStretch(bool stretch);

  void Click();  // user action
  std::function<void()> OnClick;

 protected:
  void DescribeProperties(PropertyList& out) const override;
};

struct PictureBoxState {
  std::string picture;
  int border_style = 1;
  bool auto_redraw = false;
};

// A picture box: a picture that is also a container.
class PictureBox : public ControlWithState<PictureBoxState> {
 public:
  PictureBox(Form* form, std::string name, int index = -1);
  const std::string& Picture() const;
  void SetPicture(const std::string& picture);
  int BorderStyle() const;
  void SetBorderStyle(int style);
  bool AutoRedraw() const;
  void SetAutoRedraw(bool auto_redraw);

  void Click();  // user action
  std::function<void()> OnClick;

  bool CanTakeFocus() const override { return true; }

 protected:
  void DescribeProperties(PropertyList& out) const override;
};

struct LineState {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Color border_color = vbWindowText;
  int border_width = 1;
};

// A line from (X1, Y1) to (X2, Y2), in twips.
class Line : public ControlWithState<LineState> {
 public:
  Line(Form* form, std::string name, int index = -1);
  int X1() const;
  int Y1() const;
  int X2() const;
  int Y2() const;
  void SetEnds(int x1, int y1, int x2, int y2);
  Color BorderColor() const;
  void SetBorderColor(Color color);
  int BorderWidth() const;
  void SetBorderWidth(int width);

 protected:
  void DescribeProperties(PropertyList& out) const override;
};

struct TimerState {
  int interval = 0;
};

// A timer. While its form is loaded, Enabled is true and Interval (milliseconds) is above 0,
// Timer is raised every Interval on the process clock, through the owner thread's message queue
// (so only while that thread pumps through the Runtime). Setting Enabled or Interval starts the
// count again. Ticks that fall due while the thread is busy are merged into one.
class Timer : public ControlWithState<TimerState> {
 public:
  Timer(Form* form, std::string name, int index = -1);
  ~Timer() override;

  int Interval() const;
  void SetInterval(int milliseconds);
  bool TimerEnabled() const { return Enabled(); }

  std::function<void()> OnTimer;

 protected:
  void DescribeProperties(PropertyList& out) const override;
  void OnFormLoaded() override;
  void OnFormUnloading() override;

 private:
  friend class Runtime;
  friend class Control;
  void Rearm();
  void Tick();
  const int timer_id_;
};

}  // namespace platform::ui
