// The vendor batch window: design, load, the fill of open bills, the grid's events and the run's
// start.
#include "app/vendors/vendor_batch_form.h"

#include <exception>
#include <set>
#include <vector>

#include "app/accounting/customer_lookups.h"
#include "app/accounting/invoice_ranges.h"
#include "app/batch/batch_grid.h"
#include "app/batch/unposted_charges.h"
#include "app/payments/program_environment.h"
#include "app/payments/regional.h"
#include "app/sidedb/side_database.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/modFlexGridSort.h"
#include "app/vendors/vendor_batch_bills.h"
#include "app/vendors/vendor_batch_run.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"

namespace ui = platform::ui;

namespace {

constexpr char kObject[] = "VendorBatch";
constexpr char kNoteVault[] =
    "NOTE:  This process will select all outstanding bills for vendors you have Vault ID's "
    "established.";

const ui::Font kNoteFont{"Arial", 9, true};
const ui::Font kStar{"MS Sans Serif", 12, true};

using K = ui::ControlKind;
using ui::Bounds;

// clang-format off
const ui::LayoutRow kVendorBatchLayout[] = {
    {.control = "KestrunOrvalisLogo", .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}},
    {.control = "VantorLogo", .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}},
    {.control = "TelmLogo", .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}},
    {.control = "OstrelLogo", .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}, .state = ui::kHidden},
    {.control = "CindralLogo", .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}},
    {.control = "OtherLogo", .index = 0, .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}, .state = ui::kHidden},
    {.control = "OtherLogo", .index = 1, .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}, .state = ui::kHidden},
    {.control = "Label3", .kind = K::kLabel, .caption = kNoteVault, .at = Bounds{5400, 120, 4935, 615}, .font = &kNoteFont},
    {.control = "CompanyName", .kind = K::kTextBox, .at = Bounds{9600, 900, 700, 285}, .state = ui::kHidden},
    {.control = "Frame1", .kind = K::kFrame, .at = Bounds{120, 900, 10215, 1095}},
    {.control = "UseDateRange", .kind = K::kCheckBox, .caption = "Use Date Range:  Bill Date Between ", .at = Bounds{120, 150, 3255, 255}, .container = "Frame1"},
    {.control = "StartDate", .kind = K::kTextBox, .at = Bounds{3480, 120, 1215, 285}, .container = "Frame1"},
    {.control = "DateAnd", .kind = K::kLabel, .caption = "And", .at = Bounds{4800, 150, 375, 255}, .container = "Frame1"},
    {.control = "EndDate", .kind = K::kTextBox, .at = Bounds{5280, 120, 1215, 285}, .container = "Frame1"},
    {.control = "UseDueDate", .kind = K::kCheckBox, .caption = "Use Date Range:  Due Date Between ", .at = Bounds{120, 570, 3255, 255}, .container = "Frame1"},
    {.control = "StartDue", .kind = K::kTextBox, .at = Bounds{3480, 540, 1215, 285}, .container = "Frame1"},
    {.control = "DueAnd", .kind = K::kLabel, .caption = "And", .at = Bounds{4800, 570, 375, 255}, .container = "Frame1"},
    {.control = "EndDue", .kind = K::kTextBox, .at = Bounds{5280, 540, 1215, 285}, .container = "Frame1"},
    {.control = "UpdateList", .kind = K::kCommandButton, .caption = "Update", .at = Bounds{8400, 540, 1215, 375}, .container = "Frame1"},
    {.control = "UpdateStar", .kind = K::kLabel, .caption = "*", .at = Bounds{9660, 570, 135, 255}, .container = "Frame1", .font = &kStar, .fore_color = ui::vbRed},
    {.control = "DescriptionLabel", .kind = K::kLabel, .caption = "Please enter a description to use on the receipt.", .at = Bounds{120, 2100, 4335, 255}},
    {.control = "Description", .kind = K::kTextBox, .at = Bounds{4560, 2070, 5775, 285}},
    {.control = "InvoiceGrid", .kind = K::kGrid, .at = Bounds{120, 2460, 10215, 4695}},
    {.control = "SelectAll", .kind = K::kCommandButton, .caption = "Select All", .at = Bounds{120, 7320, 1455, 375}},
    {.control = "SelectNone", .kind = K::kCommandButton, .caption = "Select None", .at = Bounds{1680, 7320, 1455, 375}},
    {.control = "Cancelbutton", .kind = K::kCommandButton, .caption = "Cancel", .at = Bounds{7320, 7320, 1455, 375}, .state = ui::kCancel},
    {.control = "RunBatch", .kind = K::kCommandButton, .caption = "Pay Bills!", .at = Bounds{8880, 7320, 1455, 375}},
};
// clang-format on

// A filter applies only when both its boxes hold dates; both bounds belong to the range.
struct DateRange {
  std::optional<std::chrono::year_month_day> from, to;
  bool Applies() const { return from && to; }
  bool Holds(const std::optional<std::chrono::year_month_day>& d) const {
    return d && *d >= *from && *d <= *to;
  }
};

DateRange RangeOf(bool checked, const std::string& start, const std::string& end) {
  if (!checked) return {};
  return {a_KJFunctions::ParseFormDate(start), a_KJFunctions::ParseFormDate(end)};
}

}  // namespace

VendorBatch::VendorBatch(ui::Runtime& runtime)
    : BatchWindow(runtime, "VendorBatch", kObject) {
  Move(0, 0, 10575, 8265);
  SetBackColor(ui::vbWhite);
  ui::ApplyLayout(*this, kVendorBatchLayout);
  TakeLayoutOrder();

  UpdateList.OnClick = [this] { FillGridData(); };
  RunBatch.OnClick = [this] { RunBatch_Click(); };
  InvoiceGrid.OnClick = [this] { InvoiceGrid_Click(); };
  SelectAll.OnClick = [this] { kj::batch::MarkAllRows(InvoiceGrid, kColSelected, true); };
  SelectNone.OnClick = [this] { kj::batch::MarkAllRows(InvoiceGrid, kColSelected, false); };
  Cancelbutton.OnClick = [this] { HideAndUnload(); };
}

void VendorBatch::Form_Load() {
  const kj::GatewayProfile& kind = kj::GatewayProfileOf(build.gateway_kind);
  if (kind.stored_records == kj::StoredRecords::kVelt) {
    Label3.SetCaption(
        "NOTE:  This process will select all outstanding bills for vendors you have stored in "
        "the " +
        build.brand + " Velt.");
  }
  ShowBrandLogos(build.brand);
  SetHeadings();
  FillGridData();
  InitialSort();
  runtime().Get<MessageForm>().Load();
  SetCaption(build.brand + " KJ - Pay Vendors");
  Description.SetText("");
}

void VendorBatch::SetHeadings() {
  try {
    const bool velt =
        kj::GatewayProfileOf(build.gateway_kind).stored_records == kj::StoredRecords::kVelt;
    const kj::batch::GridColumn columns[] = {
        {"Selected", 900, ui::flexAlignCenterTop}, {"Vendor", 3000, std::nullopt},
        {"Bill Ref", 1200, ui::flexAlignRightTop}, {"Amount", 1200, std::nullopt},
        {"Bill Date", 1000, ui::flexAlignRightTop}, {"Due Date", 1000, ui::flexAlignRightTop},
        {velt ? "Velt ID" : "Vault ID", 1200, ui::flexAlignRightTop}};
    kj::batch::WriteGridHeadings(InvoiceGrid, columns);
    bills_.clear();
  } catch (...) {
    ReportFailure("SetHeadings");
  }
}

void VendorBatch::FillGridData() {
  try {
    // Until this fill has read the company file, the rows shown may be out of date: no run
    // starts from them.
    list_failed_ = true;
    // The fill at the window's load comes before its opener names the company: whose holds
    // would it read? It lists nothing and tells nothing; the opener's own fill follows.
    if (CompanyName.Text().empty()) {
      held_.clear();
      InvoiceGrid.SetRows(1);
      bills_.clear();
      return;
    }
    const auto bills = kj::vendors::ReadOpenBills();
    list_failed_ = false;
    // A vendor with an open payment (an unknown outcome, or a payment whose bill payment is
    // not in the company file yet) is not paid again until it is resolved. A ledger that
    // cannot be read lists nothing.
    held_.clear();
    if (!bills) {
      // No open bill: the rows of an earlier fill go, with their marks and amounts.
      InvoiceGrid.SetRows(1);
      bills_.clear();
      return;
    }
    try {
      if (ledger == nullptr) throw kj::ledger::LedgerError("the window was given none");
      a_PaymentFunctions::ProgramGatewayEnvironment program_gateway;
      held_ = kj::batch::HeldPayers(*ledger, gateway ? *gateway : program_gateway,
                                    CompanyName.Text(), /*bills=*/true);
    } catch (...) {
      InvoiceGrid.SetRows(1);
      bills_.clear();
      ReportFailure("FillGridData");
      return;
    }
    const DateRange bill_dates = RangeOf(UseDateRange.Checked(), StartDate.Text(), EndDate.Text());
    const DateRange due_dates = RangeOf(UseDueDate.Checked(), StartDue.Text(), EndDue.Text());

    struct Listed {
      const kj::vendors::OpenBill* bill;
      std::string id;
    };
    std::vector<Listed> listed;
    std::set<std::string> seen;  // a TxnID the reply repeats is one bill, listed once
    for (const kj::vendors::OpenBill& b : *bills) {
      if (!b.vendor || !b.ref_number) continue;
      // A bill that cannot be named by its TxnID could not be paid as itself.
      if (!b.txn_id || b.txn_id->empty() || seen.contains(*b.txn_id)) continue;
      // One look-up per bill, as the window always did; a vendor without a record lists nothing.
      const std::string id = a_KJFunctions::ReturnVendorVaultIDFor(*b.vendor, build.gateway_kind);
      if (id.empty()) continue;
      if (!b.open_cents || *b.open_cents == 0) continue;
      if (bill_dates.Applies() && !bill_dates.Holds(b.txn_date)) continue;
      if (due_dates.Applies() && !due_dates.Holds(b.due_date)) continue;
      if (held_.contains(*b.vendor)) continue;
      seen.insert(*b.txn_id);
      listed.push_back({&b, id});
    }

    bills_.clear();
    InvoiceGrid.SetRows(static_cast<int>(listed.size()) + 1);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const int row = static_cast<int>(i) + 1;
      const kj::vendors::OpenBill& b = *listed[i].bill;
      InvoiceGrid.SetTextMatrix(row, kColSelected, "X");
      InvoiceGrid.SetTextMatrix(row, kColVendor, *b.vendor);
      InvoiceGrid.SetTextMatrix(row, kColBillRef, *b.ref_number);
      InvoiceGrid.SetTextMatrix(row, kColAmount, kj::regional::Currency(*b.open_cents));
      InvoiceGrid.SetTextMatrix(row, kColBillDate,
                                b.txn_date ? kj::vendors::ShortDate(*b.txn_date) : "");
      InvoiceGrid.SetTextMatrix(row, kColDueDate,
                                b.due_date ? kj::vendors::ShortDate(*b.due_date) : "");
      InvoiceGrid.SetTextMatrix(row, kColVaultId, listed[i].id);
      bills_.push_back({{*b.txn_id, b.ap_account.value_or("")}, *b.open_cents, *b.open_cents});
    }
  } catch (...) {
    // The fill reports nothing: a company file that cannot be reached lists nothing, and the
    // rows shown stay until a fill succeeds, but no run starts from them (list_failed_).
  }
}

void VendorBatch::InitialSort() {
  try {
    if (InvoiceGrid.Rows() > 2) {
      SortKeepingBills(
          [this] { modFlexGridSort::SortGrid(InvoiceGrid, {kColSelected}, {false}, {false}); });
    }
  } catch (...) {
    // Passed over, as the window always did.
  }
}

std::optional<std::size_t> VendorBatch::BillIndex(int row) const {
  if (row < 1 || row >= InvoiceGrid.Rows() || static_cast<std::size_t>(row) > bills_.size()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(row) - 1;
}

std::optional<std::int64_t> VendorBatch::RowAmount(int row) const {
  if (const auto i = BillIndex(row)) return bills_[*i].cents;
  return std::nullopt;
}

void VendorBatch::SortKeepingBills(const std::function<void()>& sort) {
  // A sort moves whole rows. Each row after it is matched to the row it was before by its cells;
  // rows with the same cells keep their order (the sorts are stable), and even swapped they would
  // pay the same amounts to the same set of bills.
  const int rows = InvoiceGrid.Rows();
  const auto cells = [this](int r) {
    std::string key;
    for (int c = 0; c < InvoiceGrid.Cols(); ++c) key += InvoiceGrid.TextMatrix(r, c) + '\t';
    return key;
  };
  std::map<std::string, std::vector<std::size_t>> before;
  for (int r = rows - 1; r >= 1; --r) before[cells(r)].push_back(static_cast<std::size_t>(r) - 1);
  // Whatever the sort did before a failure, the model follows the rows as they stand.
  std::exception_ptr failed;
  try {
    sort();
  } catch (...) {
    failed = std::current_exception();
  }
  std::vector<ListedBill> moved;
  moved.reserve(bills_.size());
  for (int r = 1; r < InvoiceGrid.Rows(); ++r) {
    auto it = before.find(cells(r));
    if (it == before.end() || it->second.empty() || it->second.back() >= bills_.size()) {
      moved.clear();  // not a reordering of the listed rows: nothing is known of any row
      break;
    }
    moved.push_back(bills_[it->second.back()]);
    it->second.pop_back();
  }
  bills_ = std::move(moved);
  if (failed) std::rethrow_exception(failed);
}

void VendorBatch::SortOnColumn(int col) {
  if (InvoiceGrid.Rows() < 2) return;
  try {
    SortKeepingBills([&] {
      if (col == kColBillDate || col == kColDueDate) {
        kj::batch::SortGridOnDates(InvoiceGrid, col);
      } else {
        modFlexGridSort::SortGrid(InvoiceGrid, {col}, {false}, {col == kColAmount});
      }
    });
  } catch (...) {
    // The grid keeps its order whole.
  }
}

void VendorBatch::InvoiceGrid_Click() {
  if (run_.running()) return;
  kj::batch::HandleGridClick(
      InvoiceGrid, kColSelected, kColAmount, [this](int col) { SortOnColumn(col); },
      [this](int row) { PromptAmount(row); });
}

void VendorBatch::PromptAmount(int row) {
  const std::string vendor = InvoiceGrid.TextMatrix(row, kColVendor);
  const auto cents =
      kj::batch::AskAmount(runtime(), "Enter the amount to pay to " + vendor, "Amount to Pay",
                           InvoiceGrid.TextMatrix(row, kColAmount), build.brand + " KJ");
  if (!cents) return;
  const auto i = BillIndex(row);
  if (!i) return;  // a row the window did not list pays nothing
  ListedBill* bill = &bills_[*i];
  // More than the bill owes would leave the gateway and then be refused as a bill payment by
  // the company file: money paid out that the books cannot hold.
  if (*cents > bill->owed) {
    runtime().MsgBox("Your value cannot be more than the amount due of " +
                         kj::regional::Currency(bill->owed) + ".",
                     ui::vbOKOnly, build.brand + " KJ");
    return;
  }
  bill->cents = *cents;
  InvoiceGrid.SetTextMatrix(row, kColAmount, kj::regional::Currency(*cents));
}

bool VendorBatch::RunBatch_Click() {
  if (run_.running()) return false;
  if (list_failed_) {
    runtime().MsgBox(
        "The bill list could not be brought up to date from Tessaro, so the bills shown may no "
        "longer be owed. Nothing was paid. Press Update once Tessaro can be reached.",
        ui::vbOKOnly + ui::vbExclamation, build.brand + " KJ");
    return false;
  }
  try {
    if (ledger == nullptr) throw kj::ledger::LedgerError("the window was given none");
  } catch (...) {
    ReportFailure("RunBatch_Click");
    return false;
  }
  std::vector<kj::vendors::VendorBatchRow> rows;
  for (auto& row : kj::batch::MarkedRows(
           InvoiceGrid, kColSelected, [this](int r) -> std::optional<kj::vendors::VendorBatchRow> {
             // Only a bill the window listed is paid, for its own amount, as itself.
             const auto i = BillIndex(r);
             if (!i) return std::nullopt;
             const ListedBill* b = &bills_[*i];
             return kj::vendors::VendorBatchRow{
                 InvoiceGrid.TextMatrix(r, kColVendor), InvoiceGrid.TextMatrix(r, kColBillRef),
                 InvoiceGrid.TextMatrix(r, kColAmount), InvoiceGrid.TextMatrix(r, kColVaultId),
                 b->cents, b->bill};
           })) {
    if (row) rows.push_back(std::move(*row));
  }
  const kj::vendors::VendorRunSettings settings{CompanyName.Text(), Description.Text(), held_};
  return run_.Run(
      gateway, build.brand + " KJ",
      [&](a_PaymentFunctions::GatewayEnvironment& env, kj::batch::RunProgress& progress) {
        return kj::vendors::VendorBatchRun(settings, env, kj::sidedb::ProgramSideDatabase(),
                                           progress, *ledger)
            .Run(rows);
      },
      [this] { ReportFailure("RunBatch_Click"); });
}

namespace kj::vendors {

void OpenBatchVendors(ui::Runtime& runtime, const std::string& company,
                      kj::ledger::ChargeLedger& ledger) {
  auto& f = runtime.Get<VendorBatch>();
  f.ledger = &ledger;  // before the first touch loads the window and fills it
  f.CompanyName.SetText(company);
  f.Description.SetText("");
  f.SetHeadings();
  f.FillGridData();
  f.InitialSort();
  f.Show(ui::vbModeless);
}

}  // namespace kj::vendors
