// The swipe window's list builders and reads: each clears its list and asks the shared look-up
// (app/engine/lookup_lists.h); each reports its own failure and leaves its list as far as it got.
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

// For now only the chosen customer's stored-record id, which decides the AddToVault default; the
// read of addresses, contact and payment method into the window is not built yet.
void SwipeForm::PopulateCustomerData(const std::string& customer) {
  engine::ListSession s;
  try {
    VaultID.SetText("");
    if (customer.empty()) return;
    s.Open();
    auto set = s.NewMessageSet();
    engine::AppendCustomerQuery(set, customer);
    const auto read = engine::ReadCustomerReply(s.Run(set), build.gateway_kind);
    if (read) VaultID.SetText(read->stored.id);
    s.End();
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("PopulateCustomerData");
  }
}
