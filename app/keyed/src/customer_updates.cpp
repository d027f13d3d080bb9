#include "app/keyed/customer_updates.h"

#include <exception>

#include "app/accounting/customer_lookups.h"
#include "app/accounting/round_trip.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/logs.h"
#include "app/shell/program_ui.h"
#include "platform/sdk/schema.h"

namespace a_PaymentFunctions {

namespace sdk = platform::sdk;
using a_KJFunctions::SdkCall;
using a_KJFunctions::Session;

namespace {

constexpr char kFormObject[] = "ProcessCCForm";
// A message box without a title of its own shows the program's.
constexpr char kDefaultTitle[] = "KJ_ZiraviRirov";

int WholeNumber(const std::string& digits, const std::string& what) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    throw kj::AppError(kj::kErrTypeMismatch, "KJ_ZiraviRirov",
                       "Type mismatch: the expiry " + what + " is not a number");
  }
  return std::stoi(digits);
}

// The card as the form holds it: month from the first two characters of ExpDate, year "20" and
// its last two.
void SetCardData(sdk::Record& customer, const KeyedCustomerEntries& form) {
  const std::string& exp = form.entries.card.exp_date;
  const int month = WholeNumber(exp.substr(0, std::min<std::size_t>(2, exp.size())), "month");
  const int year =
      WholeNumber("20" + exp.substr(exp.size() >= 2 ? exp.size() - 2 : 0), "year");
  SdkCall([&] {
    sdk::Record& card = customer.Child("CreditCardInfo");
    card.Set("CreditCardNumber", form.entries.card.number);
    card.SetInt("ExpirationMonth", month);
    card.SetInt("ExpirationYear", year);
    card.Set("CreditCardAddress", form.entries.billing.address.line1);
    card.Set("CreditCardPostalCode", form.entries.billing.address.zip);
    card.Set("NameOnCard", form.entries.billing.FullName());
  });
}

void RemoveElement(std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  for (std::size_t at; (at = xml.find(open)) != std::string::npos;) {
    const std::size_t end = xml.find(close, at);
    if (end == std::string::npos) {
      xml.erase(at, open.size());
    } else {
      xml.erase(at, end + close.size() - at);
    }
  }
}

// Looks the customer's ListID and EditSequence up (each in a session of its own) and sets them
// as they come: a customer that cannot be found gives "0".
void SetIdentity(sdk::Record& f, const KeyedCustomerEntries& form) {
  const auto edit_sequence =
      a_KJFunctions::LookupCustomerEditSequence(form.CustomerName(), form.company);
  SdkCall([&] { f.Set("EditSequence", edit_sequence.AsText()); });
  const auto list_id = a_KJFunctions::LookupCustomerListID(form.CustomerName(), form.company);
  SdkCall([&] { f.Set("ListID", list_id.AsText()); });
}

// Runs the change with the dumps under `label`, expiry left out of both.
void Perform(Session& s, const sdk::MsgSetRequest& set, const std::string& label,
             const std::string& company) {
  a_GlobalFunctions::WriteVerboseLog(WithoutExpiry(SdkCall([&] { return set.ToXMLString(); })),
                                     company, 0, label + " Request");
  const sdk::MsgSetResponse rs = s.ExecuteLabelled(set, "", "");
  a_GlobalFunctions::WriteVerboseLog(WithoutExpiry(SdkCall([&] { return rs.ToXMLString(); })),
                                     company, 0, label + " Response");
}

// The form's handler: close the connection (not the session), report, return.
template <typename Body>
void WithFormHandler(const char* procedure, const std::string& company, Body&& body) {
  Session s(company, /*dumps=*/false);
  try {
    body(s);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    s.CloseForHandler();
    kj::ReportHandledError(kFormObject, procedure, company, failure);
  }
}

}  // namespace

std::string WithoutExpiry(std::string xml) {
  RemoveElement(xml, "ExpirationMonth");
  RemoveElement(xml, "ExpirationYear");
  return xml;
}

void UpdateCustInfo(const KeyedCustomerEntries& form) {
  WithFormHandler("UpdateCustInfo", form.company, [&](Session& s) {
    s.Open();
    sdk::MsgSetRequest set = s.NewMessageSet();
    sdk::Record& f = SdkCall(
        [&]() -> sdk::Record& { return set.Append(sdk::RequestKind::kCustomerMod).fields(); });
    SetIdentity(f, form);
    if (form.update_billing_info && !form.entries.stored.use) SetCardData(f, form);
    SdkCall([&] {
      f.Set("CompanyName", form.entries.billing.company);
      sdk::Record& bill = f.Child("BillAddress");
      bill.Set("Addr1", form.entries.billing.address.line1);
      bill.Set("Addr2", form.entries.billing.address.line2);
      bill.Set("Addr3", "");
      bill.Set("Addr4", "");
      bill.Set("City", form.entries.billing.address.city);
      bill.Set("Country", form.entries.billing.address.country);
      bill.Set("PostalCode", form.entries.billing.address.zip);
      bill.Set("State", form.entries.billing.address.state);
      sdk::Record& ship = f.Child("ShipAddress");
      ship.Set("Addr1", form.entries.shipping.company);
      ship.Set("Addr2", form.entries.shipping.address.line1);
      ship.Set("Addr3", form.entries.shipping.address.line2);
      ship.Set("Addr4", "");
      ship.Set("City", form.entries.shipping.address.city);
      ship.Set("Country", form.entries.shipping.address.country);
      ship.Set("PostalCode", form.entries.shipping.address.zip);
      ship.Set("State", form.entries.shipping.address.state);
      f.Set("Phone", form.entries.billing.phone);
      f.Set("Email", form.entries.billing.email);
      f.Set("Contact", form.entries.billing.FullName());
      f.Set("FirstName", form.entries.billing.first_name);
      f.Set("LastName", form.entries.billing.last_name);
      f.SetRef("PreferredPaymentMethodRef", form.payment_method);
    });
    Perform(s, set, "UpdateCustInfo", form.company);
    s.End();
  });
}

void UpdateBilling(const KeyedCustomerEntries& form) {
  UpdateBillingFor(a_GlobalFunctions::GatewayKind(), a_GlobalFunctions::BrandName(), form);
}

void UpdateBillingFor(kj::GatewayKind gateway_kind, const std::string& brand,
                      const KeyedCustomerEntries& form) {
  if (form.entries.stored.use) {
    // Both texts are the program's own, spelling included.
    const std::string text =
        kj::GatewayProfileOf(gateway_kind).stored_records == kj::StoredRecords::kVelt
            ? "You cannot update billing information if you are running a transaction against "
              "billing infomormation already in the " + brand + " VELT."
            : "You cannot update billing information if you are running a transaction against "
              "billing infomormation already in the Customer Vault.";
    kj::ProgramMsgBox(text, kj::kOkOnly, kDefaultTitle);
    return;
  }
  WithFormHandler("UpdateBilling", form.company, [&](Session& s) {
    s.Open();
    sdk::MsgSetRequest set = s.NewMessageSet();
    sdk::Record& f = SdkCall(
        [&]() -> sdk::Record& { return set.Append(sdk::RequestKind::kCustomerMod).fields(); });
    SdkCall([&] { f.Set("CompanyName", form.CustomerName()); });
    SetIdentity(f, form);
    SetCardData(f, form);
    SdkCall([&] { f.SetRef("PreferredPaymentMethodRef", form.payment_method); });
    Perform(s, set, "UpdateBilling", form.company);
    s.End();
  });
}

}  // namespace a_PaymentFunctions
