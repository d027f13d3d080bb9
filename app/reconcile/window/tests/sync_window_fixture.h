// What the reconciliation window's end-to-end tests share: the gateway simulator holding a week
// of mixed history (tests/data/week.txt, or a history of the test's own), the simulated accounting application with the demo
// company and its settings, the side database in a private log folder, and the menu listener
// that opens the window from a "GatewaySync" menu event.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/listener/menu_listener.h"
#include "app/payments/program_environment.h"
#include "app/reconcile/gateway_sync_form.h"
#include "app/sidedb/side_database.h"
#include "app/shell/settings.h"
#include "app/testing/files.h"
#include "app/testing/gateway_history.h"
#include "app/testing/request_fixture.h"
#include "platform/db/database.h"
#include "platform/sdk/events.h"
#include "platform/sdk/schema.h"
#include "platform/ui/types.h"

namespace kj::testing {

// The query endpoint's kind (one row per action, settlements with their processor batches),
// which most of the history tests use; this build's own kind reads TransactionAPI.
class OlKind final : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
  kj::GatewayKind GatewayKind() override { return kj::GatewayKind::kOl; }
};

class SyncWindowFixture : public RequestFixture {
 protected:
  static constexpr char kPath[] = "C:\\Books\\DemoCo.qbw";

  // The gateway holds the history file `history` (the week unless given).
  explicit SyncWindowFixture(const std::string& history = KJ_SYNC_TESTDATA "/week.txt")
      : gateway_(history) {
    std::filesystem::create_directories(logs_);
    a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", logs_.string());
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", gateway_.kUser);
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", gateway_.kPassword);
    a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultBank", "Checking");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultARAccount", "Accounts Receivable");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultAssetAccount", "Undeposited Funds");
  }

  // The window opened by a menu pick, reaching the side database, `env` (the query endpoint's
  // kind unless given) and the seeded history services.
  GatewaySyncForm& OpenFromMenu(a_PaymentFunctions::GatewayEnvironment* env = nullptr) {
    platform::sdk::EventMsgSet set;
    set.event =
        platform::sdk::Event{std::nullopt, platform::sdk::MenuEvent{kPath, "GatewaySync"}};
    listener_.inform(platform::sdk::RenderEventXml(set));
    auto& f = runtime_.Get<GatewaySyncForm>();
    f.UseServices({&side_, nullptr, env != nullptr ? env : &ol_, &services_});
    return f;
  }

  // Automatic linking with customers linked, the revenue account typed, Start Sync confirmed.
  void StartAutomaticSync(GatewaySyncForm& f, const std::string& start_date) {
    f.SyncStartDate.SetText(start_date);
    f.AccountList.SetText("Sales");
    f.LinkOption[0].Click();
    f.LinkToCustomer.Click();
    host_.AnswerMessageBox(platform::ui::vbOK);
    f.RunSync.Click();
  }

  // An earlier automatic run from `start_date` that finished, its sync then dated `syncdate`
  // (the engine's UTC form).
  void EarlierRun(const std::string& start_date, const std::string& syncdate) {
    GatewaySyncForm& f = OpenFromMenu();
    StartAutomaticSync(f, start_date);
    ASSERT_TRUE(f.LastRun().gateway_read);
    ASSERT_TRUE(f.LastRun().finished);
    platform::db::Database::Open(logs_ / "democo_kj.db")
        .Execute("update synclog set syncdate=? where batchid=?",
                 {syncdate, f.LastRun().batch_id});
  }

  // The totals of the deposits in the company file, sorted.
  std::vector<std::string> DepositTotals() {
    std::vector<std::string> out;
    for (const auto& d :
         Query(platform::sdk::RequestKind::kDepositQuery, [](platform::sdk::Record&) {})) {
      out.push_back(d.Get("DepositTotal").value_or(""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string Sql(const std::string& sql) const {
    return Sqlite3(logs_ / "democo_kj.db", sql).value_or("sqlite3 shell missing");
  }

  // The error reports shown so far.
  std::vector<std::string> ErrorBoxes() const {
    std::vector<std::string> out;
    for (const auto& d : host_.Shown()) {
      if (d.text.find("Encountered error") != std::string::npos) out.push_back(d.text);
    }
    return out;
  }

  std::filesystem::path logs_ = root() / "logs";
  SeededGateway gateway_;
  // The gateway's replies are awaited as the program awaits them (its own time-outs): the
  // simulator answers at once, but on a busy machine a reply read through TLS can take seconds.
  a_PaymentFunctions::ProgramGatewayEnvironment env_;
  OlKind ol_{env_};
  // For a gateway that stops answering: the program gives up after this exchange time-out
  // (three seconds, so that a test of a silent gateway stays short). Only a read that is to
  // fail goes through these.
  a_PaymentFunctions::ProgramGatewayEnvironment silent_env_{
      a_PaymentFunctions::GatewayTimeouts{std::chrono::seconds(5), std::chrono::seconds(3)}};
  OlKind silent_ol_{silent_env_};
  SeededHistoryServices services_;
  kj::sidedb::SideDatabase side_{true};
  KJMenuListener listener_{runtime_, [] {}};
};

}  // namespace kj::testing
