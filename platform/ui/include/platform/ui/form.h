// A form: one window of the program, declared as a C++ class whose members are its controls.
//
//   class PayForm : public ui::Form {
//    public:
//     explicit PayForm(ui::Runtime& rt) : Form(rt, "PayForm") {
//       SetCaption("Payment");                       // design values, set while constructing
//       OK.SetCaption("OK");
//       OK.SetDefault(true);
//       OK.OnClick = [this] { OK_Click(); };
//     }
//     ui::TextBox Amount{this, "Amount"};
//     ui::CommandButton OK{this, "OK"};
//    protected:
//     void Form_Load() override { ... }
//    private:
//     void OK_Click() { Unload(); }
//   };
//
// There is one instance per form class, owned by the Runtime (`rt.Get<PayForm>()`); creating it
// does not load it. The first touch of any property of the form or of one of its controls loads
// it: Form_Load runs before the touching call goes on. Unload puts every control back to its
// design values; members of the class that are not controls keep their values, as module-level
// variables of a form do.
//
// Thread safety: the user-interface thread that owns the Runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/types.h"

namespace platform::ui {

class CommandButton;
class Runtime;

class Form {
 public:
  Form(Runtime& runtime, std::string name);
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  const std::string& Name() const { return name_; }
  Runtime& runtime() const { return runtime_; }

  // --- Lifecycle (the program's statements) ---
  bool IsLoaded() const { return state_ == State::kLoaded || state_ == State::kLoading; }
  // Which of the runtime's activations (a Show, also of a form already shown) brought this form
  // forward last; greater is newer, 0 for never. A front end that stacks windows of its own
  // brings a form forward when its number grows.
  std::uint64_t Activation() const { return activation_; }
  void Load();  // loads when not loaded; nothing otherwise
  // vbModeless returns at once; vbModal pumps the message loop until the form is hidden or
  // unloaded. Error 400 for a modal show of a form already shown, 401 for a modeless show while
  // a modal form is up.
  void Show(int style = vbModeless);
  void Hide();
  // Unloads with QueryUnload mode vbFormCode; false when QueryUnload or Unload cancelled.
  bool Unload();
  bool UnloadWithMode(int unload_mode);
  bool IsModal() const { return modal_; }
  // Redraws at once (a front end listening to the Runtime gets the form's snapshot).
  void Refresh();

  // --- Properties ---
  const std::string& Caption() const;
  void SetCaption(const std::string& caption);
  bool Visible() const;
  void SetVisible(bool visible);  // true shows modeless, false hides
  bool Enabled() const;
  void SetEnabled(bool enabled);
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void Move(int left, int top, int width, int height);
  Color BackColor() const;
  void SetBackColor(Color color);
  const Font& GetFont() const;
  void SetFont(const Font& font);
  Control* ActiveControl() const;
  CommandButton* DefaultButton() const;
  CommandButton* CancelButton() const;

  // --- What a person does ---
  // The window's close box: QueryUnload with vbFormControlMenu, then Unload.
  bool UserClose();
  // Enter: clicks the focused button, else the default button; with neither, the focused control
  // gets the key. Returns whether a button was clicked.
  bool PressEnter();
  // Esc: clicks the cancel button; without one the focused control gets the key.
  bool PressEscape();
  // Tab (Shift+Tab backwards): the focus moves to the next control in tab order that can take it.
  void PressTab(bool backwards = false);

  // --- Design order ---
  // Makes the order of the layout rows the form's design order: its controls (as snapshots and
  // Controls() list them) and its Tab order follow the rows that first named each control
  // (ui::ApplyLayout), and controls no row named follow them in the order they were made. For a
  // form whose controls are declared in more than one class (a base holding what several windows
  // share), so that the window's tables order it, not where a member is declared. Meant for the
  // end of the constructor, after its last ApplyLayout.
  void TakeLayoutOrder();
  // ApplyLayout's record of the rows' order.
  void NoteLaidOut(Control* control);

  // --- Inspection ---
  const std::vector<Control*>& Controls() const { return controls_; }
  Control* FindControl(const std::string& name, int index = -1) const;
  FormSnapshot Snapshot(LongTexts texts = LongTexts::kWhole) const;

 protected:
  // Events of the form; override what the form handles.
  virtual void Form_Load() {}
  virtual void Form_Activate() {}
  virtual void Form_QueryUnload(int& /*cancel*/, int /*unload_mode*/) {}
  virtual void Form_Unload(int& /*cancel*/) {}

 private:
  friend class Control;
  friend class CommandButton;
  friend class Runtime;

  enum class State { kDesign, kUnloaded, kLoading, kLoaded, kUnloading };

  struct Props {
    std::string caption;
    bool visible = false;
    bool enabled = true;
    int left = 0, top = 0, width = 4800, height = 3600;
    Color back_color = vbButtonFace;
    Font font;
  };

  void EnsureLoaded();
  // Puts the form back to its design state and off the loaded list (no events).
  void Discard();
  void EndDesign();  // called by the Runtime once the constructor has run
  void Register(Control* control);
  void Unregister(Control* control);
  void MoveFocus(Control* target);
  void FocusFirst();
  void DefaultButtonChanged(CommandButton* button, bool is_default);
  void CancelButtonChanged(CommandButton* button, bool is_cancel);
  void CheckUserCanAct() const;
  // Tab order as a list; TabIndex is the place in it.
  int TabIndexOf(const Control* control) const;
  void SetTabIndexOf(Control* control, int position);

  Runtime& runtime_;
  std::string name_;
  State state_ = State::kDesign;
  bool modal_ = false;
  std::uint64_t activation_ = 0;
  Props props_;
  Props design_props_;
  std::vector<Control*> controls_;
  std::vector<Control*> tab_order_;
  std::vector<Control*> design_tab_order_;
  std::vector<Control*> laid_out_;  // controls in the order layout rows first named them
  Control* active_ = nullptr;
  CommandButton* default_button_ = nullptr;
  CommandButton* cancel_button_ = nullptr;
  CommandButton* design_default_ = nullptr;
  CommandButton* design_cancel_ = nullptr;
};

}  // namespace platform::ui
