#include "app/accounting/txn_lookups.h"

#include <initializer_list>
#include <string_view>

#include "app/accounting/round_trip.h"
#include "app/shell/app_error.h"
#include "platform/sdk/message_set.h"
#include "platform/sdk/schema.h"

namespace a_KJFunctions {
namespace {

namespace sdk = platform::sdk;

struct RefQuery {
  std::string_view procedure;   // name in the error report
  std::string_view dump_label;  // empty: no dumps
  sdk::RequestKind kind;
  std::initializer_list<const char*> includes;
  bool test_response_type = false;  // read only when the response is the invoice query's
  bool needs_ref_number = false;    // the record must carry a RefNumber to count
};

// Runs one query by reference number and hands the first record found to `read`, which answers
// the value; 0 when nothing (usable) came back. Given `exact_ref`, the first record whose
// RefNumber is exactly that counts, not the first returned.
template <typename Read>
LookupValue RunRefQuery(const RefQuery& q, const std::string& company,
                        const std::function<void(sdk::Request&)>& filter, Read read,
                        const std::string* exact_ref = nullptr) {
  return WithHandler(
      q.procedure, company, LookupValue::Empty(), /*dumps=*/!q.dump_label.empty(),
      [&](Session& s, LookupValue& result) {
        // 0 only once the round trip has finished; a failure leaves the result empty.
        LookupValue found = LookupValue::Zero();
        s.Open();
        sdk::MsgSetRequest set = s.NewMessageSet();
        sdk::Request& request = set.Append(q.kind);
        filter(request);
        for (const char* e : q.includes) request.Include(e);
        const sdk::MsgSetResponse rs =
            s.Execute(set, q.dump_label.empty() ? q.procedure : q.dump_label);
        const sdk::Response& r = SdkCall([&]() -> const sdk::Response& { return rs.at(0); });
        if (r.has_detail() && r.list() && !r.list()->empty() &&
            (!q.test_response_type || r.response_type() == sdk::values::kResponseInvoiceQuery)) {
          if (exact_ref != nullptr) {
            // The query matches by the number's beginning or "contains": "12" finds "112" too;
            // only the transaction numbered exactly so is the one meant.
            for (const sdk::Record& record : *r.list()) {
              if (record.Get("RefNumber") == *exact_ref) {
                found = read(record);
                break;
              }
            }
          } else {
            const sdk::Record& first = r.list()->front();
            if (!q.needs_ref_number || first.Has("RefNumber")) found = read(first);
          }
        }
        s.End();
        result = found;
      });
}

// The customer's transactions whose number begins with `ref_number`; the caller takes the one
// numbered exactly so. Two customers may hold the same number: a payment's invoice or receipt is
// always its payer's own.
std::function<void(sdk::Request&)> CustomersByNumber(const std::string& ref_number,
                                                     const std::string& customer) {
  return [ref_number, customer](sdk::Request& r) {
    sdk::Record& match = r.fields().Child("RefNumberFilter");
    match.SetInt("MatchCriterion", sdk::values::kMatchStartsWith);
    match.Set("RefNumber", ref_number);
    r.fields().Child("EntityFilter").Add("FullName", customer);
  };
}

std::function<void(sdk::Request&)> BillFilter(const std::string& ref_number,
                                              const std::string& vendor_name) {
  return [ref_number, vendor_name](sdk::Request& r) {
    sdk::Record& match = r.fields().Child("RefNumberFilter");
    match.SetInt("MatchCriterion", 1);  // "contains"
    match.Set("RefNumber", ref_number);
    r.fields().Child("EntityFilter").Add("FullName", vendor_name);
  };
}

LookupValue FieldOr0(const sdk::Record& record, std::string_view field) {
  if (auto v = record.Get(field)) return LookupValue::Text(*v);
  return LookupValue::Zero();
}

LookupValue BillLookup(const RefQuery& q, const std::string& ref_number,
                       const std::string& company, const std::string& vendor_name,
                       const BillDescriptionSink& describe,
                       const std::function<LookupValue(const sdk::Record&)>& read) {
  if (ref_number.empty()) return LookupValue::Zero();
  LookupValue result =
      RunRefQuery(q, company, BillFilter(ref_number, vendor_name), read, &ref_number);
  if (describe) describe("Payment for Bill #" + ref_number);
  return result;
}

void Display(std::string_view procedure, int display_type, const std::string& txn_id,
             const std::string& company) {
  // A display follows a posting the application has already made: what escapes the handler (its
  // unguarded close failing) must not cost the caller the posting's TxnID, so it is reported
  // here under the display's name and goes no further.
  try {
    WithHandler(procedure, company, 0, /*dumps=*/false, [&](Session& s, int&) {
      s.Open();
      sdk::MsgSetRequest set = s.NewMessageSet();
      sdk::Request& d = set.Append(sdk::RequestKind::kTxnDisplay);
      d.fields().SetInt("TxnDisplayType", display_type);
      d.fields().Set("TxnID", txn_id);
      s.Execute(set, procedure);  // the application shows it; nothing is read back
      s.End();
    });
  } catch (...) {
    ReportModuleFailure(procedure, company, std::current_exception());
  }
}

}  // namespace

LookupValue LookupInvoiceTxnID(const std::string& ref_number, const std::string& company,
                               const std::string& customer) {
  if (ref_number.empty()) return LookupValue::Text("");
  return RunRefQuery({"LookupInvoiceTxnID", "LookupInvoiceTxnID", sdk::RequestKind::kInvoiceQuery,
                      {"TxnID", "RefNumber"}, true, false},
                     company, CustomersByNumber(ref_number, customer),
                     [](const sdk::Record& r) { return FieldOr0(r, "TxnID"); }, &ref_number);
}

InvoiceBalance LookupInvoiceBalance(const std::string& ref_number, const std::string& company,
                                    const std::string& customer) {
  InvoiceBalance out;
  if (ref_number.empty()) {
    out.state = LookupValue::Text("");
    return out;
  }
  out.state = RunRefQuery(
      {"LookupInvoiceBalance", "LookupInvoiceBalance", sdk::RequestKind::kInvoiceQuery,
       {"BalanceRemaining", "RefNumber"}, true, false},
      company, CustomersByNumber(ref_number, customer),
      [&](const sdk::Record& r) {
        if (auto cents = r.GetCents("BalanceRemaining")) {
          out.cents = *cents;
          return LookupValue::Text(platform::sdk::text::FormatCents(*cents));
        }
        return LookupValue::Zero();
      },
      &ref_number);
  if (!out.state.IsText()) out.cents = 0;
  return out;
}

LookupValue LookupInvoiceEditSequence(const std::string& ref_number, const std::string& company,
                                      const std::string& customer) {
  if (company.empty()) return LookupValue::Zero();
  return RunRefQuery({"LookupInvoiceEditSequence", "LookupInvioceEditSequence",
                      sdk::RequestKind::kInvoiceQuery, {"EditSequence", "RefNumber"}, false, false},
                     company, CustomersByNumber(ref_number, customer),
                     [](const sdk::Record& r) { return FieldOr0(r, "EditSequence"); },
                     &ref_number);
}

LookupValue LookupSalesReceiptEditSequence(const std::string& ref_number,
                                           const std::string& company,
                                           const std::string& customer) {
  if (ref_number.empty()) return LookupValue::Zero();
  return RunRefQuery({"LookupSalesReceiptEditSequence", "", sdk::RequestKind::kSalesReceiptQuery,
                      {"EditSequence", "RefNumber"}, false, true},
                     company, CustomersByNumber(ref_number, customer),
                     [](const sdk::Record& r) { return FieldOr0(r, "EditSequence"); },
                     &ref_number);
}

LookupValue LookupSalesReceiptTxnID(const std::string& ref_number, const std::string& company,
                                    const std::string& customer) {
  if (ref_number.empty()) return LookupValue::Zero();
  return RunRefQuery({"LookupSalesReceiptTxnID", "", sdk::RequestKind::kSalesReceiptQuery,
                      {"RefNumber", "TxnID"}, false, true},
                     company, CustomersByNumber(ref_number, customer),
                     [](const sdk::Record& r) { return FieldOr0(r, "TxnID"); }, &ref_number);
}

LookupValue LookupBillTransID(const std::string& ref_number, const std::string& company,
                              const std::string& vendor_name,
                              const BillDescriptionSink& describe) {
  return BillLookup({"LookupBillTransID", "LookupBillTransID", sdk::RequestKind::kBillQuery,
                     {"TxnID", "RefNumber"}, false, true},
                    ref_number, company, vendor_name, describe,
                    [](const sdk::Record& r) { return FieldOr0(r, "TxnID"); });
}

LookupValue LookupBillAPAccount(const std::string& ref_number, const std::string& company,
                                const std::string& vendor_name,
                                const BillDescriptionSink& describe) {
  return BillLookup({"LookupBillAPAccount", "LookupBillAPAccount", sdk::RequestKind::kBillQuery,
                     {"TxnID", "RefNumber", "APAccountRef"}, false, true},
                    ref_number, company, vendor_name, describe, [](const sdk::Record& r) {
                      if (auto name = r.GetRef("APAccountRef")) return LookupValue::Text(*name);
                      return LookupValue::Zero();
                    });
}

void OpenExistingReceivePayment(const std::string& txn_id, const std::string& company) {
  Display("OpenExistingReceivePayment", sdk::values::kDisplayReceivePayment, txn_id, company);
}

void OpenExistingSalesReceipt(const std::string& txn_id, const std::string& company) {
  if (txn_id.empty()) return;
  Display("OpenExistingSalesReceipt", sdk::values::kDisplaySalesReceipt, txn_id, company);
}

std::optional<FoundTxn> FindTxnByRefNumber(Session& s, const std::string& ref_number,
                                           std::initializer_list<sdk::RequestKind> kinds,
                                           std::string_view label) {
  sdk::MsgSetRequest set = s.NewMessageSet();
  SdkCall([&] {
    for (const sdk::RequestKind kind : kinds) {
      sdk::Request& q = set.Append(kind);
      q.fields().Add("RefNumber", ref_number);
      q.Include("TxnID");
      q.Include("RefNumber");
    }
  });
  const sdk::MsgSetResponse rs = s.Execute(set, label);
  std::size_t i = 0;
  for (const sdk::RequestKind kind : kinds) {
    const sdk::Response& r = SdkCall([&]() -> const sdk::Response& { return rs.at(i++); });
    if (r.status_code() != sdk::values::kStatusOk && r.status_code() != sdk::values::kStatusNoMatch) {
      throw kj::AppError(r.status_code(), "Tessaro",
                         "Tessaro did not answer the look-up of " + ref_number + ": " +
                             r.status_message());
    }
    if (const auto* list = r.list()) {
      for (const sdk::Record& found : *list) {
        const std::string id = found.Get("TxnID").value_or("");
        if (!id.empty() && found.Get("RefNumber").value_or("") == ref_number) {
          return FoundTxn{kind, id};
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace a_KJFunctions
