/*
 * Answers lookups against the accounting data: lists of names or numbers, and the amount of one
 * invoice or sales receipt. A lookup builds a query, runs it in a session and reads the first
 * response, through Records and Collect for lists and NumberedCents for amounts. ItemFullNames
 * keeps one session open for four queries, while the others go through RunOne. A LookupList tells
 * a missing list from an empty one by its found flag.
 */
#include "app/engine/lookup_lists.h"

#include <algorithm>
#include <utility>

#include "app/engine/list_session.h"
#include "platform/sdk/schema.h"

namespace kj::engine {

namespace sdk = platform::sdk;

namespace {

// The records of the first response, when it carries a list (and, given a type, is of it).
const std::vector<sdk::Record>* Records(const sdk::MsgSetResponse& rs, int response_type = 0) {
  // The returned pointer belongs to the response, so rs must outlive its use. Type 0 turns the
  // type check off.
  if (rs.responses().empty()) return nullptr;
  if (response_type != 0 && rs.at(0).response_type() != response_type) return nullptr;
  return rs.at(0).list();
}

// The field of every record that has it, in order or newest first.
void Collect(const std::vector<sdk::Record>* records, const char* field, bool newest_first,
             LookupList& out) {
  // Without a list, found is not touched; a list whose records lack the field still sets it, with
  // no entries added.
  if (records == nullptr) return;
  out.found = true;
  auto add = [&](const sdk::Record& r) {
    if (auto v = r.Get(field)) out.entries.push_back(*v);
  };
  // Newest first is the reply's order walked backwards.
  if (newest_first) {
    std::for_each(records->rbegin(), records->rend(), add);
  } else {
    std::for_each(records->begin(), records->end(), add);
  }
}

// One query in a session of its own; `build` appends it to the message set.
template <typename Build>
sdk::MsgSetResponse RunOne(Build&& build) {
  return RunInOwnSession(std::forward<Build>(build));
}

// The amount of the first record numbered exactly `ref_number` (the query matches the number's
// beginning: "12" finds "112" too).
std::optional<std::int64_t> NumberedCents(const sdk::MsgSetResponse& rs, int response_type,
                                          const std::string& ref_number, const char* amount) {
  const auto* list = Records(rs, response_type);
  if (list == nullptr || list->empty() || !rs.at(0).has_detail()) return std::nullopt;
  for (const sdk::Record& r : *list) {
    // The first exact match decides. Asked for "12", a prefix query may answer "120" and then
    // "12"; "120" is passed over. A record without a number compares unequal.
    if (r.Get("RefNumber") == ref_number) return r.GetCents(amount);
  }
  return std::nullopt;
}

// A query of the customer's transactions whose number begins with `ref_number`.
void CustomersByNumber(sdk::Request& q, const std::string& customer,
                       const std::string& ref_number) {
  sdk::Record& match = q.fields().Child("RefNumberFilter");
  match.SetInt("MatchCriterion", sdk::values::kMatchStartsWith);
  match.Set("RefNumber", ref_number);
  q.fields().Child("EntityFilter").Add("FullName", customer);
}

}  // namespace

LookupList CustomerFullNames(WhichCustomers which) {
  const auto rs = RunOne([which](sdk::MsgSetRequest& set) {
    auto& q = set.Append(sdk::RequestKind::kCustomerQuery);
    // Both branches include FullName, the field collected below.
    if (which == WhichCustomers::kActive) {
      q.fields().SetInt("ActiveStatus", sdk::values::kActiveOnly);
      q.Include("Name").Include("FullName");
    } else {
      // The application answers active customers only unless it is asked for all.
      q.fields().SetInt("ActiveStatus", sdk::values::kActiveAll);
      q.fields().Add("OwnerID", "0");
      q.Include("FullName");
    }
  });
  LookupList out;
  Collect(Records(rs, sdk::values::kResponseCustomerQuery), "FullName", false, out);
  return out;
}

LookupList PaymentMethodNames(std::span<const std::string_view> left_out) {
  const auto rs = RunOne([](sdk::MsgSetRequest& set) {
    set.Append(sdk::RequestKind::kPaymentMethodQuery).Include("Name");
  });
  LookupList out;
  Collect(Records(rs), "Name", false, out);
  // Names are compared exactly, case included. The found flag is left alone, so a list emptied
  // here still counts as found.
  std::erase_if(out.entries, [&](const std::string& name) {
    return std::find(left_out.begin(), left_out.end(), name) != left_out.end();
  });
  return out;
}

LookupList AccountFullNames(std::span<const int> account_types) {
  const auto rs = RunOne([&](sdk::MsgSetRequest& set) {
    auto& q = set.Append(sdk::RequestKind::kAccountQuery);
    q.fields().SetInt("ActiveStatus", sdk::values::kActiveOnly);
    // Adds one filter entry per type; an empty span adds none.
    for (int type : account_types) q.fields().Add("AccountType", std::to_string(type));
    q.Include("AccountNumber").Include("FullName");
  });
  LookupList out;
  Collect(Records(rs), "FullName", false, out);
  return out;
}

// Answers the numbers of the customer's unpaid invoices in the order of the reply.
LookupList OpenInvoiceRefNumbers(const std::string& customer) {
  const auto rs = RunOne([&](sdk::MsgSetRequest& set) {
    auto& q = set.Append(sdk::RequestKind::kInvoiceQuery);
    q.fields().SetInt("PaidStatus", sdk::values::kNotPaidOnly);
    q.fields().Child("EntityFilter").Add("FullName", customer);
    q.Include("RefNumber");
  });
  LookupList out;
  Collect(Records(rs, sdk::values::kResponseInvoiceQuery), "RefNumber", false, out);
  return out;
}

LookupList SalesReceiptRefNumbers(const std::string& customer) {
  const auto rs = RunOne([&](sdk::MsgSetRequest& set) {
    auto& q = set.Append(sdk::RequestKind::kSalesReceiptQuery);
    q.fields().Child("EntityFilter").Add("FullName", customer);
    q.Include("RefNumber");
  });
  LookupList out;
  // Reversed, unlike the invoices above, so the last receipt of the reply heads the list.
  Collect(Records(rs), "RefNumber", /*newest_first=*/true, out);
  return out;
}

LookupList ItemFullNames() {
  LookupList out;
  // If a query throws, the destructor closes this session, and the names gathered so far are lost
  // with the exception.
  ListSession s;
  s.Open();
  // The four kinds of item a sales-receipt line can name, always in this order.
  for (sdk::RequestKind kind :
       {sdk::RequestKind::kItemServiceQuery, sdk::RequestKind::kItemNonInventoryQuery,
        sdk::RequestKind::kItemOtherChargeQuery, sdk::RequestKind::kItemInventoryQuery}) {
    auto set = s.NewMessageSet();
    auto& q = set.Append(kind);
    q.fields().SetInt("ActiveStatus", sdk::values::kActiveOnly);
    q.Include("FullName");
    // The reply is a temporary that lives to the end of this statement, long enough for Collect to
    // copy the names. Reversal happens within a kind: services A, B and non-inventory C come out
    // as B, A, C.
    Collect(Records(s.Run(set)), "FullName", /*newest_first=*/true, out);
  }
  s.End();
  return out;
}

std::optional<std::int64_t> InvoiceBalance(const std::string& customer,
                                           const std::string& ref_number) {
  // Empty input is answered without opening a session; an empty number would be the beginning of
  // any number.
  if (customer.empty() || ref_number.empty()) return std::nullopt;
  const auto rs = RunOne([&](sdk::MsgSetRequest& set) {
    CustomersByNumber(set.Append(sdk::RequestKind::kInvoiceQuery), customer, ref_number);
  });
  // Empty when no invoice in the reply carries exactly this number.
  return NumberedCents(rs, sdk::values::kResponseInvoiceQuery, ref_number, "BalanceRemaining");
}

std::optional<std::int64_t> SalesReceiptTotal(const std::string& customer,
                                              const std::string& ref_number) {
  if (customer.empty() || ref_number.empty()) return std::nullopt;
  const auto rs = RunOne([&](sdk::MsgSetRequest& set) {
    CustomersByNumber(set.Append(sdk::RequestKind::kSalesReceiptQuery), customer, ref_number);
  });
  // Type 0 here: the receipt reply is read whatever its response type.
  return NumberedCents(rs, 0, ref_number, "TotalAmount");
}

}  // namespace kj::engine
