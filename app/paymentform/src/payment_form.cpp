#include "app/paymentform/payment_form.h"

#include <exception>
#include <optional>

#include "app/accounting/customer_lookups.h"
#include "app/engine/list_session.h"
#include "app/engine/lookup_lists.h"
#include "app/payments/regional.h"
#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/settings.h"
#include "platform/sdk/schema.h"
#include "platform/ui/runtime.h"

namespace kj::forms {

namespace ui = platform::ui;
namespace sdk = platform::sdk;
namespace engine = kj::engine;

namespace {

void SetIfRead(ui::TextBox& box, const std::optional<std::string>& value) {
  if (value) box.SetText(*value);
}

struct AddressBoxes {
  ui::TextBox &line1, &line2, &city, &state, &zip, &country;
};

void FillAddress(const engine::AddressRead& address, const AddressBoxes& boxes) {
  if (address.street) {
    boxes.line1.SetText(address.street->line1);
    boxes.line2.SetText(address.street->line2);
  }
  SetIfRead(boxes.city, address.city);
  SetIfRead(boxes.state, address.state);
  SetIfRead(boxes.zip, address.zip);
  SetIfRead(boxes.country, address.country);
}

constexpr int kArTypes[] = {sdk::values::kAccountsReceivable};
constexpr int kDepositTypes[] = {sdk::values::kBank, sdk::values::kOtherCurrentAsset,
                                 sdk::values::kOtherAsset};

// The entries of a look-up list, added to what the list holds.
void AddAll(ui::ComboBox& list, const engine::LookupList& found) {
  for (const auto& entry : found.entries) list.AddItem(entry);
}

// A look-up list after the empty entry.
void Fill(ui::ComboBox& list, const engine::LookupList& found) {
  list.AddItem("");
  for (const auto& entry : found.entries) list.AddItem(entry);
}

}  // namespace

// --- PaymentForm ---

void PaymentForm::CancelAndUnload(std::initializer_list<ui::CheckBox*> untick) {
  Hide();
  ClearForm();
  for (ui::CheckBox* box : untick) box->SetValue(ui::vbUnchecked);
  Unload();
}

std::string PaymentForm::CheckEntries(const std::function<std::string()>& check) {
  validation_failed_ = false;
  try {
    return check();
  } catch (...) {
    ReportFailure("ValidateClick");
    validation_failed_ = true;
    return "";
  }
}

bool PaymentForm::EntriesPass(const std::string& problems, const std::string& brand) {
  if (validation_failed_) return false;  // already reported; nothing is sent unchecked
  if (problems.empty()) return true;
  runtime().MsgBox(problems, ui::vbOKOnly, brand + " KJ");
  return false;
}

void PaymentForm::FillPaymentMethods(std::span<const std::string_view> left_out) {
  Handled("BuildPaymentTypeDropDown", [&] {
    PaymentMethods.Clear();
    PaymentMethods.AddItem("");
    AddAll(PaymentMethods, engine::PaymentMethodNames(left_out));
  });
}

// --- CustomerPaymentForm ---

engine::CustomerChoice CustomerPaymentForm::ChosenCustomer() const {
  engine::CustomerChoice c{CreateNewCustomer.Checked(), NewCustName.Text(), false,
                           CustomerList.Text()};
  if (c.create_new && !c.new_name.empty()) {
    c.new_name_in_use =
        !a_KJFunctions::DoesCustomerExistByKJCustName(CompanyName.Text(), c.new_name).EqualsZero();
  }
  return c;
}

void CustomerPaymentForm::FillCustomerList(engine::WhichCustomers which) {
  Trace("Before BuildCustomerDropDown");
  CustomerList.Clear();
  CustomerList.AddItem("");
  AddAll(CustomerList, engine::CustomerFullNames(which));
  Trace("After BuildCustomerDropDown");
}

engine::Party CustomerPaymentForm::BillingParty() const {
  return {Billing_FirstName.Text(),
          Billing_LastName.Text(),
          Billing_Company.Text(),
          {Billing_Address1.Text(), Billing_Address2.Text(), Billing_City.Text(),
           Billing_State.Text(), Billing_Zip.Text(), Billing_Country.Text()},
          Billing_Phone.Text(),
          Billing_EMail.Text()};
}

engine::Party CustomerPaymentForm::ShippingParty() const {
  // The shipping party has no phone or e-mail box.
  return {Shipping_FirstName.Text(),
          Shipping_LastName.Text(),
          Shipping_Company.Text(),
          {Shipping_Address1.Text(), Shipping_Address2.Text(), Shipping_City.Text(),
           Shipping_State.Text(), Shipping_Zip.Text(), Shipping_Country.Text()},
          "",
          ""};
}

void CustomerPaymentForm::ShowCustomerChoice(ui::CheckBox* also) {
  const bool create = CreateNewCustomer.Checked();
  NewCustName.SetVisible(create);
  CustomerList.SetVisible(!create);
  for (ui::CheckBox* box : {&UpdateCustRecord, also}) {
    if (box == nullptr) continue;
    box->SetVisible(!create);
    if (create) box->SetValue(ui::vbUnchecked);
  }
}

void CustomerPaymentForm::AppendPartyEntries(std::vector<engine::CaptionedEntry>& out) const {
  const struct {
    const ui::TextBox& box;
    const char* caption;
    const char* element;
  } typed[] = {
      {NewCustName, "Customer name", ""},
      {Billing_FirstName, "Billing First Name", "FirstName"},
      {Billing_LastName, "Billing Last Name", "LastName"},
      {Billing_Company, "Billing Company", "Company"},
      {Billing_Address1, "Billing Address 1", "Address1"},
      {Billing_Address2, "Billing Address 2", "Address2"},
      {Billing_City, "Billing City", "City"},
      {Billing_State, "Billing State", "State"},
      {Billing_Zip, "Billing Zip", "Zip"},
      {Billing_Country, "Billing Country", "Country"},
      {Billing_Phone, "Phone", "Phone"},
      {Billing_EMail, "E-Mail", "EMail"},
      {Shipping_FirstName, "Shipping First Name", "ShippingFirstName"},
      {Shipping_LastName, "Shipping Last Name", "ShippingLastName"},
      {Shipping_Company, "Shipping Company", "ShippingCompany"},
      {Shipping_Address1, "Shipping Address 1", "ShippingAddress1"},
      {Shipping_Address2, "Shipping Address 2", "ShippingAddress2"},
      {Shipping_City, "Shipping City", "ShippingCity"},
      {Shipping_State, "Shipping State", "ShippingState"},
      {Shipping_Zip, "Shipping Zip", "ShippingZip"},
      {Shipping_Country, "Shipping Country", "ShippingCountry"},
  };
  for (const auto& t : typed) out.push_back({t.caption, t.element, t.box.Text()});
}

engine::CustomerBoxes CustomerPaymentForm::CustomerBoxesNow() const {
  return {BillingParty(), ShippingParty(), PaymentMethods.Text()};
}

void CustomerPaymentForm::FillParties(const engine::CustomerRead& c, engine::ShownCustomer& shown) {
  if (c.bill_address) {
    FillAddress(*c.bill_address, {Billing_Address1, Billing_Address2, Billing_City, Billing_State,
                                  Billing_Zip, Billing_Country});
    SetIfRead(Billing_Company, c.company_name);
    SetIfRead(Shipping_Company, c.company_name);
    SetIfRead(Billing_FirstName, c.first_name);
    SetIfRead(Shipping_FirstName, c.first_name);
    SetIfRead(Billing_LastName, c.last_name);
    SetIfRead(Shipping_LastName, c.last_name);
    shown.bill_street_line = engine::FirstStreetLine(*c.bill_address);
  }
  if (c.ship_address) {
    FillAddress(*c.ship_address, {Shipping_Address1, Shipping_Address2, Shipping_City,
                                  Shipping_State, Shipping_Zip, Shipping_Country});
    shown.ship_street_line = engine::FirstStreetLine(*c.ship_address);
  }
}

// --- SalePaymentForm ---

void SalePaymentForm::BuildInvoiceDropDown(const std::string& customer) {
  Handled("BuildInvoiceDropDown", [&] {
    Trace("Before BuildInvoiceDropDown");
    OpenInvoices.Clear();
    if (!customer.empty()) Fill(OpenInvoices, engine::OpenInvoiceRefNumbers(customer));
    Trace("After BuildInvoiceDropDown");
  });
}

void SalePaymentForm::BuildSalesReceiptDropDown(const std::string& customer) {
  Handled("BuildSalesReceiptDropDown", [&] {
    SalesReceipts.Clear();
    if (!customer.empty()) Fill(SalesReceipts, engine::SalesReceiptRefNumbers(customer));
  });
}

void SalePaymentForm::BuildItemListDropDown() {
  Handled("BuildItemListDropDown", [&] {
    ItemList.Clear();
    Fill(ItemList, engine::ItemFullNames());
  });
}

void SalePaymentForm::BuildCustomerDropDown() {
  Handled("BuildCustomerDropDown", [&] { FillCustomerList(); });
}

void SalePaymentForm::BuildARDropDown() {
  Handled("BuildARDropDown", [&] {
    ARList.Clear();
    const auto found = engine::AccountFullNames(kArTypes);
    ARList.AddItem("");
    AddAll(ARList, found);
    if (found.entries.empty()) {
      ARLabel.SetVisible(false);
      ARList.SetVisible(false);
    }
    ARList.SetText(a_GlobalFunctions::ReadCompanySetting(CompanyName.Text(), "DefaultARAccount"));
    if (ARList.ListCount() == 2) {
      ARList.SetVisible(false);
      ARLabel.SetVisible(false);
    }
  });
}

void SalePaymentForm::BuildAccountDropDown() {
  Handled("BuildAccountDropDown", [&] {
    AccountList.Clear();
    const auto found = engine::AccountFullNames(kDepositTypes);
    AccountList.AddItem("");
    AddAll(AccountList, found);
    if (AccountList.ListCount() == 2) {
      AccountList.SetVisible(false);
      Label5.SetVisible(false);
    }
    AccountList.SetText(
        a_GlobalFunctions::ReadCompanySetting(CompanyName.Text(), "DefaultAssetAccount"));
  });
}

void SalePaymentForm::PopulateCustomerData(const std::string& customer) {
  engine::ListSession s;
  try {
    ClearForm();
    s.Open();
    auto set = s.NewMessageSet();
    engine::AppendCustomerQuery(set, customer);
    const auto read = engine::ReadCustomerReply(s.Run(set), ReadGatewayKind());
    if (read) {
      const engine::CustomerRead& c = *read;
      const int method = ChosenApplyMethod();
      if (c.balance_cents && (method == kApplySpecificInvoice || method == kApplyOpenInvoices)) {
        Amount.SetText(kj::regional::PlainNumber(*c.balance_cents));
        TotalDue.SetText(kj::regional::Currency(*c.balance_cents));
      }
      FillParties(c, shown_);
      ShowCustomerRead(c);
    }
    s.End();
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("PopulateCustomerData");
  }
  shown_.boxes = CustomerBoxesNow();
}

void SalePaymentForm::PopulateInvoiceData(const std::string& ref_number) {
  if (ref_number.empty()) return;
  Handled("PopulateInvoiceData", [&] {
    // The chosen customer's own invoice of that number: another customer may hold one too.
    if (auto cents = engine::InvoiceBalance(CustomerList.Text(), ref_number)) {
      Amount.SetText(kj::regional::PlainNumber(*cents));
      TotalDue.SetText(kj::regional::Currency(*cents));
    }
    OrderDescription.SetText("Payment for Invoice #" + ref_number);
  });
}

void SalePaymentForm::PopulateSalesReceiptData(const std::string& ref_number) {
  if (ref_number.empty()) return;
  Handled("PopulateSalesReceiptData", [&] {
    if (auto cents = engine::SalesReceiptTotal(CustomerList.Text(), ref_number)) {
      Amount.SetText(kj::regional::PlainNumber(*cents));
      TotalDue.SetText(kj::regional::Currency(*cents));
    }
    OrderDescription.SetText("Payment for SalesRecipt #" + ref_number);
  });
}

int SalePaymentForm::ChosenApplyMethod() const { return ui::ChosenIndex(ApplyMethod); }

void SalePaymentForm::ApplyMethod_Click() {
  ClearForm();
  const std::string customer = CustomerList.Text();
  if (!CreateNewCustomer.Checked()) PopulateCustomerData(customer);
  RefillListForApplyMethod(customer);
  HideShow();
}

void SalePaymentForm::RefillListForApplyMethod(const std::string& customer) {
  switch (ChosenApplyMethod()) {
    case kApplySpecificInvoice: BuildInvoiceDropDown(customer); break;
    case kApplyExistingReceipt: BuildSalesReceiptDropDown(customer); break;
    case kApplyNewSalesReceipt: BuildItemListDropDown(); break;
    default: break;
  }
}

}  // namespace kj::forms
