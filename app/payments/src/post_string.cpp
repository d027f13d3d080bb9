#include "app/payments/post_string.h"

#include <array>

#include "app/payments/envelope.h"
#include "app/shell/text_helpers.h"
#include "report_failure.h"

namespace a_PaymentFunctions {

namespace {

struct PostField {
  std::string_view element;  // element of the request fragment
  std::string_view name;     // name in the post body
};

// Order of the post body. SecCode is sent twice, under two names the gateway reads.
constexpr std::array<PostField, 43> kPostFields = {{
    {"GatewayUserName", "username"},
    {"GatewayPassword", "password"},
    {"Customer_Vault_ID", "customer_vault_id"},
    {"TransactionType", "type"},
    {"PaymentType", "payment"},
    {"Customer_Vault_Action", "customer_vault"},
    {"CCNumber", "ccnumber"},
    {"CCExpDate", "ccexp"},
    {"CVV", "cvv"},
    {"SecCode", "SecCode"},
    {"CheckName", "checkname"},
    {"CheckABA", "checkaba"},
    {"CheckAccount", "checkaccount"},
    {"AccountHolderType", "account_holder_type"},
    {"AccountType", "account_type"},
    {"SecCode", "sec_code"},
    {"Amount", "amount"},
    {"OrderDescription", "orderdescription"},
    {"OrderID", "orderid"},
    {"FirstName", "firstname"},
    {"LastName", "lastname"},
    {"Company", "company"},
    {"Address1", "address1"},
    {"Address2", "address2"},
    {"City", "city"},
    {"State", "state"},
    {"Zip", "zip"},
    {"Country", "country"},
    {"Phone", "phone"},
    {"EMail", "email"},
    {"ShippingFirstName", "shipping_firstname"},
    {"ShippingLastName", "shipping_lastname"},
    {"ShippingCompany", "shipping_company"},
    {"ShippingAddress1", "shipping_address1"},
    {"ShippingAddress2", "shipping_address2"},
    {"ShippingCity", "shipping_city"},
    {"ShippingState", "shipping_state"},
    {"ShippingZip", "shipping_zip"},
    {"ShippingCountry", "shipping_country"},
    {"ShippingEmail", "shipping_email"},
    {"Track1", "track_1"},
    {"Track2", "track_2"},
    {"Track3", "track_3"},
}};

std::string WithoutApostrophes(std::string text) {
  std::erase(text, '\'');
  return text;
}

}  // namespace

std::string FormUrlEncode(std::string_view value) {
  return a_GlobalFunctions::URLEncodeValue(value, a_GlobalFunctions::kFormPlainCharacters);
}

std::string CreateOstrelPostString(GatewayEnvironment& env, std::string_view fragment,
                                   const std::string& company) {
  try {
    std::string body;
    for (const PostField& f : kPostFields) {
      // Apostrophes are dropped whether the fragment wrote them plainly or as a reference.
      const std::string value =
          WithoutApostrophes(XmlUnescape(ExtractXMLElement(env, fragment, f.element)));
      if (value.empty()) continue;
      body += f.name;
      body += '=';
      body += FormUrlEncode(value);
      body += '&';
    }
    const std::string machine_key = env.CryptSetting(env.LookupMachineKey(company), company);
    body += "software_token_kj=";
    body += FormUrlEncode(machine_key);
    return body;
  } catch (...) {
    ReportFailure(env, "CreateOstrelPostString", company, std::current_exception());
  }
  return {};
}

}  // namespace a_PaymentFunctions
