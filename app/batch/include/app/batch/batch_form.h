// The customer batch window: its filters, its three lists and the grid of customers whose stored
// payment records are charged for what they owe. Opened by the menu dispatcher (RunBatch) and by
// the unattended run. The grid shows amounts in the regional currency form; the amounts charged
// are the row model's cents (RowAmount), never the display text read back.
//
// Forms live in the program's forms runtime; user-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/batch/batch_window.h"
#include "app/batch/form_run.h"
#include "app/payments/environment.h"
#include "app/shell/gateway_profile.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grid.h"
#include "platform/ui/list_controls.h"

class BatchForm : public kj::batch::BatchWindow {
 public:
  explicit BatchForm(platform::ui::Runtime& runtime);

  // Grid columns.
  static constexpr int kColCustomer = 0;
  static constexpr int kColMethod = 1;
  static constexpr int kColBalance = 2;
  static constexpr int kColVaultId = 3;
  static constexpr int kColSelected = 4;

  platform::ui::Label NoteLabel{this, "NoteLabel"};
  platform::ui::Label DateRangeLabel{this, "DateRangeLabel"};
  platform::ui::CheckBox UseModRange{this, "UseModRange"};
  platform::ui::TextBox ModRangeStart{this, "ModRangeStart"};
  platform::ui::Label ModAnd{this, "ModAnd"};
  platform::ui::TextBox ModRangeEnd{this, "ModRangeEnd"};
  platform::ui::CheckBox NoDateRange{this, "NoDateRange"};
  platform::ui::Label MethodLabel{this, "MethodLabel"};
  platform::ui::ControlArray<platform::ui::OptionButton> FilterRadio{
      this, "FilterRadio", {0, 1, 2}};
  platform::ui::ComboBox PaymentMethods{this, "PaymentMethods"};
  platform::ui::Label FilterStar{this, "FilterStar"};
  platform::ui::Label Label5{this, "Label5"};
  platform::ui::ComboBox AccountList{this, "AccountList"};
  platform::ui::Label ARLabel{this, "ARLabel"};
  platform::ui::ComboBox ARList{this, "ARList"};
  platform::ui::Label ApplyStar{this, "ApplyStar"};
  platform::ui::Label ApplyNote{this, "ApplyNote"};

  void SetHeadings();
  void FillGridData();
  void InitialSort();
  void BuildAccountDropDown();
  void BuildARDropDown();
  void BuildPaymentTypeDropDown();

  // The amount to charge for a data row, in cents: set by the fill and the amount prompt, and
  // following its row through sorts. nullopt for a row the window did not list.
  std::optional<std::int64_t> RowAmount(int row) const;

  // The run (the Click of RunBatch): charges the rows marked "X" as they stand when it starts.
  // While it runs, the filter, list, selection and run controls are disabled and a further
  // click is refused. Answers whether the run got to its summary.
  bool RunBatch_Click();
  // The unattended run's start of the same run.
  bool RunUnattendedClick();
  bool running() const { return run_.running(); }

  // Set by the unattended run: the charges are the ledger's "unattended" path.
  bool unattended = false;
  // The customers the last fill left out because of an open charge, with why.
  const std::map<std::string, std::string>& held() const { return held_; }
  // The customers the last fill listed left out because of their money beside the ledger
  // (engine::InvoiceMoneyInDoubt), with why: a run asks again and leaves them out.
  const std::map<std::string, std::string>& in_doubt() const { return in_doubt_; }
  // The last fill could not read the charge ledger (it listed nobody).
  bool ledger_failed() const { return ledger_failed_; }
  // What could not be read when ledger_failed(): the charge ledger, or the side database's
  // older holds.
  const std::string& hold_failure() const { return hold_failure_; }
  // The last fill could not read the company file: the rows shown (those of an earlier fill)
  // may be out of date, and no run starts until a fill succeeds.
  bool list_failed() const { return list_failed_; }
  // What the last run came to (its totals; empty before any).
  const kj::batch::RunTotals& last_totals() const { return last_totals_; }

 protected:
  void Form_Load() override;

 private:
  void BuildAccountList(platform::ui::ComboBox& list, platform::ui::Label& label,
                        std::span<const int> types, const char* setting, const char* procedure);
  void InvoiceGrid_Click();
  void PromptAmount(int row);
  void SortOnColumn(int col);
  void SetSelectedAll(bool selected);
  void DateBox_Click(platform::ui::CheckBox& clicked);

  // Amounts by the customer's full name, unique in the company file.
  std::map<std::string, std::int64_t> amounts_;
  // The last four digits the company file keeps beside each listed customer's stored record.
  std::map<std::string, std::string> last_fours_;
  std::map<std::string, std::string> held_;
  std::map<std::string, std::string> in_doubt_;
  bool ledger_failed_ = false;
  bool list_failed_ = false;
  std::string hold_failure_;
  kj::batch::RunTotals last_totals_;
  // Everything that would change the selection, the lists or the form under the running loop.
  kj::batch::FormRun run_{*this,
                          {&Frame1, &Description, &InvoiceGrid, &AccountList, &ARList, &SelectAll,
                           &SelectNone, &Cancelbutton, &RunBatch}};
};
