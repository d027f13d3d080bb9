#include "app/accounting/customer_writes.h"

#include "app/accounting/customer_lookups.h"
#include "app/accounting/locked_retry.h"
#include "app/accounting/round_trip.h"
#include "app/accounting/vault_id.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "platform/sdk/schema.h"

namespace a_KJFunctions {

namespace sdk = platform::sdk;

namespace {

// The application takes 41 characters in a name and in a company name; a longer one is refused,
// and with it everything that follows for the customer (the payment among them).
constexpr std::size_t kNameLength = 41;
constexpr std::size_t kCompanyNameLength = 41;
constexpr std::size_t kContactLength = 40;
constexpr std::size_t kPersonNameLength = 25;

}  // namespace

std::string LeftChars(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < count; ++chars) {
    ++i;
    // Continuation bytes belong to the character before them.
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

std::string AddedCustomerName(const std::string& customer_name) {
  return LeftChars(customer_name, kNameLength);
}

CreateOutcome CreateKJCustomer(const std::string& company_key, const NewCustomer& c,
                               std::string& customer_name, const std::string& vault_id) {
  if (!DoesCustomerExistByKJCustName(company_key, c.company.value_or("")).EqualsZero()) {
    return CreateOutcome::kExists;
  }
  if (customer_name.empty()) {
    if (c.company && !c.company->empty()) {
      customer_name = *c.company;
    } else {
      customer_name = c.first_name.value_or("") + " " + c.last_name.value_or("");
    }
  }
  const std::string added_name = AddedCustomerName(customer_name);

  Session s(company_key);
  s.Open();
  sdk::MsgSetRequest set = s.NewMessageSet();
  SdkCall([&] {
    sdk::Record& f = set.Append(sdk::RequestKind::kCustomerAdd).fields();
    f.Set("Name", added_name);
    if (c.first_name && c.last_name) {
      f.Set("Contact", LeftChars(*c.first_name + " " + *c.last_name, kContactLength));
    }
    if (c.first_name) f.Set("FirstName", LeftChars(*c.first_name, kPersonNameLength));
    if (c.last_name) f.Set("LastName", LeftChars(*c.last_name, kPersonNameLength));
    if (c.phone) f.Set("Phone", *c.phone);
    if (c.fax) f.Set("Fax", *c.fax);
    if (c.email) f.Set("Email", *c.email);
    if (c.company) f.Set("CompanyName", LeftChars(*c.company, kCompanyNameLength));
    if (c.payment_method && !c.payment_method->empty()) {
      f.SetRef("PreferredPaymentMethodRef", *c.payment_method);
    }
    if (c.address1 || c.address2 || c.city || c.postal_code || c.state) {
      sdk::Record& bill = f.Child("BillAddress");
      if (c.address1) bill.Set("Addr1", *c.address1);
      if (c.address2) bill.Set("Addr2", *c.address2);
      if (c.city) bill.Set("City", *c.city);
      if (c.postal_code) bill.Set("PostalCode", *c.postal_code);
      if (c.state) bill.Set("State", *c.state);
    }
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "CreateKJCustomer");
  CreateOutcome outcome = CreateOutcome::kAdded;
  const bool has_response = SdkCall([&] { return !rs.responses().empty(); });
  if (has_response) {
    if (SdkCall([&] { return rs.at(0).status_code(); }) == 0) {
      // The id goes to the customer this request added, whatever the company argument says.
      const int status = UpdateVaultIDChecked(a_GlobalFunctions::GatewayKind(), vault_id,
                                              added_name, company_key, false);
      // The customer stands and the caller goes on with it; only the id has to be entered by
      // hand, so the user must learn of it.
      if (status > 0) {
        const kj::AppError refusal = VaultIDRefusal(added_name, status);
        kj::ReportHandledError(
            "a_KJFunctions", "CreateKJCustomer", company_key,
            std::make_exception_ptr(kj::AppError(
                refusal.number(), refusal.source(),
                "the customer " + added_name +
                    " was added, but its stored payment record id was not saved with it: " +
                    refusal.description())));
      }
    } else {
      outcome = CreateOutcome::kRefused;
    }
  }
  s.End();
  return outcome;
}

void UpdateGlobalBillingMethod(const std::string& customer_name,
                               const std::string& billing_company, const std::string& company_key,
                               const std::string& payment_method) {
  (void)UpdateGlobalBillingMethodChecked(customer_name, billing_company, company_key,
                                         payment_method);
}

int UpdateGlobalBillingMethodChecked(const std::string& customer_name,
                                     const std::string& billing_company,
                                     const std::string& company_key,
                                     const std::string& payment_method) {
  return WithHandler("UpdateGlobalBillingMethod", company_key, -1, true, [&](Session& s,
                                                                            int& status) {
    s.Open();
    sdk::MsgSetRequest set = s.NewMessageSet();
    sdk::Record& f = SdkCall(
        [&]() -> sdk::Record& { return set.Append(sdk::RequestKind::kCustomerMod).fields(); });
    SdkCall([&] {
      f.Set("CompanyName",
            LeftChars(billing_company.empty() ? customer_name : billing_company, kCompanyNameLength));
    });

    // The look-up answers empty when it failed (and reported it); ask a few times, no more.
    LookupValue edit_sequence = LookupValue::Empty();
    for (int attempt = 0; attempt < kEditSequenceAttempts && edit_sequence.EqualsEmptyText();
         ++attempt) {
      edit_sequence = LookupCustomerEditSequence(customer_name, company_key);
    }
    if (edit_sequence.EqualsEmptyText()) {
      throw kj::AppError(kj::kErrInternal, "KJ_ZiraviRirov",
                         "The customer's edit sequence could not be read after " +
                             std::to_string(kEditSequenceAttempts) +
                             " attempts; the payment method was not recorded on the customer " +
                             customer_name + ".");
    }
    SdkCall([&] { f.Set("EditSequence", edit_sequence.AsText()); });
    const LookupValue list_id = LookupCustomerListID(customer_name, company_key);
    SdkCall([&] {
      f.Set("ListID", list_id.AsText());
      f.SetRef("PreferredPaymentMethodRef", payment_method);
    });
    sdk::MsgSetResponse first = s.Execute(set, "UpdateGlobalBillingMethod");
    const RetryOutcome outcome =
        RetryWhileLocked(s, set, std::move(first), UpdateGlobalBillingMethodNotices(customer_name));
    const int last = SdkCall([&] { return outcome.last.at(0).status_code(); });
    s.End();
    status = last;
  });
}

}  // namespace a_KJFunctions
