// VendorBatch: the vendor batch window. It lists the open bills of every vendor with a stored
// payment record at the gateway, each selected at what is still owed on it, narrowed by bill
// date and due date; the user deselects bills, changes amounts, types a description and pays
// the selection with "Pay Bills!" (vendor_batch_run.h).
//
// The grid shows amounts in the regional currency form and dates in the short date form; the
// amounts paid are the row model's cents (RowAmount), never the display text read back. A
// heading click sorts the amount column as numbers and the two date columns as dates.
//
// Each data row is one bill, known by its TxnID (RowBill): two open bills of a vendor may share
// a reference number, and the amount, the limit of the amount prompt and the bill payment of a
// row are its own bill's. The row model follows its rows through every sort.
//
// The charge ledger the window holds payers by and commits payments to is its caller's (`ledger`,
// set by OpenBatchVendors); without one it lists nothing and pays nothing.
//
// One instance in the program's forms runtime, loaded by its first touch; user-interface thread
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/accounting/payment_postings.h"
#include "app/batch/batch_window.h"
#include "app/batch/form_run.h"
#include "app/ledger/charge_ledger.h"
#include "app/payments/environment.h"
#include "app/shell/gateway_profile.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grid.h"

class VendorBatch : public kj::batch::BatchWindow {
 public:
  explicit VendorBatch(platform::ui::Runtime& runtime);

  // Grid columns.
  static constexpr int kColSelected = 0;
  static constexpr int kColVendor = 1;
  static constexpr int kColBillRef = 2;
  static constexpr int kColAmount = 3;
  static constexpr int kColBillDate = 4;
  static constexpr int kColDueDate = 5;
  static constexpr int kColVaultId = 6;

  platform::ui::Label Label3{this, "Label3"};
  platform::ui::Label UpdateStar{this, "UpdateStar"};

  void SetHeadings();
  void FillGridData();
  void InitialSort();

  // The charge ledger of the program that opened the window.
  kj::ledger::ChargeLedger* ledger = nullptr;

  // The amount to pay for a data row, in cents: set by the fill and the amount prompt, and
  // following its row through sorts. nullopt for a row the window did not list.
  std::optional<std::int64_t> RowAmount(int row) const;

  // "Pay Bills!": pays the rows marked "X" as they stand when it starts. While it runs the
  // filters, the grid, the description and the buttons are disabled and a further click is
  // refused. Answers whether the run got to its totals.
  bool RunBatch_Click();
  bool running() const { return run_.running(); }
  // The last fill could not read the company file: the rows shown (those of an earlier fill) may
  // be out of date, and "Pay Bills!" pays nothing until a fill succeeds.
  bool list_failed() const { return list_failed_; }

 protected:
  void Form_Load() override;

 private:
  void InvoiceGrid_Click();
  void PromptAmount(int row);
  void SortOnColumn(int col);
  // Runs `sort` over the grid and moves the row model with the rows it moved.
  void SortKeepingBills(const std::function<void()>& sort);
  struct ListedBill {
    a_KJFunctions::KnownBill bill;
    std::int64_t cents = 0;  // the amount to pay
    std::int64_t owed = 0;   // what the bill still owes: the most the prompt takes
  };
  // Where a data row's bill stands in bills_; nullopt for a row the window did not list.
  std::optional<std::size_t> BillIndex(int row) const;

  // The row model, by data row (grid row 1 is index 0).
  std::vector<ListedBill> bills_;
  std::map<std::string, std::string> held_;  // vendors left out by the fill, with why
  bool list_failed_ = false;
  // Everything that would change the selection or the form under the running loop.
  kj::batch::FormRun run_{*this,
                          {&Frame1, &Description, &InvoiceGrid, &SelectAll, &SelectNone,
                           &Cancelbutton, &RunBatch}};
};

namespace kj::vendors {

// What the menu dispatcher does for "BatchVendors" once its tests passed: the ledger and the
// company key into the window (its first touch loads it), the description emptied, headings,
// fill and initial sort, shown modeless.
void OpenBatchVendors(platform::ui::Runtime& runtime, const std::string& company,
                      kj::ledger::ChargeLedger& ledger);

}  // namespace kj::vendors
