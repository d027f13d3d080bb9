// The window of sales that may have charged a payer twice: the charge ledger's list, marked seen
// one row at a time.
#include "app/reconcile/charged_twice_form.h"

#include <array>
#include <exception>
#include <optional>
#include <string_view>

#include "app/shell/forms/grid_headings.h"
#include "app/ledger/charge_guard.h"
#include "app/ledger/charge_ledger.h"
#include "app/payments/regional.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"

namespace ui = platform::ui;

namespace {

constexpr char kObject[] = "ChargedTwiceForm";
constexpr char kNoEntriesText[] =
    "No sale waits to be checked: the charge ledger lists no payer who may have been charged "
    "twice.";
constexpr char kNoLedgerText[] = "The window was opened without the charge ledger.";

using K = ui::ControlKind;
using ui::Bounds;

// clang-format off
const ui::LayoutRow kChargedTwiceLayout[] = {
    {.control = "KestrunOrvalisLogo", .kind = K::kImage, .at = Bounds{480, 0, 3945, 1395}},
    {.control = "VantorLogo", .kind = K::kImage, .at = Bounds{600, 0, 2805, 1500}, .state = ui::kHidden},
    {.control = "TelmLogo", .kind = K::kImage, .at = Bounds{360, 360, 4500, 750}, .state = ui::kHidden},
    {.control = "OstrelLogo", .kind = K::kImage, .at = Bounds{480, 0, 3825, 1400}, .state = ui::kHidden},
    {.control = "CindralLogo", .kind = K::kImage, .at = Bounds{480, 240, 3885, 945}, .state = ui::kHidden},
    {.control = "OtherLogo", .index = 0, .kind = K::kImage, .at = Bounds{480, 240, 3885, 945}, .state = ui::kHidden},
    {.control = "OtherLogo", .index = 1, .kind = K::kImage, .at = Bounds{480, 240, 3885, 945}, .state = ui::kHidden},
    {.control = "Label1", .kind = K::kLabel, .caption = "These sales may have charged a payer a second time, or left a payer a credit that no invoice took.  Check each with the gateway and the payer, refund the second charge where it is one, refund or apply a credit, then click its row and Mark Seen.", .at = Bounds{600, 1560, 11415, 495}},
    {.control = "ChargeGrid", .kind = K::kGrid, .at = Bounds{120, 2160, 12255, 3495}},
    {.control = "Found", .kind = K::kLabel, .at = Bounds{120, 5715, 12255, 1275}, .state = ui::kHidden},
    {.control = "NoEntries", .kind = K::kLabel, .at = Bounds{600, 2880, 11415, 735}, .state = ui::kHidden},
    {.control = "MarkSeen", .kind = K::kCommandButton, .caption = "Mark Seen", .at = Bounds{9360, 7080, 1335, 375}, .state = ui::kDisabled},
    {.control = "Close", .kind = K::kCommandButton, .caption = "Close", .at = Bounds{10920, 7080, 1455, 375}},
    {.control = "CompanyName", .kind = K::kTextBox, .at = Bounds{5640, 240, 1935, 375}, .state = ui::kHidden},
};
// clang-format on

constexpr int kCols = 7;

// The stamp as the windows show a moment; any other text as it stands.
std::string WhenText(std::string_view stamp) {
  return kj::regional::DateTimeText(stamp).value_or(std::string(stamp));
}

}  // namespace

// Only the layout and click handlers are set here. The caption and logos wait for Form_Load, so a
// brand assigned between construction and loading is the one shown.
ChargedTwiceForm::ChargedTwiceForm(ui::Runtime& runtime)
    : BrandedForm(runtime, "ChargedTwiceForm", kObject), brand(a_GlobalFunctions::BrandName()) {
  Move(0, 0, 12585, 7965);
  SetBackColor(ui::vbWhite);
  ui::ApplyLayout(*this, kChargedTwiceLayout);
  TakeLayoutOrder();  // the base's controls take their places in the table
  ChargeGrid.OnClick = [this] { ChargeGrid_Click(); };
  MarkSeen.OnClick = [this] { MarkSeen_Click(); };
  // Hiding leaves the form loaded with its rows. GatewaySyncForm unloads it when its own window
  // unloads.
  Close.OnClick = [this] { Hide(); };
}

void ChargedTwiceForm::Form_Load() {
  Handled("Form_Load", [&] {
    SetCaption(brand + " KJ - Possibly Charged Twice");
    ShowBrandLogos(brand);
    SetHeadings();
  });
}

// The column order here must match the cells array in FillGrid. The last column has no heading and
// zero width: it carries the ledger item's id out of sight, for MarkSeen_Click to read back.
void ChargedTwiceForm::SetHeadings() {
  Handled("SetHeadings", [&] {
    // Also empties the grid to its heading row.
    static const std::array<kj::forms::GridColumn, kCols> kColumns{{
        {"When", 1900, std::nullopt},
        {"Payer", 2200, std::nullopt},
        {"Amount", 1000, ui::flexAlignRightTop},
        {"First Transaction ID", 1700, std::nullopt},
        {"Second Transaction ID", 1700, std::nullopt},
        {"What was found", 3600, std::nullopt},
        {"", 0, std::nullopt},
    }};
    kj::forms::WriteGridHeadings(ChargeGrid, kColumns);
  });
}

// Rebuilds the whole grid from the ledger, both on opening and after each Mark Seen. UseLedger
// must come first, or the list stays empty and the failure is reported. Failures are caught here,
// so the visibility and button settings at the end are applied either way.
void ChargedTwiceForm::FillGrid(const std::string& company) {
  SetHeadings();
  int rows = 0;
  std::string empty_text = kNoEntriesText;
  try {
    if (ledger_ == nullptr) {
      empty_text = kNoLedgerText;
      // Thrown to reach the catch below, so a missing ledger is reported the same way as a failed
      // read. The label text was chosen just before, because this path also ends with no rows.
      throw kj::AppError(kj::ledger::LedgerError::kNumber, kObject,
                         "the window was opened without the charge ledger");
    }
    for (const kj::ledger::ChargeLedger::ChargedTwiceItem& item :
         ledger_->ChargedTwice(company)) {
      // The payer and amount are those of the ledger's line the sale was found beside.
      const std::optional<kj::ledger::ChargeEntry> line = ledger_->Find(item.charge_id);
      // Row 0 is the heading, so the count is raised before writing: the first item makes the grid
      // two rows high and goes into row 1.
      ++rows;
      ChargeGrid.SetRows(rows + 1);
      // When the ledger no longer finds the charge line, payer and amount stay blank but the item
      // is still listed and can be marked seen.
      const std::array<std::string, kCols> cells{
          WhenText(item.time),
          line ? line->payer : std::string(),
          line ? kj::ledger::AmountText(line->cents) : std::string(),
          item.first_trans_id,
          item.second_trans_id,
          item.text,
          std::to_string(item.id)};
      for (int col = 0; col < kCols; ++col) ChargeGrid.SetTextMatrix(rows, col, cells[col]);
    }
  } catch (...) {
    // A ledger that cannot be read lists nothing; the report says why.
    kj::ReportHandledError(kObject, "FillGrid", company, std::current_exception());
  }
  // The grid and the label share the same area of the window, so exactly one of them is visible.
  // Rows written before a failure stay on view.
  ChargeGrid.SetVisible(rows > 0);
  NoEntries.SetVisible(rows == 0);
  if (rows == 0) NoEntries.SetCaption(empty_text);
  // A refill drops the earlier choice, so Mark Seen needs a fresh click on a row even though the
  // first row's finding is already displayed.
  MarkSeen.SetEnabled(false);
  ShowFound(rows > 0 ? 1 : 0);
}

// Shows the full finding under the grid, where a long text has more room than in its column.
// Rows() counts the heading: with three items it is 4, and rows 1 to 3 are accepted. Row 0, which
// FillGrid passes for an empty list, clears and hides the label.
void ChargedTwiceForm::ShowFound(int row) {
  const bool shown = row >= 1 && row < ChargeGrid.Rows();
  Found.SetCaption(shown ? "What was found: " + ChargeGrid.TextMatrix(row, kColText) : "");
  Found.SetVisible(shown);
}

void ChargedTwiceForm::ChargeGrid_Click() {
  Handled("ChargeGrid_Click", [&] {
    // The row under the mouse tells a click on the heading from one on an item. A heading click
    // disables Mark Seen but leaves the last finding displayed.
    const int row = ChargeGrid.MouseRow();
    const bool chosen = row >= 1 && row < ChargeGrid.Rows();
    // MarkSeen_Click later asks the grid for its current row, so the choice has to be stored
    // there.
    if (chosen) ChargeGrid.SetRow(row);
    MarkSeen.SetEnabled(chosen);
    if (chosen) ShowFound(row);
  });
}

void ChargedTwiceForm::MarkSeen_Click() {
  Handled("MarkSeen_Click", [&] {
    const int row = ChargeGrid.Row();
    // Checked again here because the button acts on the grid's current row, which must be an item
    // and not the heading.
    if (ledger_ == nullptr || row < 1 || row >= ChargeGrid.Rows()) return;
    const std::string id = ChargeGrid.TextMatrix(row, kColId);
    if (id.empty()) return;
    // If the ledger throws here, the refill below is not reached and the row stays listed.
    ledger_->MarkSeen(std::stoll(id));
    // Reading the ledger again, instead of deleting one row, keeps the grid in step with what the
    // ledger now lists.
    FillGrid(CompanyName.Text());
  });
}
