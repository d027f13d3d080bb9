#include "app/vendors/vendor_batch_bills.h"

#include "app/engine/list_session.h"
#include "app/shell/app_error.h"
#include "platform/sdk/schema.h"

namespace kj::vendors {

namespace sdk = platform::sdk;

void AppendOpenBillsQuery(sdk::MsgSetRequest& set) {
  auto& q = set.Append(sdk::RequestKind::kBillQuery);
  q.fields().SetInt("PaidStatus", sdk::values::kNotPaidOnly);
  q.fields().SetBool("IncludeLinkedTxns", true);
  for (const char* e : {"TxnID", "RefNumber", "TxnDate", "DueDate", "AmountDue", "VendorRef",
                        "APAccountRef", "LinkedTxn"}) {
    q.Include(e);
  }
}

namespace {

// The amount due plus the linked payments and credits (negative amounts); nullopt past what a
// cent count holds.
std::optional<std::int64_t> OpenCents(const sdk::Record& b) {
  std::optional<std::int64_t> open = b.GetCents("AmountDue");
  if (!open) return std::nullopt;
  for (const sdk::Record* linked : b.Items("LinkedTxn")) {
    if (__builtin_add_overflow(*open, linked->GetCents("Amount").value_or(0), &*open)) {
      return std::nullopt;
    }
  }
  return open;
}

}  // namespace

std::optional<std::vector<OpenBill>> ReadOpenBillsReply(const sdk::MsgSetResponse& rs) {
  if (rs.responses().empty() || !rs.at(0).has_detail()) return std::nullopt;
  const auto* records = rs.at(0).list();
  if (records == nullptr) return std::nullopt;
  std::vector<OpenBill> out;
  for (const sdk::Record& b : *records) {
    OpenBill bill;
    bill.txn_id = b.Get("TxnID");
    bill.vendor = b.GetRef("VendorRef");
    bill.ap_account = b.GetRef("APAccountRef");
    bill.ref_number = b.Get("RefNumber");
    bill.txn_date = b.GetDate("TxnDate");
    bill.due_date = b.GetDate("DueDate");
    // Amounts past what a cent count holds make no bill anyone could pay: none is offered.
    bill.open_cents = OpenCents(b);
    out.push_back(std::move(bill));
  }
  return out;
}

std::optional<std::vector<OpenBill>> ReadOpenBills() {
  return ReadOpenBillsReply(engine::RunInOwnSession(AppendOpenBillsQuery));
}

std::vector<BillNow> ReadBillsNowReply(const sdk::MsgSetResponse& rs, const std::string& vendor,
                                       const std::string& ref_number, const std::string& txn_id) {
  std::vector<BillNow> out;
  if (rs.responses().empty()) {
    throw kj::AppError(kj::kErrInternal, "VendorBatch",
                       "Tessaro answered the bill query with nothing");
  }
  const sdk::Response& r = rs.at(0);
  if (r.status_code() == sdk::values::kStatusNoMatch) return out;
  const auto* records = r.list();
  if (r.status_code() != sdk::values::kStatusOk || records == nullptr) {
    throw kj::AppError(r.status_code(), "VendorBatch",
                       "Tessaro answered the query of bill " + ref_number + " with " +
                           std::to_string(r.status_code()) + " " + r.status_message());
  }
  for (const sdk::Record& b : *records) {
    if (b.Get("RefNumber") != ref_number || b.GetRef("VendorRef") != vendor) continue;
    if (!txn_id.empty() && b.Get("TxnID") != txn_id) continue;
    const std::optional<std::int64_t> open = OpenCents(b);
    const std::optional<std::string> id = b.Get("TxnID");
    if (!open || !id || id->empty()) continue;
    out.push_back({*id, b.GetRef("APAccountRef").value_or(""), *open});
  }
  return out;
}

std::vector<BillNow> ReadBillsNow(const std::string& vendor, const std::string& ref_number,
                                  const std::string& txn_id) {
  const auto query = [&](sdk::MsgSetRequest& set) {
    auto& q = set.Append(sdk::RequestKind::kBillQuery);
    if (!txn_id.empty()) {
      q.fields().Add("TxnID", txn_id);
    } else {
      // Every bill of the vendor whose number holds this one; the reading keeps the exact number.
      q.fields().Child("EntityFilter").Add("FullName", vendor);
      auto& match = q.fields().Child("RefNumberFilter");
      match.SetInt("MatchCriterion", sdk::values::kMatchContains);
      match.Set("RefNumber", ref_number);
    }
    q.fields().SetBool("IncludeLinkedTxns", true);
    for (const char* e : {"TxnID", "RefNumber", "AmountDue", "VendorRef", "APAccountRef",
                          "LinkedTxn"}) {
      q.Include(e);
    }
  };
  return ReadBillsNowReply(engine::RunInOwnSession(query), vendor, ref_number, txn_id);
}

std::string ShortDate(std::chrono::year_month_day date) {
  return std::to_string(static_cast<unsigned>(date.month())) + "/" +
         std::to_string(static_cast<unsigned>(date.day())) + "/" +
         std::to_string(static_cast<int>(date.year()));
}

}  // namespace kj::vendors
