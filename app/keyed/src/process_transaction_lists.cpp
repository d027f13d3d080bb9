// The keyed window's list builders: each clears its list, asks the shared look-up
// (app/engine/lookup_lists.h) and lists an empty entry first. Only BuildCustomerDropDown lets a
// failure reach its caller.
#include <string_view>

#include "app/engine/lookup_lists.h"
#include "app/keyed/process_transaction_form.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/shell/text_helpers.h"
#include "platform/sdk/schema.h"

namespace sdk = platform::sdk;
namespace engine = kj::engine;

namespace {

void Fill(platform::ui::ComboBox& list, const engine::LookupList& found) {
  for (const auto& entry : found.entries) list.AddItem(entry);
}

constexpr int kArTypes[] = {sdk::values::kAccountsReceivable};
constexpr int kDepositTypes[] = {sdk::values::kBank, sdk::values::kOtherCurrentAsset,
                                 sdk::values::kOtherAsset};

}  // namespace

void ProcessTransaction::BuildCustomerDropDown() {
  Trace("Before BuildCustomerDropDown");
  CustomerList.Clear();
  const auto found = engine::CustomerFullNames();
  CustomerList.AddItem("");
  Fill(CustomerList, found);
  Trace("After BuildCustomerDropDown");
}

void ProcessTransaction::BuildPaymentTypeDropDown() {
  try {
    PaymentMethods.Clear();
    static constexpr std::string_view kLeftOut[] = {"Cash"};  // case counts
    const auto found = engine::PaymentMethodNames(kLeftOut);
    PaymentMethods.AddItem("");
    Fill(PaymentMethods, found);
  } catch (...) {
    ReportFailure("BuildPaymentTypeDropDown");
  }
}

void ProcessTransaction::BuildARDropDown() {
  try {
    ARList.Clear();
    const auto found = engine::AccountFullNames(kArTypes);
    ARList.AddItem("");
    Fill(ARList, found);
    if (!found.found) {
      ARLabel.SetVisible(false);
      ARList.SetVisible(false);
    }
    ARList.SetText(a_GlobalFunctions::ReadCompanySetting(CompanyName.Text(), "DefaultARAccount"));
    // One account leaves nothing to choose; HideShow shows the list again by apply method.
    if (ARList.ListCount() == 2) {
      ARList.SetVisible(false);
      ARLabel.SetVisible(false);
    }
  } catch (...) {
    ReportFailure("BuildARDropDown");
  }
}

void ProcessTransaction::BuildAccountDropDown() {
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

void ProcessTransaction::BuildSECCodeDropDown() {
  try {
    SecCode.Clear();
    const kj::GatewayProfile& kind = kj::GatewayProfileOf(build.gateway_kind);
    if (kind.sec_code_optional) SecCode.AddItem("");
    for (std::string_view code : kind.sec_codes) SecCode.AddItem(std::string(code));
    SecCode.SetText(kind.sec_code_optional ? "" : "TEL");
    SECDesc.SetText(a_GlobalFunctions::SECCodeDescription(SecCode.Text()));
  } catch (...) {
    ReportFailure("BuildSECCodeDropDown");
  }
}

void ProcessTransaction::BuildInvoiceDropDown(const std::string& customer) {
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

void ProcessTransaction::BuildSalesReceiptDropDown(const std::string& customer) {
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

void ProcessTransaction::BuildItemListDropDown() {
  try {
    ItemList.Clear();
    const auto found = engine::ItemFullNames();
    ItemList.AddItem("");
    Fill(ItemList, found);
  } catch (...) {
    ReportFailure("BuildItemListDropDown");
  }
}
