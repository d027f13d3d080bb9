#include "app/accounting/vault_id.h"

#include "app/accounting/locked_retry.h"
#include "app/accounting/round_trip.h"
#include "app/shell/gateway_profile.h"
#include "platform/sdk/schema.h"

namespace a_KJFunctions {

namespace sdk = platform::sdk;

namespace {
constexpr int kListDataExtCustomer = 1;
constexpr int kListDataExtVendor = 5;
}  // namespace

int UpdateVaultIDChecked(kj::GatewayKind gateway_kind, const std::string& value,
                         const std::string& owner_name, const std::string& company, bool vendor) {
  if (value.empty()) return -1;
  // Left open on a failure: the session closes when `session` is released, as the SDK object's
  // release does.
  Session session(company);
  session.Open();
  sdk::MsgSetRequest set = session.NewMessageSet();
  SdkCall([&] {
    sdk::Record& f = set.Append(sdk::RequestKind::kDataExtMod).fields();
    f.Set("DataExtName", std::string(kj::GatewayProfileOf(gateway_kind).stored_record_field));
    f.Set("OwnerID", "0");
    f.Set("DataExtValue", value);
    f.SetInt("ListDataExtType", vendor ? kListDataExtVendor : kListDataExtCustomer);
    f.SetRef("ListObjRef", owner_name);
  });
  sdk::MsgSetResponse first = session.Execute(set, "UpdateVaultID");
  const RetryOutcome outcome = RetryWhileLocked(
      session, set, std::move(first), UpdateVaultIDNotices(owner_name, value, gateway_kind));
  const int status = SdkCall([&] { return outcome.last.at(0).status_code(); });
  session.End();
  return status;
}

void UpdateVaultIDOrThrow(kj::GatewayKind gateway_kind, const std::string& value,
                          const std::string& owner_name, const std::string& company, bool vendor) {
  const int status = UpdateVaultIDChecked(gateway_kind, value, owner_name, company, vendor);
  if (status > 0) throw VaultIDRefusal(owner_name, status);
}

kj::AppError VaultIDRefusal(std::string_view owner_name, int status) {
  const std::string code = "(status " + std::to_string(status) + ")";
  const std::string owner(owner_name);
  return kj::AppError(kj::kErrInternal, "a_KJFunctions",
                      IsLockedStatus(status)
                          ? "the record of " + owner + " stayed locked in Tessaro " + code
                          : "Tessaro refused the change of " + owner + " " + code);
}

}  // namespace a_KJFunctions
