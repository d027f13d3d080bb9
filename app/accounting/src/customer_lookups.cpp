#include "app/accounting/customer_lookups.h"

#include <initializer_list>

#include "app/accounting/round_trip.h"
#include "app/accounting/vault_id.h"
#include "app/payments/customer_record.h"
#include "app/shell/build_constants.h"
#include "platform/sdk/message_set.h"
#include "platform/sdk/schema.h"

namespace a_KJFunctions {
namespace {

namespace sdk = platform::sdk;

LookupValue LookupByFullName(std::string_view procedure, const std::string& company,
                             const std::string& name, sdk::RequestKind kind,
                             std::initializer_list<const char*> includes, const char* field) {
  if (name.empty()) return LookupValue::Zero();
  // A failure leaves the result empty (reported); only a finished round trip answers 0 or text.
  return WithHandler(procedure, company, LookupValue::Empty(), /*dumps=*/false,
                     [&](Session& s, LookupValue& result) {
                       s.Open();
                       sdk::MsgSetRequest set = s.NewMessageSet();
                       sdk::Request& q = set.Append(kind);
                       q.fields().Add("FullName", name);
                       for (const char* e : includes) q.Include(e);
                       const sdk::MsgSetResponse rs = s.Execute(set, procedure);
                       LookupValue found = LookupValue::Zero();
                       const sdk::Response& r = rs.at(0);
                       if (r.has_detail() && r.list() && !r.list()->empty()) {
                         if (auto v = r.list()->front().Get(field)) found = LookupValue::Text(*v);
                       }
                       s.End();
                       result = found;
                     });
}

}  // namespace

LookupValue DoesCustomerExistByKJCustName(const std::string& company,
                                          const std::string& customer_name) {
  return LookupByFullName("DoesCustomerExistByKJCustName", company, customer_name,
                          sdk::RequestKind::kCustomerQuery, {"ListID", "CompanyName"}, "ListID");
}

LookupValue LookupCustomerListID(const std::string& customer_name, const std::string& company) {
  return LookupByFullName("LookupCustomerListID", company, customer_name,
                          sdk::RequestKind::kCustomerQuery, {"ListID"}, "ListID");
}

LookupValue LookupCustomerEditSequence(const std::string& customer_name,
                                       const std::string& company) {
  return LookupByFullName("LookupCustomerEditSequence", company, customer_name,
                          sdk::RequestKind::kCustomerQuery, {"EditSequence"}, "EditSequence");
}

LookupValue LookupCustomerCompanyName(const std::string& customer_name,
                                      const std::string& company) {
  return LookupByFullName("LookupCustomerCompanyName", company, customer_name,
                          sdk::RequestKind::kCustomerQuery, {"CompanyName"}, "CompanyName");
}

LookupValue LookupVendorEditSquence(const std::string& vendor_name, const std::string& company) {
  return LookupByFullName("LookupVendorEditSquence", company, vendor_name,
                          sdk::RequestKind::kVendorQuery, {"EditSequence"}, "EditSequence");
}

LookupValue LookupVendorListID(const std::string& vendor_name, const std::string& company) {
  return LookupByFullName("LookupVendorListID", company, vendor_name,
                          sdk::RequestKind::kVendorQuery, {"ListID"}, "ListID");
}

std::string ReturnVendorVaultID(const std::string& vendor_name) {
  return ReturnVendorVaultIDFor(vendor_name, a_GlobalFunctions::GatewayKind());
}

std::string ReturnVendorVaultIDFor(const std::string& vendor_name, kj::GatewayKind gateway_kind) {
  return WithHandler(
      "ReturnVendorVaultID", "", std::string(), /*dumps=*/true,
      [&](Session& s, std::string& result) {
        s.Open();
        sdk::MsgSetRequest set = s.NewMessageSet();
        sdk::Request& q = set.Append(sdk::RequestKind::kVendorQuery);
        q.fields().Add("FullName", vendor_name);
        q.fields().Add("OwnerID", "0");
        q.Include("CompanyName").Include("DataExtRet").Include("DataExt");
        const sdk::MsgSetResponse rs = s.Execute(set, "ReturnVendorVaultID");
        std::vector<kj::customer::CustomField> fields;
        const sdk::Response& r = rs.at(0);
        if (r.has_detail() && r.list() && !r.list()->empty()) {
          for (const sdk::Record* ext : r.list()->front().Items("DataExtRet")) {
            fields.push_back({ext->Get("DataExtName"), ext->Get("DataExtValue")});
          }
        }
        result = kj::customer::SplitStoredRecordValue(
                     kj::customer::PickStoredRecordValue(fields, gateway_kind))
                     .id;
        s.End();
      });
}

}  // namespace a_KJFunctions
