#include "app/payments/keyed_submit.h"

#include <exception>

#include "app/accounting/payment_postings.h"
#include "app/payments/exchange.h"
#include "app/reconcile/side_database.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"

namespace a_PaymentFunctions {
namespace {

constexpr char kObject[] = "ProcessCCForm";
constexpr char kCrLf[] = "\r\n";

void ReportForm(GatewayEnvironment& env, const std::string& procedure, const std::string& company,
                const std::string& prefix, const std::exception_ptr& failure) {
  const kj::AppError e = kj::AppErrorFrom(failure);
  env.ReportError(std::string(kObject) + " - Encountered error on " + procedure + ": " + prefix +
                      e.description(),
                  company, e.number(), e.source());
}

// Records the approved payment; answers the accounting reference (empty when none came back).
std::string RecordPayment(GatewayEnvironment& env, const KeyedSubmission& s,
                          const std::string& trans_id) {
  const std::string not_recorded = "The payment was approved by the gateway (Transaction ID: " +
                                   trans_id + ") but was not recorded in Tessaro: ";
  std::string ref;
  try {
    a_KJFunctions::ReceivePaymentArgs args;
    args.trans_id = trans_id;
    args.company = s.company;
    args.amount = s.entries.amount;
    args.customer_name = s.customer_name;
    args.payment_method = s.payment_method;
    args.invoice_number = s.invoice_ref;
    args.apply_to_invoice = s.apply_method == ApplyMethod::kSpecificInvoice;
    args.description = s.entries.order_description;
    args.open_after = true;
    args.txn_date = LocalToday();
    args.ar_account = s.ar_account;
    args.deposit_account = s.deposit_account;
    ref = a_KJFunctions::GlobalCreateReceivePayment(args);
    if (ref.empty()) {
      throw kj::AppError(kj::kErrInternal, "a_KJFunctions",
                         "the application returned no payment record");
    }
  } catch (...) {
    ReportForm(env, "ProcessMe", s.company, not_recorded, std::current_exception());
  }
  return ref;
}

}  // namespace

std::string UnsupportedChoice(const KeyedSubmission& s) {
  std::string why;
  if (s.apply_method == ApplyMethod::kNewSalesReceipt ||
      s.apply_method == ApplyMethod::kExistingReceipt) {
    why += "Recording a payment as a sales receipt is not available in this build." +
           std::string(kCrLf);
  }
  if (s.create_new_customer) {
    why += "Creating a new customer is not available in this build." + std::string(kCrLf);
  }
  if (s.update_cust_record || s.update_billing_info) {
    why += "Updating the customer record is not available in this build." + std::string(kCrLf);
  }
  if (s.entries.add_to_vault) {
    why += "Storing the payment data with the customer is not available in this build." +
           std::string(kCrLf);
  }
  if (!why.empty()) why += "Nothing was sent.";
  return why;
}

std::string BuildXML(GatewayEnvironment& env, const std::string& company,
                     KeyedRequestEntries& entries) {
  try {
    return BuildKeyedRequestXML(env, company, entries);
  } catch (...) {
    ReportForm(env, "BuildXML", company, "", std::current_exception());
    return {};
  }
}

std::string ResultLines(const GatewayReply& r, const std::string& gateway_kind) {
  std::string t;
  t += "STATUS_CODE: " + r.status_code + kCrLf;
  t += "STATUS_MSG: " + r.status_msg + kCrLf;
  t += "TRANS_ID: " + r.trans_id + kCrLf;
  t += "AUTH_CODE: " + r.auth_code + kCrLf;
  t += "AVS_CODE: " + r.avs_code + kCrLf;
  t += "AVS_MSG: " + r.avs_msg + kCrLf;
  t += "CVV2_CODE: " + r.cvv2_code + kCrLf;
  t += "CVV2_MSG: " + r.cvv2_msg + kCrLf;
  t += "INVOICE#: " + r.order_id + kCrLf;
  t += std::string(ReplyVaultIdElement(gateway_kind)) + ": " + r.vault_id + kCrLf;
  return t;
}

KeyedOutcome ProcessMe(GatewayEnvironment& env, KeyedSubmission& s, KeyedWindow& window,
                       bool close_after) {
  KeyedOutcome out;
  const std::string kind = env.GatewayKind();
  const std::string fragment = BuildXML(env, s.company, s.entries);
  try {
    out.reply = ProcessTransactionExchange(env, fragment).reply;
    out.sent = true;
  } catch (...) {
    // No reply (unreachable, time-out): nothing was charged as far as we know; the window stays.
    ReportForm(env, "ProcessMe", s.company, "", std::current_exception());
    return out;
  }

  const std::string title = a_GlobalFunctions::BrandName() + " Transaction Results";
  const std::string lines = ResultLines(out.reply, kind);
  const std::string user = env.LookupGatewayUsername(s.company);
  if (!out.reply.Approved()) {
    env.WriteAuditLog(s.company, user, "Process Keyed Transaction", "FAILURE",
                      "ProcessTransaction Form", "Transaction Failure");
    window.ShowMessage("The transaction was NOT successful.  Please review below for details." +
                           std::string(kCrLf) + kCrLf + lines,
                       title);
    return out;
  }

  // Approved: from here on every step runs, whatever the one before did.
  try {
    window.Hide();
    window.ShowMessage("The transaction was successful.  Details are shown below." +
                           std::string(kCrLf) + kCrLf + lines,
                       title);
  } catch (...) {
    ReportForm(env, "ProcessMe", s.company, "", std::current_exception());
  }
  out.posting_ref = RecordPayment(env, s, out.reply.trans_id);
  kj::reconcile::ProgramSideDatabase().WriteTransactionToSQLite(
      out.posting_ref, std::string(kj::reconcile::kRefTypeManualReceivePayment),
      out.reply.trans_id, s.company, "0", s.entries.amount);
  env.WriteAuditLog(s.company, user, "Process Keyed Transaction", "SUCCESS",
                    "ProcessTransaction Form", "Transaction ID=" + out.reply.trans_id);
  try {
    window.Finish(close_after);
  } catch (...) {
    ReportForm(env, "ProcessMe", s.company, "", std::current_exception());
  }
  return out;
}

}  // namespace a_PaymentFunctions
