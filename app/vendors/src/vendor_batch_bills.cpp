#include "app/vendors/vendor_batch_bills.h"

#include "app/engine/list_session.h"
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
    bill.open_cents = b.GetCents("AmountDue");
    if (bill.open_cents) {
      for (const sdk::Record* linked : b.Items("LinkedTxn")) {
        // Amounts past what a cent count holds make no bill anyone could pay: none is offered.
        if (__builtin_add_overflow(*bill.open_cents, linked->GetCents("Amount").value_or(0),
                                   &*bill.open_cents)) {
          bill.open_cents.reset();
          break;
        }
      }
    }
    out.push_back(std::move(bill));
  }
  return out;
}

std::optional<std::vector<OpenBill>> ReadOpenBills() {
  return ReadOpenBillsReply(engine::RunInOwnSession(AppendOpenBillsQuery));
}

std::string ShortDate(std::chrono::year_month_day date) {
  return std::to_string(static_cast<unsigned>(date.month())) + "/" +
         std::to_string(static_cast<unsigned>(date.day())) + "/" +
         std::to_string(static_cast<int>(date.year()));
}

}  // namespace kj::vendors
