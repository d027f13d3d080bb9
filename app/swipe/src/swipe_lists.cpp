// The swipe window's list builders and reads: each clears its list and asks the shared look-up
// (app/engine/lookup_lists.h); each reports its own failure and leaves its list as far as it got.
#include <optional>
#include <string>
#include <string_view>

#include "app/engine/customer_read.h"
#include "app/engine/list_session.h"
#include "app/engine/lookup_lists.h"
#include "app/payments/regional.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/swipe/swipe_form.h"
#include "platform/sdk/schema.h"

namespace sdk = platform::sdk;
namespace ui = platform::ui;
namespace engine = kj::engine;

namespace {

struct AddressBoxes {
  ui::TextBox &line1, &line2, &city, &state, &zip, &country;
};

void SetIfRead(ui::TextBox& box, const std::optional<std::string>& value) {
  if (value) box.SetText(*value);
}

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

void Fill(ui::ComboBox& list, const engine::LookupList& found) {
  for (const auto& entry : found.entries) list.AddItem(entry);
}

constexpr int kArTypes[] = {sdk::values::kAccountsReceivable};
constexpr int kDepositTypes[] = {sdk::values::kBank, sdk::values::kOtherCurrentAsset,
                                 sdk::values::kOtherAsset};
// A swipe is a card: cash and the check kinds are not offered (case counts).
constexpr std::string_view kNotSwiped[] = {"E-Check", "EFT", "Check", "ACH", "Cash"};

}  // namespace

void SwipeForm::BuildCustomerDropDown() {
  try {
    Trace("Before BuildCustomerDropDown");
    CustomerList.Clear();
    CustomerList.AddItem("");
    Fill(CustomerList, engine::CustomerFullNames());
    Trace("After BuildCustomerDropDown");
  } catch (...) {
    ReportFailure("BuildCustomerDropDown");
  }
}

void SwipeForm::BuildPaymentTypeDropDown() {
  try {
    PaymentMethods.Clear();
    PaymentMethods.AddItem("");
    Fill(PaymentMethods, engine::PaymentMethodNames(kNotSwiped));
  } catch (...) {
    ReportFailure("BuildPaymentTypeDropDown");
  }
}

void SwipeForm::BuildARDropDown() {
  try {
    ARList.Clear();
    const auto found = engine::AccountFullNames(kArTypes);
    ARList.AddItem("");
    Fill(ARList, found);
    if (found.entries.empty()) {
      ARLabel.SetVisible(false);
      ARList.SetVisible(false);
    }
    ARList.SetText(a_GlobalFunctions::ReadCompanySetting(CompanyName.Text(), "DefaultARAccount"));
    if (ARList.ListCount() == 2) {
      ARList.SetVisible(false);
      ARLabel.SetVisible(false);
    }
  } catch (...) {
    ReportFailure("BuildARDropDown");
  }
}

void SwipeForm::BuildAccountDropDown() {
  try {
    AccountList.Clear();
    const auto found = engine::AccountFullNames(kDepositTypes);
    AccountList.AddItem("");
    Fill(AccountList, found);
    if (AccountList.ListCount() == 2) {
      AccountList.SetVisible(false);
      Label5.SetVisible(false);
    }
    AccountList.SetText(
        a_GlobalFunctions::ReadCompanySetting(CompanyName.Text(), "DefaultAssetAccount"));
  } catch (...) {
    ReportFailure("BuildAccountDropDown");
  }
}

void SwipeForm::BuildInvoiceDropDown(const std::string& customer) {
  try {
    Trace("Before BuildInvoiceDropDown");
    OpenInvoices.Clear();
    if (!customer.empty()) {
      const auto found = engine::OpenInvoiceRefNumbers(customer);
      OpenInvoices.AddItem("");
      Fill(OpenInvoices, found);
    }
    Trace("After BuildInvoiceDropDown");
  } catch (...) {
    ReportFailure("BuildInvoiceDropDown");
  }
}

void SwipeForm::BuildSalesReceiptDropDown(const std::string& customer) {
  try {
    SalesReceipts.Clear();
    if (customer.empty()) return;
    const auto found = engine::SalesReceiptRefNumbers(customer);
    SalesReceipts.AddItem("");
    Fill(SalesReceipts, found);
  } catch (...) {
    ReportFailure("BuildSalesReceiptDropDown");
  }
}

void SwipeForm::BuildItemListDropDown() {
  try {
    ItemList.Clear();
    ItemList.AddItem("");
    Fill(ItemList, engine::ItemFullNames());
  } catch (...) {
    ReportFailure("BuildItemListDropDown");
  }
}

void SwipeForm::PopulateInvoiceData(const std::string& ref_number) {
  if (ref_number.empty()) return;
  try {
    if (auto cents = engine::InvoiceBalance(ref_number)) {
      Amount.SetText(kj::regional::PlainNumber(*cents));
      TotalDue.SetText(kj::regional::Currency(*cents));
    }
    OrderDescription.SetText("Payment for Invoice #" + ref_number);
  } catch (...) {
    ReportFailure("PopulateInvoiceData");
  }
}

void SwipeForm::PopulateSalesReceiptData(const std::string& ref_number) {
  if (ref_number.empty()) return;
  try {
    if (auto cents = engine::SalesReceiptTotal(ref_number)) {
      Amount.SetText(kj::regional::PlainNumber(*cents));
      TotalDue.SetText(kj::regional::Currency(*cents));
    }
    OrderDescription.SetText("Payment for SalesRecipt #" + ref_number);
  } catch (...) {
    ReportFailure("PopulateSalesReceiptData");
  }
}

void SwipeForm::PopulateCustomerData(const std::string& customer) {
  engine::ListSession s;
  try {
    ClearForm();
    s.Open();
    auto set = s.NewMessageSet();
    engine::AppendCustomerQuery(set, customer);
    const auto read = engine::ReadCustomerReply(s.Run(set), build.gateway_kind);
    if (read) {
      const engine::CustomerRead& c = *read;
      const int method = ChosenApplyMethod();
      if (c.balance_cents && (method == kApplySpecificInvoice || method == kApplyOpenInvoices)) {
        Amount.SetText(kj::regional::PlainNumber(*c.balance_cents));
        TotalDue.SetText(kj::regional::Currency(*c.balance_cents));
      }
      if (c.bill_address) {
        FillAddress(*c.bill_address, {Billing_Address1, Billing_Address2, Billing_City,
                                      Billing_State, Billing_Zip, Billing_Country});
        SetIfRead(Billing_Company, c.company_name);
        SetIfRead(Shipping_Company, c.company_name);
        SetIfRead(Billing_FirstName, c.first_name);
        SetIfRead(Shipping_FirstName, c.first_name);
        SetIfRead(Billing_LastName, c.last_name);
        SetIfRead(Shipping_LastName, c.last_name);
        shown_.bill_street_line = engine::FirstStreetLine(*c.bill_address);
      }
      if (c.ship_address) {
        FillAddress(*c.ship_address, {Shipping_Address1, Shipping_Address2, Shipping_City,
                                      Shipping_State, Shipping_Zip, Shipping_Country});
        if (c.payment_method) {
          PaymentMethods.SetText(*c.payment_method);
          PaymentType[0].SetValue(true);
        }
        shown_.ship_street_line = engine::FirstStreetLine(*c.ship_address);
      }
      VaultID.SetText(c.stored.id);
      SetIfRead(Billing_Phone, c.phone);
      SetIfRead(Billing_EMail, c.email);
    }
    s.End();
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("PopulateCustomerData");
  }
  // What the boxes hold now is what the write-back compares against, also after a failure.
  shown_.boxes = CustomerBoxesNow();
}
