#include "app/keyed/customer_updates.h"

#include <exception>

#include "app/accounting/customer_lookups.h"
#include "app/engine/customer_update.h"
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

struct CardFields {
  int month, year;
};

// The expiry as the form holds it: month from the first two characters of ExpDate, year "20"
// and its last two.
CardFields CardFieldsOf(const KeyedCustomerEntries& form) {
  const std::string& exp = form.entries.card.exp_date;
  return {WholeNumber(exp.substr(0, std::min<std::size_t>(2, exp.size())), "month"),
          WholeNumber("20" + exp.substr(exp.size() >= 2 ? exp.size() - 2 : 0), "year")};
}

void SetCardData(sdk::Record& customer, const KeyedCustomerEntries& form) {
  const CardFields expiry = CardFieldsOf(form);
  SdkCall([&] {
    sdk::Record& card = customer.Child("CreditCardInfo");
    card.Set("CreditCardNumber", form.entries.card.number);
    card.SetInt("ExpirationMonth", expiry.month);
    card.SetInt("ExpirationYear", expiry.year);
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
  kj::engine::CustomerChange change = kj::engine::ChangedCustomerFields(
      form.shown, {form.entries.billing, form.entries.shipping, form.payment_method});
  if (form.update_billing_info && !form.entries.stored.use) {
    // The card just charged becomes the customer's card; it is no box the window read.
    const CardFields card = CardFieldsOf(form);
    for (const auto& [name, value] :
         {std::pair<const char*, std::string>{"CreditCardNumber", form.entries.card.number},
          {"ExpirationMonth", std::to_string(card.month)},
          {"ExpirationYear", std::to_string(card.year)},
          {"CreditCardAddress", form.entries.billing.address.line1},
          {"CreditCardPostalCode", form.entries.billing.address.zip},
          {"NameOnCard", form.entries.billing.FullName()}}) {
      change.fields.emplace_back(std::string("CreditCardInfo/") + name, value);
    }
  }
  kj::engine::UpdateCustomerRecord(form.company, form.CustomerName(), change, "UpdateCustInfo",
                                   WithoutExpiry);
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
    // The customer's name fills the company name only where the customer has none: a
    // company name the customer already has is never replaced by its list name. When the
    // look-up fails the company name is left as it is.
    const auto existing =
        a_KJFunctions::LookupCustomerCompanyName(form.CustomerName(), form.company);
    const bool has_none = existing.IsText() ? existing.AsText().empty() : !existing.IsEmpty();
    if (has_none) {
      SdkCall([&] { f.Set("CompanyName", form.CustomerName()); });
    }
    SetIdentity(f, form);
    SetCardData(f, form);
    SdkCall([&] { f.SetRef("PreferredPaymentMethodRef", form.payment_method); });
    Perform(s, set, "UpdateBilling", form.company);
    s.End();
  });
}

}  // namespace a_PaymentFunctions
