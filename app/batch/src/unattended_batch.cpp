#include "app/batch/unattended_batch.h"

#include <algorithm>
#include <exception>

#include "app/accounting/round_trip.h"
#include "app/batch/batch_form.h"
#include "app/shell/app_error.h"
#include "app/shell/company_key.h"
#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "platform/ui/runtime.h"

namespace UnattendedBatch {
namespace {

constexpr char kOrigin[] = "UnattendedBatch";
constexpr char kEvent[] = "Unattended Batch";

// The key of the company file open in the accounting application.
std::string OpenCompanyKey(const std::string& company) {
  a_KJFunctions::Session s(company, false);
  s.Open();
  const std::string path =
      a_KJFunctions::SdkCall([&] { return s.manager()->GetCurrentCompanyFileName(); });
  s.End();
  return kj::CompanyKeyFromPath(path);
}

int Refuse(const std::string& company, const std::string& why) {
  a_GlobalFunctions::WriteAuditLog(company, a_GlobalFunctions::LookupGatewayUsername(company),
                                   kEvent, "FAILURE", kOrigin, why);
  a_GlobalFunctions::ReportError(
      "UnattendedBatch - Encountered error on RunUnattendedBatch: " + why + "; nobody was charged",
      company, 5, kOrigin);
  return kRunRefused;
}

}  // namespace

int RunUnattendedBatch(const std::string& company, const std::string& account,
                       const std::string& preference,
                       a_PaymentFunctions::GatewayEnvironment* gateway) {
  platform::ui::Runtime* runtime = kj::ProgramUi();
  if (runtime == nullptr) return kRunRefused;

  std::string open_key;
  try {
    open_key = OpenCompanyKey(company);
  } catch (...) {
    return Refuse(company, "the accounting application could not be reached (" +
                               kj::AppErrorFrom(std::current_exception()).description() + ")");
  }
  if (open_key != company) {
    return Refuse(company, "the company key \"" + company +
                               "\" does not name the company file open in Tessaro (\"" + open_key +
                               "\")");
  }

  BatchForm& f = runtime->Get<BatchForm>();
  f.Load();
  f.gateway = gateway;
  f.unattended = true;
  f.CompanyName.SetText(company);
  f.Description.SetText("");
  if (preference == "cc") {
    f.FilterRadio[0].SetValue(false);
    f.FilterRadio[1].SetValue(true);
  }
  f.SetHeadings();
  f.FillGridData();
  if (f.ledger_failed()) {
    f.Hide();
    return Refuse(company, f.hold_failure());
  }
  if (f.list_failed()) {
    f.Hide();
    return Refuse(company, "the customers could not be read from the company file");
  }
  f.BuildAccountDropDown();
  f.BuildARDropDown();
  if (!account.empty()) {
    const auto entries = f.AccountList.Entries();
    if (std::find(entries.begin(), entries.end(), account) == entries.end()) {
      f.Hide();
      return Refuse(company, "\"" + account + "\" is no deposit account of the company");
    }
    f.AccountList.SetText(account);
  }
  f.InitialSort();
  f.Show(platform::ui::vbModeless);
  const bool completed = f.RunUnattendedClick();
  if (runtime->IsLoaded<MessageForm>()) runtime->Get<MessageForm>().Hide();
  const int held = f.last_totals().held;
  a_GlobalFunctions::WriteAuditLog(
      company, a_GlobalFunctions::LookupGatewayUsername(company), kEvent,
      completed && held == 0 ? "SUCCESS" : "FAILURE", kOrigin,
      !completed ? "Batch stopped on an error"
                 : held == 0 ? "Batch completed"
                             : "Batch completed; " + std::to_string(held) +
                                   " customer(s) not charged: an earlier charge is unresolved");
  if (!completed) return kRunStopped;
  return held == 0 ? kRunCompleted : kRunHeld;
}

}  // namespace UnattendedBatch
