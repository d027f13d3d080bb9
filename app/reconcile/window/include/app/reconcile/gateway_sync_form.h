// The reconciliation window GatewaySyncForm: the start date, the four accounts of a run, the
// linking mode, and Start Sync, which checks the entries, asks for confirmation, hides the window
// and runs the reconciliation (kj::reconcile::RunSync) with its progress in the message window.
// With Manual Linking while a manual review is kept (app/sidedb/kept_review.h), Start Sync first
// asks whether to reopen it as it was left (no gateway read), discard it and read again, or
// leave it.
//
// Opened by the menu dispatcher ("GatewaySync"): load, CompanyName, show, the start date (the
// last counted sync in local time) and the four account lists. Close hides it; a confirmed Start Sync
// hides it too; each opening from the menu unloads it first, so it always starts afresh.
//
// Forms live in the program's forms runtime; user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/payments/environment.h"
#include "app/payments/gateway_query.h"
#include "app/sidedb/side_database.h"
#include "app/reconcile/sync_messages.h"
#include "app/reconcile/sync_run.h"
#include "app/shell/forms/branded_form.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"

namespace kj::ledger {
class ChargeLedger;
}

class GatewaySyncForm : public kj::forms::BrandedForm {
 public:
  explicit GatewaySyncForm(platform::ui::Runtime& runtime);
  ~GatewaySyncForm() override;

  // The build's brand, read when the window is made; tests set another brand before the load.
  std::string brand;

  // What a run reaches beyond the window: the side database, the message window, the gateway.
  // The program's own unless a test puts others in place (kept across unloads).
  struct Services {
    const kj::sidedb::SideDatabase* side = nullptr;
    kj::reconcile::SyncMessages* messages = nullptr;
    a_PaymentFunctions::GatewayEnvironment* gateway = nullptr;
    a_PaymentFunctions::HistoryServices* history = nullptr;
  };
  void UseServices(const Services& services) { services_ = services; }
  // The charge ledger a run reads and resolves: the opener's (the menu passes the program's).
  // Without one, Start Sync posts nothing and reports it.
  void UseLedger(kj::ledger::ChargeLedger& ledger) { ledger_ = &ledger; }

  platform::ui::Label RecordsLeft{this, "RecordsLeft"};
  platform::ui::Line Line1{this, "Line1"};
  platform::ui::Label LastSyncDate{this, "LastSyncDate"};
  platform::ui::Label SyncStartDateLabel{this, "SyncStartDateLabel"};
  platform::ui::TextBox SyncStartDate{this, "SyncStartDate"};
  platform::ui::Frame Frame1{this, "Frame1"};
  platform::ui::ControlArray<platform::ui::OptionButton> LinkOption{this, "LinkOption", {0, 1}};
  platform::ui::CheckBox LinkToCustomer{this, "LinkToCustomer"};
  platform::ui::Label Label5{this, "Label5"};
  platform::ui::ComboBox AccountList{this, "AccountList"};
  platform::ui::Label Label2{this, "Label2"};
  platform::ui::ComboBox BankAccountList{this, "BankAccountList"};
  platform::ui::Label Label1{this, "Label1"};
  platform::ui::ComboBox AssetAccountList{this, "AssetAccountList"};
  platform::ui::Label ARLabel{this, "ARLabel"};
  platform::ui::ComboBox ARList{this, "ARList"};
  platform::ui::Label Label3{this, "Label3"};
  platform::ui::Label Label6{this, "Label6"};
  platform::ui::Label Label4{this, "Label4"};
  platform::ui::Label Label7{this, "Label7"};
  platform::ui::CommandButton ChargedTwice{this, "ChargedTwice"};
  platform::ui::CommandButton RunSync{this, "RunSync"};
  platform::ui::CommandButton Close{this, "Close"};

  void BuildARDropDown();
  void BuildAccountDropDown();
  void BuildAssetAccountDropDown();
  void BuildBankAccountDropDown();
  // Says how many records earlier runs left: held for the next run, listed in a manual review
  // kept for Continue Sync, or skipped in a manual review; and how many sales of the charge
  // ledger may have charged a payer twice (the opener calls it once CompanyName is set).
  void ShowRecordsLeft();

  // The outcome of the last run Start Sync made (batch id 0 and no read before one).
  const kj::reconcile::SyncRunOutcome& LastRun() const { return last_run_; }

 protected:
  void Form_Load() override;
  void Form_Unload(int& cancel) override;

 private:
  struct AccountListSpec;
  void BuildList(const AccountListSpec& spec);
  void LinkOption_Click();
  void RunSync_Click();
  // Opens the sales that may have charged a payer twice (ChargedTwiceForm) on the window's ledger.
  void ChargedTwice_Click();
  void StartManualLinking(kj::reconcile::SyncMessages& messages, kj::GatewayKind kind,
                          kj::ledger::ChargeLedger& ledger);
  // Keeps the review of the records the manual run just read (kept_review.h). `discarded`: the
  // run of a review discarded for this read, whose unfinished note goes with the same write
  // (until the new review holds the start date back, that note does).
  void KeepTheListedReview(const kj::sidedb::SideDatabase& side, std::int64_t batch_id,
                           std::optional<std::int64_t> discarded = std::nullopt);
  // Puts the kept review's records back for the review windows, as they were left.
  void ReopenTheKeptReview(const kj::sidedb::SideDatabase& side,
                           kj::reconcile::SyncMessages& messages, std::int64_t batch_id);

  kj::ledger::ChargeLedger& Ledger();

  Services services_;
  kj::ledger::ChargeLedger* ledger_ = nullptr;
  kj::reconcile::SyncRunOutcome last_run_;
  // The accounting application could not be reached while the lists were filled: said once,
  // and the later lists of this opening are not asked for.
  bool application_unreachable_ = false;
};

namespace kj::reconcile {

// The entry check of Start Sync: the one message to show (the last failing check wins), or
// empty when the entries may run.
std::string CheckSyncEntries(const std::string& start_date, const std::string& revenue_account,
                             const std::string& ar_account, const std::string& asset_account);

}  // namespace kj::reconcile
