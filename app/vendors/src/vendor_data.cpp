#include "app/vendors/vendor_data.h"

#include <vector>

#include "app/engine/list_session.h"
#include "platform/sdk/schema.h"

namespace kj::vendors {
namespace {

namespace sdk = platform::sdk;

// The records of the first response, when it has a detail.
const std::vector<sdk::Record>* Records(const sdk::MsgSetResponse& rs) {
  if (rs.responses().empty() || !rs.at(0).has_detail()) return nullptr;
  return rs.at(0).list();
}

engine::LookupList Collect(const sdk::MsgSetResponse& rs, const char* field) {
  engine::LookupList out;
  if (const auto* records = Records(rs)) {
    out.found = true;
    for (const sdk::Record& r : *records) {
      if (auto v = r.Get(field)) out.entries.push_back(*v);
    }
  }
  return out;
}

}  // namespace

engine::LookupList VendorNames() {
  return Collect(engine::RunInOwnSession([](sdk::MsgSetRequest& set) {
                   set.Append(sdk::RequestKind::kVendorQuery).Include("Name");
                 }),
                 "Name");
}

std::vector<OpenBillEntry> OpenBillsOf(const std::string& vendor) {
  const sdk::MsgSetResponse rs = engine::RunInOwnSession([&](sdk::MsgSetRequest& set) {
    auto& q = set.Append(sdk::RequestKind::kBillQuery);
    q.fields().Child("EntityFilter").Add("FullName", vendor);
    q.fields().SetInt("PaidStatus", sdk::values::kNotPaidOnly);
    for (const char* e : {"TxnID", "RefNumber", "APAccountRef"}) q.Include(e);
  });
  std::vector<OpenBillEntry> out;
  if (const auto* records = Records(rs)) {
    for (const sdk::Record& r : *records) {
      if (auto ref = r.Get("RefNumber")) {
        out.push_back({*ref, {r.Get("TxnID").value_or(""), r.GetRef("APAccountRef").value_or("")}});
      }
    }
  }
  return out;
}

void AppendVendorQuery(sdk::MsgSetRequest& set, const std::string& vendor) {
  auto& q = set.Append(sdk::RequestKind::kVendorQuery);
  auto& range = q.fields().Child("NameRangeFilter");
  range.Set("FromName", vendor);
  range.Set("ToName", vendor);
  q.fields().Add("OwnerID", "0");
}

std::optional<VendorRead> ReadVendorReply(const sdk::MsgSetResponse& reply, GatewayKind kind) {
  const auto* records = Records(reply);
  if (records == nullptr || records->empty()) return std::nullopt;
  const sdk::Record& v = records->front();
  VendorRead out;
  out.has_name = v.Has("Name");
  if (out.has_name) {
    out.balance_cents = v.GetCents("Balance");
    if (const sdk::Record* a = v.Find("VendorAddress")) {
      out.has_address = true;
      if (a->Has("Addr1")) {
        out.street = customer::ChooseStreetLines(
            {a->Get("Addr1"), a->Get("Addr2"), a->Get("Addr3"), a->Get("Addr4")});
      }
      out.city = a->Get("City");
      out.state = a->Get("State");
      out.zip = a->Get("PostalCode");
      if (auto c = a->Get("Country")) out.country = customer::CountryCode(*c);
      out.company_name = v.Get("CompanyName");
      out.first_name = v.Get("FirstName");
      out.last_name = v.Get("LastName");
    }
  }
  std::vector<customer::CustomField> fields;
  for (const sdk::Record* ext : v.Items("DataExtRet")) {
    fields.push_back({ext->Get("DataExtName"), ext->Get("DataExtValue")});
  }
  out.stored = customer::SplitStoredRecordValue(customer::PickStoredRecordValue(fields, kind));
  out.phone = v.Get("Phone");
  out.email = v.Get("Email");
  return out;
}

std::optional<VendorRead> ReadVendor(const std::string& vendor, GatewayKind kind) {
  return ReadVendorReply(engine::RunInOwnSession([&](sdk::MsgSetRequest& set) { AppendVendorQuery(set, vendor); }),
                         kind);
}

void AppendBillQuery(sdk::MsgSetRequest& set, const std::string& vendor,
                     const std::string& ref_number) {
  auto& q = set.Append(sdk::RequestKind::kBillQuery);
  q.fields().Child("EntityFilter").Add("FullName", vendor);
  auto& match = q.fields().Child("RefNumberFilter");
  match.SetInt("MatchCriterion", sdk::values::kMatchContains);
  match.Set("RefNumber", ref_number);
  q.fields().SetBool("IncludeLinkedTxns", true);
}

std::optional<VendorBill> ReadBillReply(const sdk::MsgSetResponse& reply,
                                        const std::string& ref_number,
                                        const std::string& txn_id) {
  const auto* records = Records(reply);
  if (records == nullptr) return std::nullopt;
  for (const sdk::Record& b : *records) {
    if (b.Get("RefNumber") != ref_number) continue;
    if (!txn_id.empty() && b.Get("TxnID") != txn_id) continue;
    VendorBill bill;
    bill.txn_id = b.Get("TxnID").value_or("");
    bill.ref_number = ref_number;
    bill.ap_account = b.GetRef("APAccountRef").value_or("");
    bill.open_cents = b.GetCents("AmountDue").value_or(0);
    for (const sdk::Record* linked : b.Items("LinkedTxn")) {
      bill.open_cents += linked->GetCents("Amount").value_or(0);
    }
    return bill;
  }
  return std::nullopt;
}

std::optional<VendorBill> FindVendorBill(const std::string& vendor,
                                         const std::string& ref_number,
                                         const std::string& txn_id) {
  if (vendor.empty() || ref_number.empty()) return std::nullopt;
  return ReadBillReply(
      engine::RunInOwnSession([&](sdk::MsgSetRequest& set) { AppendBillQuery(set, vendor, ref_number); }),
      ref_number, txn_id);
}

}  // namespace kj::vendors
