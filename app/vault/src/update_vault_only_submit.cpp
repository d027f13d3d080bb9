// The stored-record window's entry check, its two request builders and the submit behind its
// two buttons. A failure of the check or of a builder is reported and nothing is sent; after
// the gateway's acceptance every write into the company file runs, each reporting its own
// failure, and the audit line follows.
#include <exception>
#include <memory>

#include "app/accounting/customer_lookups.h"
#include "app/accounting/customer_writes.h"
#include "app/accounting/gateway_date.h"
#include "app/accounting/locked_retry.h"
#include "app/accounting/vault_id.h"
#include "app/engine/postings.h"
#include "app/engine/submit.h"
#include "app/payments/card_fetch.h"
#include "app/payments/exchange.h"
#include "app/payments/program_environment.h"
#include "app/shell/app_error.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/logs.h"
#include "app/vault/update_vault_only_form.h"
#include "app/vault/vault_request.h"
#include "platform/ui/runtime.h"

namespace ui = platform::ui;
namespace engine = kj::engine;
using a_PaymentFunctions::GatewayEnvironment;

namespace {

constexpr char kObject[] = "UpdateVaultOnly";
constexpr char kCrLf[] = "\r\n";
constexpr engine::OutcomeAudit kAudit{"Create/Update Token", "UpdateVaultOnly Form",
                                      "Tokenization Failure"};
// Failures the window raises itself.
constexpr std::int32_t kErrBadReply = 20407;

// The build's gateway kind over whatever environment the window talks through, so the endpoint,
// the element names and the reply agree with the window's texts.
class KindEnvironment : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  KindEnvironment(GatewayEnvironment& target, kj::GatewayKind kind)
      : GatewayEnvironmentWrapper(target), kind_(kind) {}
  kj::GatewayKind GatewayKind() override { return kind_; }

 private:
  kj::GatewayKind kind_;
};

}  // namespace

engine::PaymentEntries UpdateVaultOnly::Entries() {
  engine::PaymentEntries e;
  e.method = ChosenPaymentType() == kPayAch ? engine::PaymentMethodKind::kCheck
                                            : engine::PaymentMethodKind::kCard;
  e.card = {CCNumber.Text(), ExpDate.Text(), CVV.Text()};
  e.bank = {CheckName.Text(),      RoutingNumber.Text(), AccountNumber.Text(),
            AcctHolderType.Text(), AccountType.Text(),   SecCode.Text()};
  e.stored.id = VaultID.Text();
  e.billing = BillingParty();
  e.shipping = ShippingParty();
  return e;
}

std::string UpdateVaultOnly::ValidateClick() {
  return CheckEntries([&] {
    kj::vault::VaultEntries v;
    v.customer = ChosenCustomer();
    v.payment_method = PaymentMethods.Text();
    v.entries = Entries();
    // Every entry that reaches the gateway, under its caption, with the gateway field whose
    // length it must keep.
    v.gateway_entries = {
        {"Credit Card Number", "CCNumber", CCNumber.Text()},
        {"Exp Date", "CCExpDate", ExpDate.Text()},
        {"CVV2", "CVV", CVV.Text()},
        {"Routing Number", "CheckABA", RoutingNumber.Text()},
        {"Account Number", "CheckAccount", AccountNumber.Text()},
        {"Name On Account", "CheckName", CheckName.Text()},
        {"Acct Holder Type", "AccountHolderType", AcctHolderType.Text()},
        {"Account Type", "AccountType", AccountType.Text()},
        {"SEC Code", "SecCode", SecCode.Text()},
    };
    AppendPartyEntries(v.gateway_entries);
    const std::chrono::year_month_day today = a_PaymentFunctions::LocalToday();
    v.this_month = today.year() / today.month();
    return kj::vault::ValidateVaultEntries(v);
  });
}

namespace {

// The gateway the window talks through, with the window's gateway kind.
struct WindowGateway {
  explicit WindowGateway(const UpdateVaultOnly::Build& build)
      : program(build.gateway == nullptr
                    ? std::make_unique<a_PaymentFunctions::ProgramGatewayEnvironment>()
                    : nullptr),
        env(build.gateway != nullptr ? *build.gateway : *program, build.gateway_kind) {}
  std::unique_ptr<a_PaymentFunctions::ProgramGatewayEnvironment> program;
  KindEnvironment env;
};

}  // namespace

std::string UpdateVaultOnly::BuildXML() {
  try {
    WindowGateway gateway(build);
    const std::string company = CompanyName.Text();
    engine::PaymentEntries e = Entries();
    if (e.IsCheck()) {
      // The box shows the name as it was sent.
      CheckName.SetText(engine::ReplaceAmpersands(CheckName.Text()));
      e.bank.name = CheckName.Text();
    }
    const std::string user = gateway.env.LookupGatewayUsername(company);
    const std::string password = gateway.env.LookupGatewayPassword(company);
    return kj::vault::WriteVaultRequest(
        {e, kj::GatewayProfileOf(build.gateway_kind), user, password});
  } catch (...) {
    ReportFailure("BuildXML");
    return "";
  }
}

std::string UpdateVaultOnly::BuildCDXML() {
  try {
    WindowGateway gateway(build);
    const std::string company = CompanyName.Text();
    const std::string user = gateway.env.LookupGatewayUsername(company);
    const std::string password = gateway.env.LookupGatewayPassword(company);
    return kj::vault::WriteZeroAuthRequest(
        {Entries(), kj::GatewayProfileOf(build.gateway_kind), user, password});
  } catch (...) {
    ReportFailure("BuildCDXML");
    return "";
  }
}

void UpdateVaultOnly::UpdateClick(bool close) {
  const std::string problems = ValidateClick();
  if (EntriesPass(problems, build.brand)) ProcessVaultUpdate(close);
}

void UpdateVaultOnly::ProcessVaultUpdate(bool close) {
  const std::string company = CompanyName.Text();
  const char* procedure = close ? "Command1_Click" : "Command2_Click";
  WindowGateway gateway(build);
  GatewayEnvironment& env = gateway.env;
  const kj::GatewayProfile& kind = kj::GatewayProfileOf(build.gateway_kind);

  // Request and reply: a failure here changes nothing anywhere.
  a_PaymentFunctions::ProcessTransactionResult result;
  try {
    std::string fragment =
        kj::GatewayProfileOfBrand(build.brand).stored_records == kj::StoredRecords::kTokens
            ? BuildCDXML()
            : BuildXML();
    if (fragment.empty()) return;  // the builder reported why; an empty request is never sent
    try {
      result = a_PaymentFunctions::ProcessTransactionExchange(env, fragment);
    } catch (...) {
      a_PaymentFunctions::WipeText(fragment);
      throw;
    }
    a_PaymentFunctions::WipeText(fragment);
    a_PaymentFunctions::WipeText(result.http.text);  // a gateway may echo the request
    if (result.present.empty()) {
      throw kj::AppError(kErrBadReply, kObject,
                         "The gateway's reply could not be read (" + result.unknown_reason + ")");
    }
  } catch (...) {
    kj::ReportHandledError(kObject, procedure, company, std::current_exception());
    return;
  }

  const a_PaymentFunctions::GatewayReply& reply = result.reply;
  const std::string lines = kj::vault::VaultResultLines(reply, result.present, kind);
  const std::string title = build.brand + " Transaction Results";
  if (!reply.Approved()) {
    engine::WriteOutcomeAudit(env, company, kAudit,
                              a_PaymentFunctions::TransactionOutcome::kDeclined, "");
    runtime().MsgBox("The transaction was NOT successful.  Please review below for details." +
                         std::string(kCrLf) + kCrLf + lines,
                     ui::vbOKOnly, title);
    return;
  }

  // Accepted. Every step below runs whatever the one before did; each failure is reported
  // with the id the gateway gave, so the user knows which record it concerns.
  const std::string id =
      kj::vault::StoredRecordIdAfter(reply, result.present, kind, VaultID.Text());
  auto step = [&](const std::string& what_failed, auto&& body) {
    try {
      body();
    } catch (...) {
      const kj::AppError e = kj::AppErrorFrom(std::current_exception());
      env.ReportError(std::string(kObject) + " - Encountered error on ProcessVaultUpdate: The " +
                          "gateway accepted the stored record (ID: " + id + ") but " + what_failed +
                          ": " + e.description(),
                      company, e.number(), e.source());
    }
  };
  step("the window could not show the result", [&] {
    Hide();
    runtime().MsgBox("The transaction was successful.  Details are shown below." +
                         std::string(kCrLf) + kCrLf + lines,
                     ui::vbOKOnly, title);
  });

  std::string customer = CustomerList.Text();
  bool customer_there = true;
  if (CreateNewCustomer.Checked()) {
    customer_there = false;
    step("the customer was not added to Tessaro, so nothing was recorded on it", [&] {
      // The name it was added under: a long name is cut to what the application takes.
      customer = engine::AddNewCustomer(company, NewCustName.Text(), Entries().billing,
                                        PaymentMethods.Text());
      customer_there = true;
    });
  } else if (UpdateCustRecord.Checked()) {
    UpdateCustInfo();  // reports its own failures
  } else if (UpdateBillingInfo.Checked()) {
    UpdateBilling();
  }

  VaultID.SetText(id);
  const engine::PaymentEntries entries = Entries();
  const std::string value = VaultID.Text() + ":" + entries.LastFour();
  // Writes for a customer that could not be added could only fail again.
  if (customer_there)
    step("the stored record was not saved with the customer", [&] {
      const int status = a_KJFunctions::UpdateVaultIDChecked(build.gateway_kind, value, customer,
                                                             company, /*vendor=*/false);
      if (status != 0 && !a_KJFunctions::IsLockedStatus(status)) {
        throw kj::AppError(status, "KJ_ZiraviRirov",
                           "Tessaro did not write the field of the customer " + customer +
                               " (status " + std::to_string(status) + ")");
      }
    });
  if (customer_there)
    step("the payment method was not recorded on the customer", [&] {
      const int status = a_KJFunctions::UpdateGlobalBillingMethodChecked(
          customer, Billing_Company.Text(), company, PaymentMethods.Text());
      // -1: the change failed before an answer and said so already; a lock was told by its notes.
      if (status > 0 && !a_KJFunctions::IsLockedStatus(status)) {
        throw kj::AppError(status, "KJ_ZiraviRirov",
                           "Tessaro did not change the customer " + customer + " (status " +
                               std::to_string(status) + ")");
      }
    });

  engine::WriteOutcomeAudit(env, company, kAudit, a_PaymentFunctions::TransactionOutcome::kApproved,
                            "Vault ID=" + VaultID.Text());
  if (close) {
    step("the window could not be closed", [&] { Unload(); });
    return;
  }
  // Each reset step runs even when one before failed: the window must not stay hidden.
  step("the window could not be cleared", [&] { ClearForm(); });
  step("the window could not be cleared", [&] {
    CCFrame.SetVisible(true);
    ACHFrame.SetVisible(false);
  });
  step("the customer list could not be read again", [&] { BuildCustomerDropDown(); });
  step("the payment methods could not be read again", [&] { BuildPaymentTypeDropDown(); });
  step("the window could not be shown again", [&] {
    HideShow();
    Show();
  });
}
