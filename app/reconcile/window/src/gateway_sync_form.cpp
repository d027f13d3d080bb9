// The reconciliation window: design, load, linking option, account lists, type-ahead and Start
// Sync. The run itself is kj::reconcile::RunSync, free of forms.
#include "app/reconcile/gateway_sync_form.h"

#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <span>

#include "app/accounting/round_trip.h"
#include "app/ledger/charge_ledger.h"
#include "app/payments/gateway_query.h"
#include "app/payments/program_environment.h"
#include "app/reconcile/charged_twice_form.h"
#include "app/reconcile/customer_query.h"
#include "app/reconcile/held_records.h"
#include "app/reconcile/manual_review.h"
#include "app/reconcile/posting.h"
#include "app/shell/app_error.h"
#include "app/shell/brand_profile.h"
#include "app/shell/build_constants.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/type_ahead.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/shell/text_helpers.h"
#include "app/sidedb/kept_review.h"
#include "platform/db/database.h"
#include "platform/db/transaction.h"
#include "platform/sdk/schema.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"
#include "platform/win/known_folders.h"

namespace ui = platform::ui;
namespace sdk = platform::sdk;

namespace {

constexpr char kObject[] = "GatewaySyncForm";

platform::db::Database OpenSide(const kj::sidedb::SideDatabase& side, const std::string& company) {
  return platform::db::Database::Open(platform::win::ToNativePath(side.CreateSQLiteDB(company)));
}

// The review kept in the company's side database; nothing when none is. A file not made yet
// keeps none, and is not made by the question.
std::optional<kj::sidedb::KeptReviewRun> KeptReview(const kj::sidedb::SideDatabase& side,
                                                    const std::string& company) {
  if (!side.sync_available()) return std::nullopt;
  const std::string path = kj::sidedb::SideDatabase::ReturnSQLiteDBPath(company);
  if (!a_GlobalFunctions::FileExists(path)) return std::nullopt;
  platform::db::Database db = platform::db::Database::Open(platform::win::ToNativePath(path));
  return kj::sidedb::ReadKeptReview(db);
}

// The question Start Sync with Manual Linking asks while a review is kept.
std::string ReopenQuestion(const kj::sidedb::KeptReviewRun& kept) {
  return "A manual review listed on " + kept.listed + " (start date " + kept.start_date +
         ") has not been posted: its records are kept as you left them, and automatic runs "
         "leave them out.\r\n\r\nYes: reopen that review.\r\nNo: discard it and read the "
         "gateway again from the start date you entered (its records are then listed or "
         "posted again as new).\r\nCancel: leave it as it is.";
}

// A date as the window takes it, as a day; nothing when it is not one.
std::optional<std::chrono::sys_days> EnteredDay(const std::string& text) {
  const auto date = a_PaymentFunctions::ReadEnteredDate(text);
  if (!date) return std::nullopt;
  return std::chrono::sys_days{std::chrono::year_month_day{
      std::chrono::year{date->year}, std::chrono::month{static_cast<unsigned>(date->month)},
      std::chrono::day{static_cast<unsigned>(date->day)}}};
}

constexpr char kConfirm[] =
    "You are about to sync the open KJ file with your transactions.  This process may take a "
    "long time.\r\n\r\nPlease make sure you've backed up your database, as you cannot undo this "
    "action.";

using K = ui::ControlKind;
using ui::Bounds;

// clang-format off
const ui::LayoutRow kSyncLayout[] = {
    {.control = "KestrunOrvalisLogo", .kind = K::kImage, .at = Bounds{1200, 240, 3945, 1395}},
    {.control = "VantorLogo", .kind = K::kImage, .at = Bounds{1800, 240, 2805, 1500}},
    {.control = "TelmLogo", .kind = K::kImage, .at = Bounds{960, 480, 4500, 750}},
    {.control = "OstrelLogo", .kind = K::kImage, .at = Bounds{1080, -120, 3825, 2100}, .state = ui::kHidden},
    {.control = "CindralLogo", .kind = K::kImage, .at = Bounds{960, 120, 3885, 945}, .state = ui::kHidden},
    {.control = "OtherLogo", .index = 0, .kind = K::kImage, .at = Bounds{960, 120, 3885, 945}, .state = ui::kHidden},
    {.control = "OtherLogo", .index = 1, .kind = K::kImage, .at = Bounds{960, 120, 3885, 945}, .state = ui::kHidden},
    // What earlier runs left, above the line (hidden when nothing is left).
    {.control = "RecordsLeft", .kind = K::kLabel, .at = Bounds{240, 1680, 6000, 330}, .state = ui::kHidden},
    {.control = "Line1", .kind = K::kLine, .at = Bounds{0, 2040, 6480, 2040}},
    {.control = "LastSyncDate", .kind = K::kLabel, .caption = "Last Sync Date:", .at = Bounds{240, 2280, 3135, 255}},
    {.control = "SyncStartDateLabel", .kind = K::kLabel, .caption = "Sync Start Date:", .at = Bounds{240, 2760, 1335, 375}},
    {.control = "SyncStartDate", .kind = K::kTextBox, .at = Bounds{1680, 2640, 2175, 375}},
    {.control = "Frame1", .kind = K::kFrame, .caption = "Sync Method", .at = Bounds{4080, 2280, 2295, 1815}},
    {.control = "LinkOption", .index = 0, .kind = K::kOptionButton, .caption = "Automatic Linking", .at = Bounds{120, 720, 1815, 495}, .container = "Frame1"},
    {.control = "LinkOption", .index = 1, .kind = K::kOptionButton, .caption = "Manual Linking", .at = Bounds{120, 240, 1575, 495}, .container = "Frame1", .state = ui::kChosen},
    // Wide enough for its caption beside the check square, below Automatic Linking.
    {.control = "LinkToCustomer", .kind = K::kCheckBox, .caption = "Link To Customer", .at = Bounds{480, 1230, 1755, 495}, .container = "Frame1", .state = ui::kDisabled},
    {.control = "Label5", .kind = K::kLabel, .caption = "Revenue Account", .at = Bounds{240, 3240, 1455, 255}},
    {.control = "AccountList", .kind = K::kComboBox, .at = Bounds{1680, 3240, 2175, 315}},
    {.control = "Label2", .kind = K::kLabel, .caption = "Bank Account", .at = Bounds{240, 3600, 1335, 255}},
    {.control = "BankAccountList", .kind = K::kComboBox, .at = Bounds{1680, 3600, 2175, 315}},
    {.control = "Label1", .kind = K::kLabel, .caption = "Asset Account", .at = Bounds{240, 3960, 1335, 255}},
    {.control = "AssetAccountList", .kind = K::kComboBox, .at = Bounds{1680, 3960, 2175, 315}},
    {.control = "ARLabel", .kind = K::kLabel, .caption = "A/R Account", .at = Bounds{240, 4320, 1335, 255}},
    {.control = "ARList", .kind = K::kComboBox, .at = Bounds{1680, 4320, 2175, 315}},
    {.control = "Label3", .kind = K::kLabel, .caption = "Revenue Account - used in processing sales, credits, refunds", .at = Bounds{960, 4680, 4815, 255}},
    {.control = "Label6", .kind = K::kLabel, .caption = "Bank Account - used in processing settlements", .at = Bounds{960, 4920, 4815, 255}},
    {.control = "Label4", .kind = K::kLabel, .caption = "Asset Account - used in processing sales, credits, refunds", .at = Bounds{960, 5160, 4815, 255}},
    {.control = "Label7", .kind = K::kLabel, .caption = "A/R Account - used when recording payments", .at = Bounds{960, 5400, 4815, 255}},
    // The sales that may have charged a payer twice (ChargedTwiceForm).
    {.control = "ChargedTwice", .kind = K::kCommandButton, .caption = "Charged Twice", .at = Bounds{120, 5880, 1455, 375}},
    {.control = "RunSync", .kind = K::kCommandButton, .caption = "Start Sync", .at = Bounds{1680, 5880, 1575, 375}},
    {.control = "Close", .kind = K::kCommandButton, .caption = "Close", .at = Bounds{3480, 5880, 1335, 375}},
    {.control = "CompanyName", .kind = K::kTextBox, .at = Bounds{3600, 0, 1935, 375}, .state = ui::kHidden},
};
// clang-format on

}  // namespace

// One account list: its query's filters and what the window does with the answer.
struct GatewaySyncForm::AccountListSpec {
  const char* procedure;
  ui::ComboBox GatewaySyncForm::*list;
  bool active_only;
  std::span<const int> types;
  const char* default_setting;  // nullptr: no default
  bool hide_when_none;          // the A/R list: hidden with its label when no account came back
};

namespace {

constexpr std::array<int, 1> kReceivable{sdk::values::kAccountsReceivable};
constexpr std::array<int, 2> kRevenue{sdk::values::kIncome, sdk::values::kOtherIncome};
constexpr std::array<int, 3> kAsset{sdk::values::kBank, sdk::values::kOtherCurrentAsset,
                                    sdk::values::kOtherAsset};
constexpr std::array<int, 1> kBankOnly{sdk::values::kBank};

}  // namespace

GatewaySyncForm::GatewaySyncForm(ui::Runtime& runtime)
    : BrandedForm(runtime, "GatewaySyncForm", kObject), brand(a_GlobalFunctions::BrandName()) {
  Move(0, 0, 6465, 6495);
  SetBackColor(ui::vbWhite);
  ui::ApplyLayout(*this, kSyncLayout);
  TakeLayoutOrder();  // the base's controls take their places in the table

  for (ui::ComboBox* list : {&AccountList, &AssetAccountList, &BankAccountList}) {
    list->OnKeyPress = [list](int& key) { kj::AutoCompleteDropDown(*list, key); };
  }
  for (int i : LinkOption.Indexes()) LinkOption[i].OnClick = [this] { LinkOption_Click(); };
  Close.OnClick = [this] { Hide(); };
  RunSync.OnClick = [this] { RunSync_Click(); };
  ChargedTwice.OnClick = [this] { ChargedTwice_Click(); };
}

GatewaySyncForm::~GatewaySyncForm() = default;

void GatewaySyncForm::Form_Load() {
  application_unreachable_ = false;
  try {
    SetCaption(brand + " KJ - Tavu");
    ShowBrandLogos(brand);
    if (kj::BrandProfileOf(brand).sync_links_automatically) {
      // Only automatic linking in this brand; choosing it enables Link To Customer.
      LinkToCustomer.SetVisible(true);
      LinkOption[0].SetValue(true);
      LinkOption[1].SetVisible(false);
    }
  } catch (...) {
    ReportFailure("Form_Load");
  }
}

void GatewaySyncForm::Form_Unload(int& /*cancel*/) {
  // The Charged Twice list opened from this window goes with it: the next opening may be for
  // another company file.
  if (runtime().IsLoaded<ChargedTwiceForm>()) runtime().Get<ChargedTwiceForm>().Unload();
}

void GatewaySyncForm::LinkOption_Click() { LinkToCustomer.SetEnabled(LinkOption[0].Value()); }

// --- Account lists ---

void GatewaySyncForm::BuildList(const AccountListSpec& spec) {
  ui::ComboBox& list = this->*spec.list;
  if (application_unreachable_) {
    list.Clear();
    return;
  }
  try {
    list.Clear();
    a_KJFunctions::Session s(CompanyName.Text());
    s.Open();
    sdk::MsgSetRequest set = s.NewMessageSet();
    sdk::Request& q = set.Append(sdk::RequestKind::kAccountQuery);
    // The bank list takes every account, inactive ones too; the application's own default
    // would be active ones only.
    q.fields().SetInt("ActiveStatus",
                      spec.active_only ? sdk::values::kActiveOnly : sdk::values::kActiveAll);
    for (int type : spec.types) q.fields().Add("AccountType", std::to_string(type));
    q.Include("AccountNumber").Include("FullName");
    const sdk::MsgSetResponse rs = s.Execute(set, spec.procedure);
    list.AddItem("");
    bool any = false;
    if (!rs.responses().empty()) {
      if (const auto* accounts = rs.at(0).list()) {
        any = !accounts->empty();
        // Every list takes each account with a full name; the revenue list does not ask for an
        // account number, so income accounts without one can be chosen too.
        for (const auto& a : *accounts) {
          if (auto name = a.Get("FullName")) list.AddItem(*name);
        }
      }
    }
    if (spec.hide_when_none && !any) {
      ARLabel.SetVisible(false);
      ARList.SetVisible(false);
    }
    if (spec.default_setting != nullptr) {
      list.SetText(a_GlobalFunctions::ReadCompanySetting(CompanyName.Text(),
                                                         spec.default_setting));
    }
    s.End();
  } catch (...) {
    if (!kj::reconcile::IsApplicationGone(std::current_exception())) {
      ReportFailure(spec.procedure);
      return;
    }
    // No application: one box for the window, saying what to do, not one per list.
    application_unreachable_ = true;
    kj::ReportHandledError(
        kObject, spec.procedure, CompanyName.Text(),
        std::make_exception_ptr(kj::AppError(
            kj::base::StatusKind::kUnavailable, 0, kObject,
            "the accounting application cannot be reached (" +
                kj::AppErrorFrom(std::current_exception()).description() +
                "), so the account lists are empty.  Start Tessaro with this company file "
                "open, then open this window again from its menu.")));
  }
}

void GatewaySyncForm::BuildARDropDown() {
  BuildList({"BuildARDropDown", &GatewaySyncForm::ARList, true, kReceivable, "DefaultARAccount",
             true});
}
void GatewaySyncForm::BuildAccountDropDown() {
  BuildList({"BuildAccountDropDown", &GatewaySyncForm::AccountList, true, kRevenue, nullptr,
             false});
}
void GatewaySyncForm::BuildAssetAccountDropDown() {
  BuildList({"BuildAssetAccountDropDown", &GatewaySyncForm::AssetAccountList, true, kAsset,
             "DefaultAssetAccount", false});
}
void GatewaySyncForm::BuildBankAccountDropDown() {
  BuildList({"BuildBankAccountDropDown", &GatewaySyncForm::BankAccountList, false, kBankOnly,
             "DefaultBank", false});
}

void GatewaySyncForm::ShowRecordsLeft() {
  const std::string company = CompanyName.Text();
  std::string text;
  try {
    const kj::sidedb::SideDatabase program_side = kj::sidedb::ProgramSideDatabase();
    const kj::sidedb::SideDatabase& side = services_.side ? *services_.side : program_side;
    const std::string path = side.CreateSQLiteDB(company);
    if (!path.empty()) {
      platform::db::Database db = platform::db::Database::Open(platform::win::ToNativePath(path));
      // Counted as the person counts them: gateway transactions, not their actions, and only
      // those the next run still has an entry to make for.
      const std::int64_t held = kj::reconcile::HeldRecords(db).TransactionsToPost();
      kj::reconcile::HeldRecords skipped_list(db, kj::reconcile::kSkippedRecords);
      const std::int64_t skipped = skipped_list.Transactions();
      const std::optional<kj::sidedb::KeptReviewRun> kept = kj::sidedb::ReadKeptReview(db);
      if (held > 0) {
        text = std::to_string(held) +
               (held == 1 ? " gateway transaction an earlier run did not finish is"
                          : " gateway transactions an earlier run did not finish are") +
               " posted first by the next run, whatever its start date.";
      }
      if (kept) {
        const std::int64_t listed =
            kj::reconcile::HeldRecords(db, kj::sidedb::kReviewRecords).SaleTransactions();
        if (!text.empty()) text += "  ";
        text += "A manual review of " + std::to_string(listed) +
                (listed == 1 ? " gateway transaction" : " gateway transactions") +
                " waits: automatic runs leave them out.  Start Sync with Manual Linking reopens "
                "or discards it.";
      }
      if (skipped > 0) {
        if (!text.empty()) text += "  ";
        text += std::to_string(skipped) +
                (skipped == 1 ? " record skipped in a manual review waits"
                              : " records skipped in a manual review wait") +
                " for a manual run";
        // A manual run lists them only when its period holds them: the date to go back to.
        a_PaymentFunctions::ProgramGatewayEnvironment program_gateway;
        const kj::GatewayKind kind =
            services_.gateway ? services_.gateway->GatewayKind() : program_gateway.GatewayKind();
        const std::string date = kj::reconcile::GoBackDate(skipped_list, kind);
        text += date.empty()
                    ? std::string(".")
                    : ": choose Manual Linking with a start date of " + date + " or earlier.";
      }
    }
  } catch (...) {
    kj::ReportHandledError(kObject, "ShowRecordsLeft", company, std::current_exception());
  }
  // The sales that wait for a person's check in the charge ledger's list.
  if (ledger_ != nullptr) {
    try {
      // A sale that may have charged its payer twice and a credit a found sale left are told
      // apart: a credit is no second charge (a row may name both).
      std::size_t twice = 0;
      std::size_t credits = 0;
      for (const auto& item : ledger_->ChargedTwice(company)) {
        twice += item.twice ? 1 : 0;
        credits += item.credit ? 1 : 0;
      }
      std::string told;
      if (twice > 0) {
        told = std::to_string(twice) + (twice == 1 ? " sale" : " sales") +
               " may have charged a payer twice";
      }
      if (credits > 0) {
        if (!told.empty()) told += " and ";
        told += std::to_string(credits) +
                (credits == 1 ? " found sale left a payer a credit"
                              : " found sales left payers credits") +
                " to refund or apply";
      }
      if (!told.empty()) {
        if (!text.empty()) text += "  ";
        text += told + ": see Charged Twice.";
      }
    } catch (...) {
      // Told on the window, not in a box of its own: a run reports it once, when it holds the
      // sales it cannot post.
      if (!text.empty()) text += "  ";
      // Why, without the ledger's words for a charge: a run charges nobody, it holds.
      text += "The charge ledger cannot be read (" +
              kj::ledger::LedgerFailureCause(
                  kj::AppErrorFrom(std::current_exception()).description()) +
              "): the gateway's sales and credits Start Sync cannot tell the payer of are "
              "held, not posted, until a run can read the ledger.";
    }
  }
  RecordsLeft.SetCaption(text);
  RecordsLeft.SetVisible(!text.empty());
}

void GatewaySyncForm::ChargedTwice_Click() {
  try {
    ChargedTwiceForm& list = runtime().Get<ChargedTwiceForm>();
    list.UseLedger(Ledger());
    list.Load();
    list.CompanyName.SetText(CompanyName.Text());
    list.FillGrid(CompanyName.Text());
    list.Show(ui::vbModeless);
  } catch (...) {
    ReportFailure("ChargedTwice_Click");
  }
}

// --- Start Sync ---

kj::ledger::ChargeLedger& GatewaySyncForm::Ledger() {
  if (ledger_ == nullptr) {
    throw kj::AppError(kj::ledger::LedgerError::kNumber, kObject,
                       "the window was opened without the charge ledger; nothing was posted");
  }
  return *ledger_;
}

void GatewaySyncForm::RunSync_Click() {
  const std::string company = CompanyName.Text();
  try {
    const std::string asset = AssetAccountList.Text();
    const std::string message = kj::reconcile::CheckSyncEntries(
        SyncStartDate.Text(), AccountList.Text(), ARList.Text(), asset);
    if (!message.empty()) {
      runtime().MsgBox(message, ui::vbOKOnly);
      return;
    }
    const kj::sidedb::SideDatabase program_side = kj::sidedb::ProgramSideDatabase();
    const kj::sidedb::SideDatabase& side = services_.side ? *services_.side : program_side;
    // A manual review kept from before (stopped, or its list cancelled): reopened as it was
    // left, or discarded for a new read of the gateway, as the person answers.
    std::optional<kj::sidedb::KeptReviewRun> kept;
    if (LinkOption[1].Value()) kept = KeptReview(side, company);
    bool discard = false;
    if (kept) {
      const int answer = runtime().MsgBox(ReopenQuestion(*kept), ui::vbYesNoCancel + ui::vbQuestion,
                                          brand + " KJ");
      if (answer != ui::vbYes && answer != ui::vbNo) return;
      discard = answer == ui::vbNo;
      // Read again from the review's own start date where the box holds a later one: the
      // records it held are listed again, none left behind.
      if (discard && EnteredDay(kept->start_date) &&
          (!EnteredDay(SyncStartDate.Text()) ||
           *EnteredDay(kept->start_date) < *EnteredDay(SyncStartDate.Text()))) {
        SyncStartDate.SetText(kept->start_date);
      }
    }
    if (!kept || discard) {
      if (runtime().MsgBox(kConfirm, ui::vbOKCancel, brand + " KJ") != ui::vbOK) return;
    }
    Hide();
    kj::ledger::ChargeLedger& ledger = Ledger();
    const kj::reconcile::SyncRunChoices choices{
        .company = company,
        .start_date = SyncStartDate.Text(),
        .revenue_account = AccountList.Text(),
        .asset_account = asset,
        .bank_account = BankAccountList.Text(),
        .link_to_customer = static_cast<std::int16_t>(LinkToCustomer.Value()),
        .brand = brand,
    };
    a_PaymentFunctions::ProgramGatewayEnvironment program_gateway;
    a_PaymentFunctions::ProgramHistoryServices program_history;
    kj::reconcile::SyncMessages& messages =
        services_.messages ? *services_.messages : kj::reconcile::ProgramSyncMessages();
    a_PaymentFunctions::GatewayEnvironment& gateway =
        services_.gateway ? *services_.gateway : program_gateway;
    a_PaymentFunctions::HistoryServices& history =
        services_.history ? *services_.history : program_history;
    last_run_ = {};
    if (LinkOption[0].Value()) {
      last_run_ = kj::reconcile::RunSync(choices, side, messages, gateway, history, ledger);
    } else if (kept && !discard) {
      last_run_.batch_id = kept->batch_id;
      ReopenTheKeptReview(side, messages, kept->batch_id);
      StartManualLinking(messages, gateway.GatewayKind(), ledger);
    } else {
      if (discard) {
        platform::db::Database db = OpenSide(side, company);
        kj::sidedb::EndKeptReview(db);
      }
      last_run_ =
          kj::reconcile::ReadIntoSideDatabase(choices, side, messages, gateway, history, ledger);
      if (last_run_.no_side_database) return;
      // The discarded review's run ends once the new review, read from no later a date, keeps
      // the next start date back in its place.
      KeepTheListedReview(side, last_run_.batch_id,
                          discard ? std::optional<std::int64_t>(kept->batch_id) : std::nullopt);
      StartManualLinking(messages, gateway.GatewayKind(), ledger);
    }
  } catch (...) {
    kj::ReportHandledError(kObject, "RunSync", company, std::current_exception());
  }
}

void GatewaySyncForm::KeepTheListedReview(const kj::sidedb::SideDatabase& side,
                                          std::int64_t batch_id,
                                          std::optional<std::int64_t> discarded) {
  platform::db::Database db = OpenSide(side, CompanyName.Text());
  kj::sidedb::MakeReviewTables(db);
  kj::reconcile::HeldRecords kept(db, kj::sidedb::kReviewRecords);
  // Every record the run read, its voids and settlements with its sales: a run that leaves
  // them out leaves whole transactions to the review, which posts them as the person decides.
  platform::db::InImmediateTransaction(db, [&] {
    kj::sidedb::EndKeptReview(db);
    kept.HoldWhere("1", {});
    kj::sidedb::NoteKeptReview(
        db, {batch_id, SyncStartDate.Text(), kj::FormatGeneralDate(kj::LogNow())});
    if (discarded && *discarded != batch_id) kj::sidedb::DeleteUnfinishedNote(db, *discarded);
  });
}

void GatewaySyncForm::ReopenTheKeptReview(const kj::sidedb::SideDatabase& side,
                                          kj::reconcile::SyncMessages& messages,
                                          std::int64_t batch_id) {
  const std::string company = CompanyName.Text();
  {
    platform::db::Database db = OpenSide(side, company);
    kj::reconcile::HeldRecords kept(db, kj::sidedb::kReviewRecords);
    // gatewaydata is the work table of whichever run came last: it takes the review's
    // records again, with the review as it was left.
    platform::db::InImmediateTransaction(db, [&] {
      db.Execute("delete from workarea");
      db.Execute("delete from gatewaydata");
      kept.Restore();
      db.Execute("delete from kjcustomers");
    });
  }
  messages.Show("SYNC:  The manual review of run " + std::to_string(batch_id) +
                " is reopened as it was left.");
  // The customers as the company file holds them now, for the review's customer list.
  kj::reconcile::WriteKJCustomersToSQLite(company, side, messages);
}

// Hands the imported records to the review windows: nothing is posted until the list's
// Continue Sync.
void GatewaySyncForm::StartManualLinking(kj::reconcile::SyncMessages& messages,
                                         kj::GatewayKind kind, kj::ledger::ChargeLedger& ledger) {
  const std::string company = CompanyName.Text();
  auto step = [&](const char* what) {
    a_GlobalFunctions::WriteVerboseLog(SyncStartDate.Text(), company, 0,
                                       std::string("Sync Process:  ") + what);
  };
  step("START MANUAL MODE");
  messages.Show("SYNC:  Manual Mode Started.");
  messages.Show("SYNC:  Manual Mode - Preparing forms.");
  GatewaySyncManual& review = runtime().Get<GatewaySyncManual>();
  GatewaySyncManualList& list = runtime().Get<GatewaySyncManualList>();
  review.UseSide(services_.side);
  list.UseServices(services_.side, services_.messages, kind, ledger, services_.gateway);
  review.Load();
  list.Load();
  review.ClearForm();
  step("LAUNCH FORM");
  list.CompanyName.SetText(company);
  review.CompanyName.SetText(company);
  review.BuildCustomerDropDown(company);
  review.BuildPaymentTypeDropDown();
  review.BuildItemListDropDown();
  list.FillGrid(company);
  messages.Show("SYNC:  Manual Mode - Forms ready.");
  if (runtime().IsLoaded<MessageForm>()) runtime().Get<MessageForm>().Hide();
  list.Show();
}

namespace kj::reconcile {

std::string CheckSyncEntries(const std::string& start_date, const std::string& revenue_account,
                             const std::string& ar_account, const std::string& asset_account) {
  // Each failing check replaces the message: the last one is the one shown.
  std::string message;
  if (!a_PaymentFunctions::ReadEnteredDate(start_date)) {
    message = "You must have a valid start date.";
  }
  if (revenue_account.empty()) message = "You must select a valid revenue account.";
  if (ar_account.empty()) message = "You must select a valid A/R account.";
  if (asset_account.empty()) message = "You must select a valid asset account.";
  return message;
}

}  // namespace kj::reconcile
