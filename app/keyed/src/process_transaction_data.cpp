// The keyed window's reads of the chosen customer, invoice and sales receipt. Each runs in a
// session of its own, reads only the first record returned, and fills only the fields whose
// elements came back; a failure is reported and the fields filled so far keep their texts.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/keyed/process_transaction_form.h"
#include "app/payments/customer_record.h"
#include "app/payments/regional.h"
#include "app/shell/text_helpers.h"
#include "list_session.h"
#include "platform/sdk/schema.h"

namespace sdk = platform::sdk;
namespace ui = platform::ui;
using kj::keyed::ListSession;

namespace {

struct AddressBoxes {
  ui::TextBox& line1;
  ui::TextBox& line2;
  ui::TextBox& city;
  ui::TextBox& state;
  ui::TextBox& zip;
  ui::TextBox& country;
};

void FillAddress(const sdk::Record& address, const AddressBoxes& boxes) {
  const auto lines = std::array<std::optional<std::string>, 4>{
      address.Get("Addr1"), address.Get("Addr2"), address.Get("Addr3"), address.Get("Addr4")};
  if (const auto chosen = kj::customer::ChooseStreetLines(lines)) {
    boxes.line1.SetText(chosen->line1);
    boxes.line2.SetText(chosen->line2);
  }
  if (auto v = address.Get("City")) boxes.city.SetText(*v);
  if (auto v = address.Get("State")) boxes.state.SetText(*v);
  if (auto v = address.Get("PostalCode")) boxes.zip.SetText(*v);
  if (auto v = address.Get("Country")) boxes.country.SetText(kj::customer::CountryCode(*v));
}

}  // namespace

void ProcessTransaction::PopulateCustomerData(const std::string& customer) {
  ListSession s;
  try {
    ClearForm();
    s.Open();
    auto set = s.NewMessageSet();
    auto& q = set.Append(sdk::RequestKind::kCustomerQuery);
    auto& range = q.fields().Child("NameRangeFilter");
    range.Set("FromName", customer);
    range.Set("ToName", customer);
    q.fields().Add("OwnerID", "0");
    for (const char* e : {"Name", "Balance", "CompanyName", "FirstName", "LastName",
                          "PreferredPaymentMethodRef", "Phone", "Email", "CreditCardInfo",
                          "ShipAddress", "BillAddress", "DataExtRet"}) {
      q.Include(e);
    }
    const auto rs = s.Run(set);
    const sdk::Response* r = rs.responses().empty() ? nullptr : &rs.at(0);
    const sdk::Record* c = nullptr;
    if (r && r->has_detail() && r->response_type() == sdk::values::kResponseCustomerQuery &&
        r->list() && !r->list()->empty()) {
      c = &r->list()->front();
    }
    if (c && c->Has("Name")) {
      const int method = ChosenApplyMethod();
      if (auto cents = c->GetCents("Balance");
          cents && (method == kApplySpecificInvoice || method == kApplyOpenInvoices)) {
        Amount.SetText(kj::regional::PlainNumber(*cents));
        TotalDue.SetText(kj::regional::Currency(*cents));
      }
      if (const sdk::Record* bill = c->Find("BillAddress")) {
        FillAddress(*bill, {Billing_Address1, Billing_Address2, Billing_City, Billing_State,
                            Billing_Zip, Billing_Country});
        if (auto v = c->Get("CompanyName")) {
          Billing_Company.SetText(*v);
          Shipping_Company.SetText(*v);
        }
        if (auto v = c->Get("FirstName")) {
          Billing_FirstName.SetText(*v);
          Shipping_FirstName.SetText(*v);
        }
        if (auto v = c->Get("LastName")) {
          Billing_LastName.SetText(*v);
          Shipping_LastName.SetText(*v);
        }
      }
      if (const sdk::Record* ship = c->Find("ShipAddress")) {
        FillAddress(*ship, {Shipping_Address1, Shipping_Address2, Shipping_City, Shipping_State,
                            Shipping_Zip, Shipping_Country});
      }
      if (auto method_name = c->GetRef("PreferredPaymentMethodRef")) {
        PaymentMethods.SetText(*method_name);
        const int type = kj::customer::IsAchMethodName(PaymentMethods.Text()) ? kPayAch : kPayCard;
        PaymentType[type].SetValue(true);  // its click sets the field visibility
      }

      std::vector<kj::customer::CustomField> fields;
      for (const sdk::Record* ext : c->Items("DataExtRet")) {
        fields.push_back({ext->Get("DataExtName"), ext->Get("DataExtValue")});
      }
      const auto stored = kj::customer::SplitStoredRecordValue(
          kj::customer::PickStoredRecordValue(fields, build.gateway_kind));
      VaultID.SetText(stored.id);
      UseVault.SetVisible(false);
      std::string caption = kj::customer::kUseVaultCaption;
      if (!stored.id.empty() && kj::IsNumericText(stored.id)) {
        UseVault.SetVisible(true);
        caption = kj::customer::UseVaultCaption(stored.last_four);
      }
      UseVault.SetCaption(caption);

      if (auto v = c->Get("Phone")) Billing_Phone.SetText(*v);
      if (auto v = c->Get("Email")) Billing_EMail.SetText(*v);

      if (const sdk::Record* card = c->Find("CreditCardInfo")) {
        if (auto number = card->Get("CreditCardNumber");
            number && !kj::customer::IsMaskedCardNumber(*number)) {
          CCNumber.SetText(*number);
        }
        const auto month = card->GetInt("ExpirationMonth");
        const auto year = card->GetInt("ExpirationYear");
        if (month && year) ExpDate.SetText(kj::customer::CardExpiry(*month, *year));
        if (auto v = card->Get("CreditCardAddress")) Billing_Address1.SetText(*v);
        if (auto v = card->Get("CreditCardPostalCode")) Billing_Zip.SetText(*v);
      }
    }
    s.End();
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("PopulateCustomerData");
  }
}

void ProcessTransaction::PopulateInvoiceData(const std::string& ref_number) {
  if (ref_number.empty()) return;
  ListSession s;
  try {
    s.Open();
    auto set = s.NewMessageSet();
    set.Append(sdk::RequestKind::kInvoiceQuery).fields().Add("RefNumber", ref_number);
    const auto rs = s.Run(set);
    if (!rs.responses().empty()) {
      const sdk::Response& r = rs.at(0);
      if (r.has_detail() && r.response_type() == sdk::values::kResponseInvoiceQuery && r.list() &&
          !r.list()->empty()) {
        const sdk::Record& inv = r.list()->front();
        if (inv.Has("RefNumber")) {
          if (auto cents = inv.GetCents("BalanceRemaining")) {
            Amount.SetText(kj::regional::PlainNumber(*cents));
            TotalDue.SetText(kj::regional::Currency(*cents));
          }
        }
      }
    }
    s.End();
    OrderDescription.SetText("Payment for Invoice #" + ref_number);
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("PopulateInvoiceData");
  }
}

void ProcessTransaction::PopulateSalesReceiptData(const std::string& ref_number) {
  if (ref_number.empty()) return;
  ListSession s;
  try {
    s.Open();
    auto set = s.NewMessageSet();
    set.Append(sdk::RequestKind::kSalesReceiptQuery).fields().Add("RefNumber", ref_number);
    const auto rs = s.Run(set);
    if (!rs.responses().empty()) {
      const sdk::Response& r = rs.at(0);
      if (r.has_detail() && r.list() && !r.list()->empty()) {
        if (auto cents = r.list()->front().GetCents("TotalAmount")) {
          Amount.SetText(kj::regional::PlainNumber(*cents));
          TotalDue.SetText(kj::regional::Currency(*cents));
        }
      }
    }
    s.End();
    OrderDescription.SetText("Payment for SalesRecipt #" + ref_number);
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("PopulateSalesReceiptData");
  }
}
