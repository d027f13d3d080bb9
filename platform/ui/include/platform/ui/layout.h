// A form's design as data: one row per control holding what a form designer keeps for it (kind,
// caption, position and size in twips, container, initial state). A form's constructor calls
// ApplyLayout once with its table; event wiring and values computed at run time stay in code.
//
//   using K = ui::ControlKind;
//   const ui::LayoutRow kPayFormLayout[] = {
//       {.control = "AmountLabel", .kind = K::kLabel, .caption = "Amount",
//        .at = ui::Bounds{240, 240, 1575, 255}},
//       {.control = "Amount", .kind = K::kTextBox, .at = ui::Bounds{1800, 240, 1455, 285}},
//       {.control = "OK", .kind = K::kCommandButton, .caption = "OK", .state = ui::kDefault},
//   };
//   PayForm::PayForm(ui::Runtime& rt) : Form(rt, "PayForm") {
//     ui::ApplyLayout(*this, kPayFormLayout);
//     OK.OnClick = [this] { OK_Click(); };
//   }
//
// Rows name controls as the form declares them, so a table reads like the window it draws. A
// row that names no control of the form, gives the wrong kind or sets a property its kind does
// not have is a fault of the table: ApplyLayout throws UiError (number 5) naming the row, so a
// test that builds the form finds it. Rows are applied in order; within a row the container
// comes first (an option button joins its group there), list entries before the text.
//
// Meant for a form's constructor: values set then are design values (no events, restored at
// unload). Thread safety: the form's user-interface thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/types.h"

namespace platform::ui {

class Form;
struct FormSnapshot;

// Position and size in twips. For a line: X1, Y1, X2, Y2.
struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Initial state of a row, added together.
enum LayoutState : unsigned {
  kHidden = 1u << 0,          // Visible = False
  kDisabled = 1u << 1,        // Enabled = False
  kChosen = 1u << 2,          // a check box checked, an option button chosen
  kLocked = 1u << 3,          // text box, combo box
  kSensitive = 1u << 4,       // a secret: snapshots show its last four characters at most
  kSorted = 1u << 5,          // list controls (set before the row's entries are added)
  kDefault = 1u << 6,         // the command button Enter clicks
  kCancel = 1u << 7,          // the command button Esc clicks
  kMasked = 1u << 8,          // a text box shows "*" for each character
  kMultiLine = 1u << 9,       // text box
  kVerticalScroll = 1u << 10  // text box: a vertical scroll bar
};

struct LayoutRow {
  std::string_view control;  // the control's name
  int index = -1;            // its element of a control array, -1 for none
  ControlKind kind = ControlKind::kLabel;
  // The caption of a label, check box, option button, command button or frame; the text of a
  // text box or combo box.
  std::string_view caption = {};
  std::optional<Bounds> at = {};
  std::string_view container = {};  // a frame, picture box or tab control; "" for the form
  int tab = -1;                     // page of a tab-control container
  unsigned state = 0;               // LayoutState flags
  const Font* font = nullptr;
  std::optional<Color> fore_color = {};
  std::optional<Color> back_color = {};
  std::string_view picture = {};  // image, picture box
  // Entries of a list control, in order; the tab captions of a tab control (its tab count).
  std::span<const std::string_view> items = {};
  int max_length = 0;     // text box; 0 keeps "no limit"
  int border_style = -1;  // label, text box, frame, picture box; -1 keeps the kind's own
  std::string_view tooltip = {};
};

// Applies every row to `form` in order; UiError 5 naming the row for a fault of the table.
void ApplyLayout(Form& form, std::span<const LayoutRow> rows);

// Shown controls that sit on each other, as "A / B" in the form's order: two controls of one
// holder (the form, a frame or picture box, one page of a tab control) whose rectangles share
// more than a pixel (15 twips) each way. A container counts as a control of its own holder, so a
// box reaching into a frame it does not belong to is found. Two captions or pictures (labels,
// images) may share room, which their texts need not fill. A control is shown when it and every
// holder above it are visible; lines, timers and controls of no size are left out. For the
// layout tests of a window in the state a person sees.
std::vector<std::string> OverlappingControls(const FormSnapshot& form);

}  // namespace platform::ui
