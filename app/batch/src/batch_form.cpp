// The customer batch window's selection side: design, load, lists, the fill and the grid events.
// Running the batch is the run's own file.
#include "app/batch/batch_form.h"

#include <array>
#include <exception>
#include <set>

#include "app/accounting/invoice_ranges.h"
#include "app/batch/batch_grid.h"
#include "app/batch/batch_queries.h"
#include "app/batch/unposted_charges.h"
#include "app/engine/payer_doubts.h"
#include "app/payments/customer_record.h"
#include "app/payments/program_environment.h"
#include "app/payments/regional.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/modFlexGridSort.h"
#include "app/shell/settings.h"
#include "app/shell/forms/type_ahead.h"
#include "platform/sdk/schema.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"

namespace ui = platform::ui;
namespace sdk = platform::sdk;

namespace {

constexpr char kObject[] = "BatchForm";
constexpr char kNoteVault[] =
    "NOTE:  This process selects all customers with balances and Vault ID's established.";
constexpr char kNoteVelt[] =
    "NOTE:  This process selects all customers with balances and Velt ID's established.";
constexpr char kNoteTokens[] =
    "NOTE:  This process selects all customers with balances and token's established.";

const ui::Font kBold{"MS Sans Serif", 8.25, true};
const ui::Font kStar{"MS Sans Serif", 12, true};

using K = ui::ControlKind;
using ui::Bounds;

// clang-format off
const ui::LayoutRow kBatchLayout[] = {
    {.control = "KestrunOrvalisLogo", .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}},
    {.control = "VantorLogo", .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}, .state = ui::kHidden},
    {.control = "TelmLogo", .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}, .state = ui::kHidden},
    {.control = "OstrelLogo", .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}, .state = ui::kHidden},
    {.control = "CindralLogo", .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}, .state = ui::kHidden},
    {.control = "OtherLogo", .index = 0, .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}, .state = ui::kHidden},
    {.control = "OtherLogo", .index = 1, .kind = K::kImage, .at = Bounds{120, 60, 3000, 735}, .state = ui::kHidden},
    {.control = "NoteLabel", .kind = K::kLabel, .caption = kNoteVault, .at = Bounds{4200, 120, 4600, 615}, .font = &kBold},
    {.control = "CompanyName", .kind = K::kTextBox, .at = Bounds{8000, 900, 700, 285}, .state = ui::kHidden},
    {.control = "Frame1", .kind = K::kFrame, .at = Bounds{120, 900, 8760, 2895}},
    {.control = "DateRangeLabel", .kind = K::kLabel, .caption = "Date Range:", .at = Bounds{120, 120, 1455, 255}, .container = "Frame1", .font = &kBold},
    {.control = "UseModRange", .kind = K::kCheckBox, .caption = "Customer Mod Between", .at = Bounds{1680, 120, 2295, 255}, .container = "Frame1"},
    {.control = "ModRangeStart", .kind = K::kTextBox, .at = Bounds{4080, 90, 1215, 285}, .container = "Frame1"},
    {.control = "ModAnd", .kind = K::kLabel, .caption = "And", .at = Bounds{5400, 120, 375, 255}, .container = "Frame1"},
    {.control = "ModRangeEnd", .kind = K::kTextBox, .at = Bounds{5880, 90, 1215, 285}, .container = "Frame1"},
    {.control = "NoDateRange", .kind = K::kCheckBox, .caption = "No Date Range Filter", .at = Bounds{1680, 420, 2295, 255}, .container = "Frame1", .state = ui::kChosen},
    {.control = "UseDateRange", .kind = K::kCheckBox, .caption = "Invoice Date Between ", .at = Bounds{1680, 720, 2295, 255}, .container = "Frame1"},
    {.control = "StartDate", .kind = K::kTextBox, .at = Bounds{4080, 690, 1215, 285}, .container = "Frame1"},
    {.control = "DateAnd", .kind = K::kLabel, .caption = "And", .at = Bounds{5400, 720, 375, 255}, .container = "Frame1"},
    {.control = "EndDate", .kind = K::kTextBox, .at = Bounds{5880, 690, 1215, 285}, .container = "Frame1"},
    {.control = "UseDueDate", .kind = K::kCheckBox, .caption = "Due Date Between ", .at = Bounds{1680, 1020, 2295, 255}, .container = "Frame1"},
    {.control = "StartDue", .kind = K::kTextBox, .at = Bounds{4080, 990, 1215, 285}, .container = "Frame1"},
    {.control = "DueAnd", .kind = K::kLabel, .caption = "And", .at = Bounds{5400, 1020, 375, 255}, .container = "Frame1"},
    {.control = "EndDue", .kind = K::kTextBox, .at = Bounds{5880, 990, 1215, 285}, .container = "Frame1"},
    {.control = "MethodLabel", .kind = K::kLabel, .caption = "Payment Method:", .at = Bounds{120, 1380, 1455, 255}, .container = "Frame1", .font = &kBold},
    {.control = "FilterRadio", .index = 0, .kind = K::kOptionButton, .caption = "Show Customers Regardless of Preferred Method of Payment", .at = Bounds{1680, 1380, 5415, 255}, .container = "Frame1", .state = ui::kChosen},
    {.control = "FilterRadio", .index = 1, .kind = K::kOptionButton, .caption = "Show Only Customers with Preferred Method of Payment as Credit Card", .at = Bounds{1680, 1680, 5895, 255}, .container = "Frame1"},
    {.control = "FilterRadio", .index = 2, .kind = K::kOptionButton, .caption = "Select Specific Preferred Payment Method", .at = Bounds{1680, 1980, 3495, 255}, .container = "Frame1"},
    {.control = "PaymentMethods", .kind = K::kComboBox, .at = Bounds{5280, 1950, 2415, 315}, .container = "Frame1", .state = ui::kSorted},
    {.control = "UpdateList", .kind = K::kCommandButton, .caption = "Filter", .at = Bounds{7080, 2400, 1215, 375}, .container = "Frame1"},
    {.control = "FilterStar", .kind = K::kLabel, .caption = "*", .at = Bounds{8340, 2430, 135, 255}, .container = "Frame1", .font = &kStar, .fore_color = ui::vbRed},
    {.control = "DescriptionLabel", .kind = K::kLabel, .caption = "Please enter a description to use on the receipt.", .at = Bounds{120, 3900, 4335, 255}},
    {.control = "Description", .kind = K::kTextBox, .at = Bounds{4560, 3870, 4320, 285}},
    {.control = "InvoiceGrid", .kind = K::kGrid, .at = Bounds{120, 4260, 8760, 3495}},
    {.control = "Label5", .kind = K::kLabel, .caption = "Asset Account to Deposit To", .at = Bounds{120, 7860, 2535, 255}},
    {.control = "AccountList", .kind = K::kComboBox, .at = Bounds{2760, 7830, 3255, 315}},
    {.control = "ARLabel", .kind = K::kLabel, .caption = "A/R Account", .at = Bounds{120, 8220, 2535, 255}},
    {.control = "ARList", .kind = K::kComboBox, .at = Bounds{2760, 8190, 3255, 315}},
    {.control = "ApplyStar", .kind = K::kLabel, .caption = "*", .at = Bounds{120, 8580, 135, 255}, .font = &kStar, .fore_color = ui::vbRed},
    {.control = "ApplyNote", .kind = K::kLabel, .caption = "NOTE: All payments are applied using the Tessaro auto apply rules.  See the documentation for more detail.", .at = Bounds{300, 8580, 8580, 255}, .font = &kBold, .fore_color = ui::vbRed},
    {.control = "SelectAll", .kind = K::kCommandButton, .caption = "Select All", .at = Bounds{120, 9000, 1455, 375}},
    {.control = "SelectNone", .kind = K::kCommandButton, .caption = "Select None", .at = Bounds{1680, 9000, 1455, 375}},
    {.control = "Cancelbutton", .kind = K::kCommandButton, .caption = "Cancel", .at = Bounds{5880, 9000, 1455, 375}, .state = ui::kCancel},
    {.control = "RunBatch", .kind = K::kCommandButton, .caption = "Run Batch", .at = Bounds{7440, 9000, 1455, 375}},
};
// clang-format on

constexpr std::array<int, 3> kDepositTypes{sdk::values::kBank, sdk::values::kOtherCurrentAsset,
                                           sdk::values::kOtherAsset};
constexpr std::array<int, 1> kReceivableTypes{sdk::values::kAccountsReceivable};

// The preferred methods the credit-card option lists (exact spelling).
bool IsCardMethod(const std::string& method) {
  for (const char* card :
       {"Master Card", "VISA", "MasterCard", "Visa", "American Express", "Discover"}) {
    if (method == card) return true;
  }
  return false;
}

constexpr char kNothingToRun[] =
    "No customer is selected for the batch. Press Filter to list the customers, select the ones "
    "to charge, then press Run Batch.";

bool HoldsDate(const std::string& text) { return a_KJFunctions::ParseFormDate(text).has_value(); }

// The first text of `boxes` that holds something other than a date; nullptr when each is empty
// or a date. An empty box leaves its end of the range open.
const ui::TextBox* FirstNonDate(std::initializer_list<const ui::TextBox*> boxes) {
  for (const ui::TextBox* box : boxes) {
    const std::string& text = box->Text();
    if (text.find_first_not_of(' ') != std::string::npos && !HoldsDate(text)) return box;
  }
  return nullptr;
}

}  // namespace

BatchForm::BatchForm(ui::Runtime& runtime)
    : BatchWindow(runtime, "BatchForm", kObject) {
  Move(0, 0, 9120, 9900);
  SetBackColor(ui::vbWhite);
  SetCaption("Batch Process");
  ui::ApplyLayout(*this, kBatchLayout);
  TakeLayoutOrder();

  for (ui::ComboBox* list : {&AccountList, &ARList, &PaymentMethods}) {
    list->OnKeyPress = [list](int& key) { kj::AutoCompleteDropDown(*list, key); };
  }
  PaymentMethods.OnClick = [this] { FilterRadio[2].SetValue(true); };
  for (ui::CheckBox* box : {&UseModRange, &UseDateRange, &UseDueDate, &NoDateRange}) {
    box->OnClick = [this, box] { DateBox_Click(*box); };
  }
  UpdateList.OnClick = [this] { FillGridData(); };
  RunBatch.OnClick = [this] {
    // A person's run with no row selected would only write an empty log: they are told instead.
    // The unattended run (RunUnattendedClick) still runs and logs an empty batch.
    if (kj::batch::MarkedRows(InvoiceGrid, kColSelected, [](int r) { return r; }).empty()) {
      this->runtime().MsgBox(kNothingToRun, ui::vbOKOnly + ui::vbInformation, build.brand + " KJ");
      return;
    }
    RunBatch_Click();
  };
  InvoiceGrid.OnClick = [this] { InvoiceGrid_Click(); };
  SelectAll.OnClick = [this] { SetSelectedAll(true); };
  SelectNone.OnClick = [this] { SetSelectedAll(false); };
  Cancelbutton.OnClick = [this] { HideAndUnload(); };
}

void BatchForm::Form_Load() {
  try {
    const kj::StoredRecords records = kj::GatewayProfileOf(build.gateway_kind).stored_records;
    if (records == kj::StoredRecords::kVelt) NoteLabel.SetCaption(kNoteVelt);
    ShowBrandLogos(build.brand);
    if (kj::GatewayProfileOfBrand(build.brand).stored_records == kj::StoredRecords::kTokens) {
      NoteLabel.SetCaption(kNoteTokens);
    }
    SetHeadings();
    BuildAccountDropDown();
    BuildARDropDown();
    BuildPaymentTypeDropDown();
    InitialSort();
    runtime().Get<MessageForm>().Load();
    SetCaption(build.brand + " KJ - Run Batch");
    Description.SetText("");
  } catch (...) {
    ReportFailure("Form_Load");
  }
}

// --- Grid ---

void BatchForm::SetHeadings() {
  try {
    const bool velt =
        kj::GatewayProfileOf(build.gateway_kind).stored_records == kj::StoredRecords::kVelt;
    const kj::batch::GridColumn columns[] = {
        {"Customer", 2850, std::nullopt},
        {"Preferred Method", 1600, std::nullopt},
        {"Balance", 1300, ui::flexAlignRightTop},
        {velt ? "Velt ID" : "Vault ID", 1250, ui::flexAlignRightTop},
        {"Selected", 900, ui::flexAlignCenterTop}};
    kj::batch::WriteGridHeadings(InvoiceGrid, columns);
    amounts_.clear();
  } catch (...) {
    ReportFailure("SetHeadings");
  }
}

void BatchForm::FillGridData() {
  try {
    // A date the filter cannot read would list nobody without a word: the person is told, and
    // the rows of an earlier fill stay.
    const ui::TextBox* bad = nullptr;
    if (UseModRange.Checked()) bad = FirstNonDate({&ModRangeStart, &ModRangeEnd});
    if (!bad && UseDateRange.Checked()) bad = FirstNonDate({&StartDate, &EndDate});
    if (!bad && UseDueDate.Checked()) bad = FirstNonDate({&StartDue, &EndDue});
    if (bad) {
      runtime().MsgBox("\"" + bad->Text() + "\" is not a date. Please type dates as MM/DD/YYYY.",
                       ui::vbOKOnly + ui::vbExclamation, build.brand + " KJ");
      return;
    }
    kj::batch::CustomerFilter filter;
    filter.modified_range = UseModRange.Checked();
    if (filter.modified_range) {
      filter.modified_from = a_KJFunctions::ParseFormDate(ModRangeStart.Text());
      filter.modified_to = a_KJFunctions::ParseFormDate(ModRangeEnd.Text());
    }
    // Until this fill has read the company file, the rows shown may be out of date: no run
    // starts from them.
    list_failed_ = true;
    const auto customers = kj::batch::ReadBalanceCustomers(CompanyName.Text(), filter);
    // A customer with an open charge (an unknown outcome, or a payment not yet in the company
    // file) is not charged again until it is resolved. A ledger that cannot be read lists
    // nobody.
    held_.clear();
    in_doubt_.clear();
    ledger_failed_ = false;
    list_failed_ = false;
    if (!customers) {
      // Nobody owes anything under these filters: the rows of an earlier fill go, with their
      // marks and amounts.
      InvoiceGrid.SetRows(1);
      amounts_.clear();
      return;
    }
    try {
      a_PaymentFunctions::ProgramGatewayEnvironment program_gateway;
      held_ = kj::batch::HeldPayers(kj::ledger::ChargeLedger::Program(),
                                    gateway ? *gateway : program_gateway, CompanyName.Text(),
                                    /*bills=*/false);
    } catch (...) {
      ledger_failed_ = true;
      try {
        throw;
      } catch (const kj::ledger::LedgerError&) {
        hold_failure_ = "the charge ledger could not be used";
      } catch (...) {
        hold_failure_ = "the side database's held charges could not be read";
      }
      InvoiceGrid.SetRows(1);
      amounts_.clear();
      ReportFailure("FillGridData");
      return;
    }

    const int option = ui::ChosenIndex(FilterRadio);
    std::vector<kj::batch::BalanceCustomer> listed;
    std::vector<std::int64_t> listed_amounts;
    std::vector<std::string> listed_ids;
    for (const auto& c : *customers) {
      const auto stored = kj::customer::SplitStoredRecordValue(
          kj::customer::PickStoredRecordValue(c.fields, build.gateway_kind));
      const std::string& id = stored.id;
      bool skip = id.empty() || (c.full_name && held_.contains(*c.full_name));
      if (c.preferred_method) {
        if (option == 1 && !IsCardMethod(*c.preferred_method)) skip = true;
        if (option == 2 && *c.preferred_method != PaymentMethods.Text()) skip = true;
      } else if (option == 1 || option == 2) {
        skip = true;
      }
      std::optional<std::int64_t> amount = 0;
      if (!skip && c.full_name) {
        if (UseDateRange.Checked()) {
          if (HoldsDate(StartDate.Text()) || HoldsDate(EndDate.Text())) {
            amount = a_KJFunctions::ReturnInvoiceBalanceBetweenDateRange(
                *c.full_name, StartDate.Text(), EndDate.Text());
          }
        } else if (UseDueDate.Checked()) {
          if (HoldsDate(StartDue.Text()) || HoldsDate(EndDue.Text())) {
            amount = a_KJFunctions::ReturnInvoiceBalanceBetweenDueDateRange(
                *c.full_name, StartDue.Text(), EndDue.Text());
          }
        } else {
          amount = c.balance_cents;
        }
      }
      if (!amount || *amount == 0) skip = true;
      if (skip || !c.full_name) continue;
      // What of the customer's money beside the ledger a charge of its invoices would take a
      // second time (a credit of the program's payments, sales waiting in a kept review): the
      // run would leave it out, so the list shows it left out now, with why.
      try {
        std::string why;
        for (const kj::engine::MoneyInDoubt& doubt :
             kj::engine::InvoiceMoneyInDoubt(CompanyName.Text(), *c.full_name)) {
          why += (why.empty() ? "" : "; ") + doubt.text;
        }
        if (!why.empty()) in_doubt_[*c.full_name] = why;
      } catch (...) {
        in_doubt_[*c.full_name] = "what of its money is in doubt could not be read (" +
                                  kj::AppErrorFrom(std::current_exception()).description() + ")";
      }
      listed.push_back(c);
      listed_amounts.push_back(*amount);
      listed_ids.push_back(id);
      if (c.full_name) last_fours_[*c.full_name] = stored.last_four;
    }

    amounts_.clear();
    InvoiceGrid.SetRows(static_cast<int>(listed.size()) + 1);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const int row = static_cast<int>(i) + 1;
      const std::string& name = *listed[i].full_name;
      InvoiceGrid.SetTextMatrix(row, kColCustomer, name);
      InvoiceGrid.SetColAlignment(kColCustomer, ui::flexAlignLeftCenter);
      InvoiceGrid.SetTextMatrix(row, kColMethod, listed[i].preferred_method.value_or(""));
      InvoiceGrid.SetTextMatrix(row, kColBalance, kj::regional::Currency(listed_amounts[i]));
      InvoiceGrid.SetTextMatrix(row, kColVaultId, listed_ids[i]);
      const auto doubt = in_doubt_.find(name);
      InvoiceGrid.SetTextMatrix(row, kColSelected,
                                doubt == in_doubt_.end()
                                    ? std::string("X")
                                    : std::string(kj::batch::kLeftOutMark) + doubt->second);
      amounts_[name] = listed_amounts[i];
    }
  } catch (...) {
    // The fill reports nothing: a company file that cannot be reached lists nothing, and the
    // rows shown stay until a fill succeeds, but no run starts from them (list_failed_).
  }
}

void BatchForm::InitialSort() {
  try {
    if (InvoiceGrid.Rows() > 2)
      modFlexGridSort::SortGrid(InvoiceGrid, {kColCustomer}, {false}, {false});
  } catch (...) {
    ReportFailure("InitialSort");
  }
}

std::optional<std::int64_t> BatchForm::RowAmount(int row) const {
  if (row < 1 || row >= InvoiceGrid.Rows()) return std::nullopt;
  const auto it = amounts_.find(InvoiceGrid.TextMatrix(row, kColCustomer));
  if (it == amounts_.end()) return std::nullopt;
  return it->second;
}

void BatchForm::SortOnColumn(int col) {
  const bool numeric = col == kColBalance || col == kColVaultId;
  try {
    modFlexGridSort::SortGrid(InvoiceGrid, {col}, {false}, {numeric});
  } catch (...) {
    // A column whose texts are not numbers keeps its order whole, and says so.
    ReportFailure("InvoiceGrid_Click");
  }
}

void BatchForm::InvoiceGrid_Click() {
  if (run_.running()) return;
  kj::batch::HandleGridClick(
      InvoiceGrid, kColSelected, kColBalance, [this](int col) { SortOnColumn(col); },
      [this](int row) { PromptAmount(row); });
}

void BatchForm::PromptAmount(int row) {
  const std::string name = InvoiceGrid.TextMatrix(row, kColCustomer);
  const auto cents =
      kj::batch::AskAmount(runtime(), "Enter the amount to charge for " + name, "Amount to Charge",
                           InvoiceGrid.TextMatrix(row, kColBalance), build.brand + " KJ");
  if (!cents) return;
  amounts_[name] = *cents;
  InvoiceGrid.SetTextMatrix(row, kColBalance, kj::regional::Currency(*cents));
}

void BatchForm::SetSelectedAll(bool selected) {
  kj::batch::MarkAllRows(InvoiceGrid, kColSelected, selected);
}

void BatchForm::DateBox_Click(ui::CheckBox& clicked) {
  if (!clicked.Checked()) return;
  for (ui::CheckBox* box : {&UseModRange, &UseDateRange, &UseDueDate, &NoDateRange}) {
    if (box != &clicked) box->SetValue(ui::vbUnchecked);
  }
}

// --- Lists ---

void BatchForm::BuildAccountList(ui::ComboBox& list, ui::Label& label, std::span<const int> types,
                                 const char* setting, const char* procedure) {
  try {
    list.Clear();
    const auto names = kj::batch::ReadAccountNames(CompanyName.Text(), types, procedure);
    list.AddItem("");
    for (const auto& name : names) list.AddItem(name);
    if (list.ListCount() == 2) {
      list.SetVisible(false);
      label.SetVisible(false);
    }
    list.SetText(a_GlobalFunctions::ReadCompanySetting(CompanyName.Text(), setting));
  } catch (...) {
    ReportFailure(procedure);
  }
}

void BatchForm::BuildAccountDropDown() {
  BuildAccountList(AccountList, Label5, kDepositTypes, "DefaultAssetAccount",
                   "BuildAccountDropDown");
}

void BatchForm::BuildARDropDown() {
  BuildAccountList(ARList, ARLabel, kReceivableTypes, "DefaultARAccount", "BuildARDropDown");
}

void BatchForm::BuildPaymentTypeDropDown() {
  try {
    PaymentMethods.Clear();
    const auto names =
        kj::batch::ReadPaymentMethodNames(CompanyName.Text(), "BuildPaymentTypeDropDown");
    PaymentMethods.AddItem("");
    for (const auto& name : names) {
      if (name != "Cash") PaymentMethods.AddItem(name);  // case counts
    }
  } catch (...) {
    ReportFailure("BuildPaymentTypeDropDown");
  }
}
