// The base of every control: name and array index, container, visibility, enabled state,
// position and size in twips, font, colours, tab order and focus events.
//
// A control belongs to one form for its whole life and is declared as a member of that form's
// class. Reading or writing any property loads the form first when it is not loaded (a form is
// loaded by its first touch); while the form's constructor lays it out, nothing loads. Unloading
// the form puts every property back to its design value; event handlers stay connected.
//
// Two kinds of calls change a control. Properties (SetText, SetValue, SetListIndex, ...) are what
// the program's code does, and raise the events Windows raises for them. User actions (Click,
// TypeKey, TypeText, Choose, ...) are what a person does, and are refused with a UiError unless
// the form is shown, the control is shown and enabled, and no modal form stands above its form.
//
// Thread safety: the user-interface thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/snapshot.h"
#include "platform/ui/types.h"

namespace platform::ui {

class Form;

enum class ControlKind {
  kLabel,
  kTextBox,
  kCheckBox,
  kOptionButton,
  kComboBox,
  kListBox,
  kCommandButton,
  kFrame,
  kImage,
  kPictureBox,
  kLine,
  kTimer,
  kTabControl,
  kGrid,
};

const char* ControlKindName(ControlKind kind);

class Control {
 public:
  Control(Form* form, ControlKind kind, std::string name, int index);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const std::string& Name() const { return name_; }
  int Index() const { return index_; }  // -1 outside a control array
  ControlKind Kind() const { return kind_; }
  Form& Parent() const { return *form_; }

  // The frame, picture box or tab control that holds this control; nullptr for the form. `tab`
  // names the page of a tab control (the control is shown only while that page is current).
  void SetContainer(Control& container, int tab = -1);
  Control* Container() const { return container_; }
  int ContainerTab() const { return container_tab_; }

  bool Visible() const;
  void SetVisible(bool visible);
  bool Enabled() const;
  void SetEnabled(bool enabled);
  // Shown as far as the form goes: itself, every container and the container's current tab page.
  bool IsShown() const;
  // Enabled together with every container.
  bool IsEnabledInContainers() const;

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetLeft(int twips);
  void SetTop(int twips);
  void SetWidth(int twips);
  void SetHeight(int twips);
  void Move(int left, int top, int width, int height);

  const Font& GetFont() const;
  void SetFont(const Font& font);
  Color ForeColor() const;
  void SetForeColor(Color color);
  Color BackColor() const;
  void SetBackColor(Color color);

  const std::string& Tag() const;
  void SetTag(const std::string& tag);
  const std::string& ToolTipText() const;
  void SetToolTipText(const std::string& text);

  // Tab order: every control that can take the focus has a place; setting one moves the others
  // along, as Windows does.
  int TabIndex() const;
  void SetTabIndex(int position);
  bool TabStop() const;
  void SetTabStop(bool stop);
  virtual bool CanTakeFocus() const { return false; }

  // Gives this control the focus from code; fails (error 5) when it cannot take it now.
  void SetFocus();
  bool HasFocus() const;

  // Marks a control whose text is a secret (card or account number): snapshots show its last four
  // characters at most.
  void SetSensitive(bool sensitive) { sensitive_ = sensitive; }
  bool Sensitive() const { return sensitive_; }

  std::function<void()> OnGotFocus;
  std::function<void()> OnLostFocus;

  ControlSnapshot Snapshot(LongTexts texts = LongTexts::kWhole) const;

 protected:
  // Loads the owning form when it is not loaded; every property accessor calls it first.
  void Touch() const;
  // Refuses a user action unless a person could do it now.
  void CheckUserCanAct() const;
  // Moves the focus here as a click or a key would (nothing when the control takes no focus).
  void UserFocus();
  // Runs a handler; a copy is called so that a handler may replace itself.
  template <typename... Args, typename... CallArgs>
  static void Call(const std::function<void(Args...)>& handler, CallArgs&&... args) {
    if (!handler) return;
    auto copy = handler;
    copy(std::forward<CallArgs>(args)...);
  }
  // Raises an event: nothing while the form's constructor lays the form out, as design-time
  // values raise no events.
  template <typename... Args, typename... CallArgs>
  void Raise(const std::function<void(Args...)>& handler, CallArgs&&... args) const {
    if (InDesign()) return;
    Call(handler, std::forward<CallArgs>(args)...);
  }
  bool InDesign() const;
  // Raw state for the runtime's own bookkeeping (reading it loads nothing).
  bool RawEnabled() const { return common_.enabled; }
  bool RawVisible() const { return common_.visible; }
  // Gives a key that the form routes here (Enter or Esc without a button to take it).
  virtual void KeyFromForm(int /*key_ascii*/) {}
  // Text for a snapshot of a text this control shows, masked when it is a secret.
  std::string SnapshotText(const std::string& text) const;

  virtual void DescribeProperties(PropertyList& out) const;
  // The same, a multi-line box's text as its revision (LongTexts::kByRevision).
  virtual void DescribeTextByRevision(PropertyList& out) const { DescribeProperties(out); }
  // Keeps the design values (after the form's constructor) and restores them (at unload).
  virtual void SaveDesign();
  virtual void RestoreDesign();
  // Called when the form finishes loading or starts unloading.
  virtual void OnFormLoaded() {}
  virtual void OnFormUnloading() {}

 private:
  friend class Form;

  struct Common {
    bool visible = true;
    bool enabled = true;
    int left = 0, top = 0, width = 1215, height = 375;
    Font font;
    Color fore_color = vbButtonText;
    Color back_color = vbButtonFace;
    std::string tag;
    std::string tooltip;
    bool tab_stop = true;
  };

  Form* form_;
  ControlKind kind_;
  std::string name_;
  int index_;
  Control* container_ = nullptr;
  int container_tab_ = -1;
  bool sensitive_ = false;
  Common common_;
  Common design_common_;
};

// A control with properties of its own beyond the common ones, held in one record `s_`. The
// record is kept with the common properties when the form has loaded and put back on unload.
template <typename State, typename Base = Control>
class ControlWithState : public Base {
 protected:
  using Base::Base;
  void SaveDesign() override {
    Base::SaveDesign();
    design_ = s_;
  }
  void RestoreDesign() override {
    Base::RestoreDesign();
    s_ = design_;
  }

  State s_;

 private:
  State design_;
};

// Controls that share one name and differ by index, such as the option buttons of one choice.
// The elements are fixed when the form is designed; indexes need not be contiguous.
template <typename T>
class ControlArray {
 public:
  ControlArray(Form* form, const std::string& name, std::initializer_list<int> indexes) {
    for (int i : indexes) elements_.emplace(i, std::make_unique<T>(form, name, i));
  }

  // The element at `index`; error 340 when there is none.
  T& operator[](int index) const {
    auto it = elements_.find(index);
    if (it == elements_.end()) {
      throw UiError(340, "Control array element '" + std::to_string(index) + "' doesn't exist");
    }
    return *it->second;
  }
  T& operator()(int index) const { return (*this)[index]; }
  bool Contains(int index) const { return elements_.count(index) != 0; }
  std::vector<int> Indexes() const {
    std::vector<int> out;
    for (const auto& [i, e] : elements_) out.push_back(i);
    return out;
  }
  // Visits the elements in index order (for wiring one handler that takes the index).
  void ForEach(const std::function<void(int, T&)>& visit) const {
    for (const auto& [i, e] : elements_) visit(i, *e);
  }

 private:
  std::map<int, std::unique_ptr<T>> elements_;
};

}  // namespace platform::ui
