#include "app/keyed/keyed_submit.h"

#include <exception>
#include <functional>
#include <string_view>

#include "app/accounting/customer_writes.h"
#include "app/accounting/payment_postings.h"
#include "app/accounting/sales_receipts.h"
#include "app/accounting/vault_id.h"
#include "app/keyed/customer_updates.h"
#include "app/payments/exchange.h"
#include "app/payments/regional.h"
#include "app/reconcile/side_database.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/text_helpers.h"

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

// A step after an approval: its failure is reported with the gateway's transaction id, so the
// user learns which accepted charge is concerned, and the next step runs.
template <typename Step>
void AfterApproval(GatewayEnvironment& env, const KeyedSubmission& s, const std::string& trans_id,
                   const std::string& what_failed, Step&& step) {
  try {
    step();
  } catch (...) {
    ReportForm(env, "ProcessMe", s.company,
               "The payment was approved by the gateway (Transaction ID: " + trans_id + ") but " +
                   what_failed + ": ",
               std::current_exception());
  }
}

[[noreturn]] void Fail(const std::string& description) {
  throw kj::AppError(kj::kErrInternal, "a_KJFunctions", description);
}

// Adds the customer named in NewCustName with the billing entries; answers the name the later
// steps use: the name it was added under (cut to the application's length), or the typed name
// when it existed already.
std::string CreateNewCustomer(const KeyedSubmission& s) {
  const KeyedRequestEntries& e = s.entries;
  a_KJFunctions::NewCustomer c;
  c.company = s.customer_name;
  c.first_name = e.billing_first_name;
  c.last_name = e.billing_last_name;
  c.phone = e.billing_phone;
  c.fax = "";
  c.email = e.billing_email;
  c.address1 = e.billing_address1;
  c.address2 = e.billing_address2;
  c.city = e.billing_city;
  c.state = e.billing_state;
  c.postal_code = e.billing_zip;
  c.payment_method = s.payment_method;
  std::string name = s.customer_name;
  switch (a_KJFunctions::CreateKJCustomer(s.company, c, name, "")) {
    case a_KJFunctions::CreateOutcome::kAdded:
      return a_KJFunctions::AddedCustomerName(name);
    case a_KJFunctions::CreateOutcome::kExists:
      return s.customer_name;
    case a_KJFunctions::CreateOutcome::kRefused:
      break;
  }
  Fail("Tessaro did not add the customer " + s.customer_name + ".");
}

KeyedCustomerEntries CustomerEntries(const KeyedSubmission& s, const std::string& customer) {
  const KeyedRequestEntries& e = s.entries;
  KeyedCustomerEntries c;
  c.company = s.company;
  c.create_new_customer = s.create_new_customer;
  c.new_cust_name = customer;
  c.customer_list = customer;
  c.update_billing_info = s.update_billing_info;
  c.use_vault = e.use_vault;
  c.cc_number = e.cc_number;
  c.exp_date = e.exp_date;
  c.billing_first_name = e.billing_first_name;
  c.billing_last_name = e.billing_last_name;
  c.billing_company = e.billing_company;
  c.billing_address1 = e.billing_address1;
  c.billing_address2 = e.billing_address2;
  c.billing_city = e.billing_city;
  c.billing_state = e.billing_state;
  c.billing_zip = e.billing_zip;
  c.billing_country = e.billing_country;
  c.billing_phone = e.billing_phone;
  c.billing_email = e.billing_email;
  c.shipping_company = e.shipping_company;
  c.shipping_address1 = e.shipping_address1;
  c.shipping_address2 = e.shipping_address2;
  c.shipping_city = e.shipping_city;
  c.shipping_state = e.shipping_state;
  c.shipping_zip = e.shipping_zip;
  c.shipping_country = e.shipping_country;
  c.payment_method = s.payment_method;
  return c;
}

// The last four characters of the card or account number the payment used.
std::string LastFour(const KeyedRequestEntries& e) {
  const std::string& number = e.ach ? e.account_number : e.cc_number;
  return number.size() > 4 ? number.substr(number.size() - 4) : number;
}

struct Recorded {
  std::string ref;           // the accounting transaction id, empty when none
  std::string_view reftype;  // the side database's reference type
};

// The side database's reference type of the posting the apply method makes.
std::string_view RefTypeFor(ApplyMethod method) {
  namespace rc = kj::reconcile;
  switch (method) {
    case ApplyMethod::kNewSalesReceipt:
    case ApplyMethod::kExistingReceipt:
      return rc::kRefTypeManualSalesReceipt;
    case ApplyMethod::kOpenInvoices:
    case ApplyMethod::kSpecificInvoice:
      break;
  }
  return rc::kRefTypeManualReceivePayment;
}

// Records the approved payment as the apply method says. A payment that could not be recorded
// is reported.
Recorded RecordPayment(GatewayEnvironment& env, const KeyedSubmission& s,
                       const std::string& customer, const std::string& trans_id) {
  Recorded r{"", RefTypeFor(s.apply_method)};
  AfterApproval(env, s, trans_id, "was not recorded in Tessaro", [&] {
    switch (s.apply_method) {
      case ApplyMethod::kNewSalesReceipt: {
        a_KJFunctions::SalesReceiptArgs args;
        args.transaction_id = trans_id;
        args.company = s.company;
        args.amount =
            static_cast<double>(kj::regional::ParseCents(s.entries.amount).value_or(0)) / 100.0;
        args.customer = customer;
        args.payment_method = s.payment_method;
        args.description = s.entries.order_description;
        args.item = s.item;
        args.open_after = true;
        args.txn_date = LocalToday();
        args.deposit_account = s.deposit_account;
        r.ref = a_KJFunctions::GlobalCreateSalesReceipt(args);
        if (r.ref.empty()) Fail("the application returned no sales receipt");
        return;
      }
      case ApplyMethod::kExistingReceipt: {
        const a_KJFunctions::LookupValue found = a_KJFunctions::UpdateGlobalSalesReceipt(
            s.entries.sales_receipt_ref, trans_id, s.company, s.payment_method);
        if (found.EqualsZero() || found.EqualsEmptyText()) {
          Fail("no sales receipt numbered " + s.entries.sales_receipt_ref + " was found");
        }
        r.ref = found.AsText();
        return;
      }
      case ApplyMethod::kOpenInvoices:
      case ApplyMethod::kSpecificInvoice: {
        a_KJFunctions::ReceivePaymentArgs args;
        args.trans_id = trans_id;
        args.company = s.company;
        args.amount = s.entries.amount;
        args.customer_name = customer;
        args.payment_method = s.payment_method;
        args.invoice_number = s.invoice_ref;
        args.apply_to_invoice = s.apply_method == ApplyMethod::kSpecificInvoice;
        args.description = s.entries.order_description;
        args.open_after = true;
        args.txn_date = LocalToday();
        args.ar_account = s.ar_account;
        args.deposit_account = s.deposit_account;
        r.ref = a_KJFunctions::GlobalCreateReceivePayment(args);
        if (r.ref.empty()) Fail("the application returned no payment record");
        return;
      }
    }
  });
  return r;
}

// The success steps after the result box, in their order: new customer, customer updates,
// stored-record id, the posting and its side-database row.
void RecordApproval(GatewayEnvironment& env, const KeyedSubmission& s, const GatewayReply& reply,
                    KeyedWindow& window, KeyedOutcome& out) {
  const std::string& trans_id = reply.trans_id;
  const std::string kind = env.GatewayKind();
  out.customer = s.customer_name;
  if (s.create_new_customer) {
    AfterApproval(env, s, trans_id, "the new customer was not created",
                  [&] { out.customer = CreateNewCustomer(s); });
  }

  // Both report their own failures; only a failing close in their handler leaves them.
  if (s.update_cust_record) {
    AfterApproval(env, s, trans_id, "the customer's record was not updated",
                  [&] { UpdateCustInfo(CustomerEntries(s, out.customer)); });
  } else if (s.update_billing_info) {
    AfterApproval(env, s, trans_id, "the customer's billing details were not updated", [&] {
      UpdateBillingFor(kind, a_GlobalFunctions::BrandName(), CustomerEntries(s, out.customer));
    });
  }

  if (s.entries.add_to_vault && !reply.vault_id.empty() && kj::IsNumericText(reply.vault_id)) {
    AfterApproval(
        env, s, trans_id, "the stored payment record was not saved with the customer", [&] {
          window.SetVaultID(reply.vault_id);
          a_KJFunctions::UpdateVaultIDFor(kind, reply.vault_id + ":" + LastFour(s.entries),
                                          out.customer, s.company, false);
        });
    // Reports its own failures; only a failing close in its handler leaves it.
    AfterApproval(env, s, trans_id, "the payment method was not recorded on the customer", [&] {
      a_KJFunctions::UpdateGlobalBillingMethod(out.customer, s.entries.billing_company, s.company,
                                               s.payment_method);
    });
  }

  out.posting_ref = RecordPayment(env, s, out.customer, trans_id).ref;
}

}  // namespace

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

bool UnknownOutcomes::Contains(std::string_view request) const {
  return digests_.contains(std::hash<std::string_view>{}(request));
}
void UnknownOutcomes::Add(std::string_view request) {
  digests_.insert(std::hash<std::string_view>{}(request));
}
void UnknownOutcomes::Remove(std::string_view request) {
  digests_.erase(std::hash<std::string_view>{}(request));
}

KeyedOutcome ProcessMe(GatewayEnvironment& env, KeyedSubmission& s, KeyedWindow& window,
                       bool close_after) {
  KeyedOutcome out;
  const std::string kind = env.GatewayKind();
  const std::string title = a_GlobalFunctions::BrandName() + " Transaction Results";
  const std::string fragment = BuildXML(env, s.company, s.entries);
  if (window.Unknowns().Contains(fragment) &&
      !window.Confirm("The last attempt with these same entries has an unknown outcome: the card "
                      "or account may have been charged already.  Check the gateway's "
                      "transaction list before you try again." +
                          std::string(kCrLf) + kCrLf + "Send this transaction again?",
                      title)) {
    return out;
  }

  try {
    const ProcessTransactionResult result = ProcessTransactionExchange(env, fragment);
    out.reply = result.reply;
    out.outcome = result.outcome;
    out.unknown_reason = result.unknown_reason;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (!RequestMayHaveArrived(kj::AppErrorFrom(failure))) {
      // Refused before it could reach the gateway: nothing was charged; the window stays.
      ReportForm(env, "ProcessMe", s.company, "", failure);
      return out;
    }
    out.outcome = TransactionOutcome::kUnknown;
    out.unknown_reason =
        "no reply from the gateway (" + kj::AppErrorFrom(failure).description() + ")";
  }
  out.sent = true;

  const std::string lines = ResultLines(out.reply, kind);
  const std::string user = env.LookupGatewayUsername(s.company);
  const std::string event = "Process Keyed Transaction";
  const std::string origin = "ProcessTransaction Form";
  if (out.outcome == TransactionOutcome::kUnknown) {
    // Not a decline: the charge may stand at the gateway. Keep the attempt where it can be
    // found and checked, and ask before the same entries are sent again.
    window.Unknowns().Add(fragment);
    kj::reconcile::ProgramSideDatabase().WriteTransactionToSQLite(
        "", std::string(kj::reconcile::kRefTypeOutcomeUnknown), out.reply.trans_id, s.company,
        "0", s.entries.amount);
    env.WriteAuditLog(s.company, user, event, "UNKNOWN", origin,
                      "Outcome Unknown: " + out.unknown_reason);
    window.ShowMessage("The outcome of this transaction is unknown: " + out.unknown_reason +
                           ".  The card or account may have been charged.  Check the "
                           "gateway's transaction list before you try again." +
                           std::string(kCrLf) + kCrLf + lines,
                       title);
    return out;
  }
  window.Unknowns().Remove(fragment);
  if (out.outcome == TransactionOutcome::kDeclined) {
    env.WriteAuditLog(s.company, user, event, "FAILURE", origin, "Transaction Failure");
    window.ShowMessage("The transaction was NOT successful.  Please review below for details." +
                           std::string(kCrLf) + kCrLf + lines,
                       title);
    return out;
  }

  // Approved: on record at once (the accounting application may stall or the program end before
  // the postings), then every step runs, whatever the one before did.
  const kj::reconcile::SideDatabase side = kj::reconcile::ProgramSideDatabase();
  const std::int64_t row = side.RecordTransaction("", std::string(RefTypeFor(s.apply_method)),
                                                  out.reply.trans_id, s.company, "0",
                                                  s.entries.amount);
  env.WriteAuditLog(s.company, user, event, "SUCCESS", origin,
                    "Transaction ID=" + out.reply.trans_id);
  try {
    window.Hide();
    window.ShowMessage("The transaction was successful.  Details are shown below." +
                           std::string(kCrLf) + kCrLf + lines,
                       title);
  } catch (...) {
    ReportForm(env, "ProcessMe", s.company, "", std::current_exception());
  }
  RecordApproval(env, s, out.reply, window, out);
  side.CompleteTransaction(row, out.posting_ref, s.company);
  try {
    window.Finish(close_after);
  } catch (...) {
    ReportForm(env, "ProcessMe", s.company, "", std::current_exception());
  }
  return out;
}

}  // namespace a_PaymentFunctions
