#include "app/vendors/vendor_update.h"

#include "app/accounting/customer_lookups.h"
#include "app/accounting/round_trip.h"
#include "app/shell/app_error.h"
#include "platform/sdk/schema.h"

namespace kj::vendors {
namespace {

namespace sdk = platform::sdk;

constexpr char kSource[] = "PayVendors";

[[noreturn]] void Fail(const std::string& description) {
  throw AppError(kErrInternal, kSource, description);
}

}  // namespace

void UpdateVendorRecord(const std::string& company, const std::string& vendor,
                        const VendorBoxes& b) {
  a_KJFunctions::Session s(company);
  s.Open();
  sdk::MsgSetRequest set = s.NewMessageSet();
  sdk::Record& f = a_KJFunctions::SdkCall(
      [&]() -> sdk::Record& { return set.Append(sdk::RequestKind::kVendorMod).fields(); });
  // Each look-up has its own session and reports its own failure; an empty or 0 answer leaves
  // nothing to change.
  const a_KJFunctions::LookupValue list_id = a_KJFunctions::LookupVendorListID(vendor, company);
  const a_KJFunctions::LookupValue edit_sequence =
      a_KJFunctions::LookupVendorEditSquence(vendor, company);
  if (list_id.EqualsZero() || list_id.AsText().empty() || edit_sequence.EqualsZero()) {
    Fail("The vendor " + vendor + " was not found in Tessaro.");
  }
  a_KJFunctions::SdkCall([&] {
    f.Set("ListID", list_id.AsText());
    f.Set("EditSequence", edit_sequence.AsText());
    if (b.company.Counts()) f.Set("CompanyName", b.company.now.empty() ? vendor : b.company.now);
    if (b.first_name.Counts()) f.Set("FirstName", b.first_name.now);
    if (b.last_name.Counts()) f.Set("LastName", b.last_name.now);
    if (b.first_name.Counts() || b.last_name.Counts()) {
      f.Set("Contact", b.first_name.now + " " + b.last_name.now);
    }
    if (b.phone.Counts()) f.Set("Phone", b.phone.now);
    if (b.email.Counts()) f.Set("Email", b.email.now);
    const bool address = b.company.Counts() || b.address1.Counts() || b.address2.Counts() ||
                         b.city.Counts() || b.state.Counts() || b.zip.Counts() ||
                         b.country.Counts();
    if (address) {
      sdk::Record& a = f.Child("VendorAddress");
      a.Set("Addr1", b.company.now);
      a.Set("Addr2", b.address1.now);
      a.Set("Addr3", b.address2.now);
      a.Set("Addr4", "");
      a.Set("City", b.city.now);
      a.Set("State", b.state.now);
      a.Set("PostalCode", b.zip.now);
      a.Set("Country", b.country.now);
    }
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "UpdateVendorInfo");
  const sdk::Response& answer =
      a_KJFunctions::SdkCall([&]() -> const sdk::Response& { return rs.at(0); });
  s.End();
  if (answer.status_code() != sdk::values::kStatusOk) {
    Fail("Tessaro did not update the vendor " + vendor + " (" +
         std::to_string(answer.status_code()) + ": " + answer.status_message() + ").");
  }
}

}  // namespace kj::vendors
