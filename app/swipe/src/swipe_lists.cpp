// The swipe window's list builders and its part of the customer read: each clears its list and
// asks the shared look-up (app/engine/lookup_lists.h); each reports its own failure and leaves
// its list as far as it got. The builders it shares with the keyed window are the form base's.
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
  Handled("BuildCustomerDropDown", [&] {
    Trace("Before BuildCustomerDropDown");
    CustomerList.Clear();
    CustomerList.AddItem("");
    Fill(CustomerList, engine::CustomerFullNames());
    Trace("After BuildCustomerDropDown");
  });
}

void SwipeForm::BuildPaymentTypeDropDown() {
  Handled("BuildPaymentTypeDropDown", [&] {
    PaymentMethods.Clear();
    PaymentMethods.AddItem("");
    Fill(PaymentMethods, engine::PaymentMethodNames(kNotSwiped));
  });
}

void SwipeForm::BuildARDropDown() {
  Handled("BuildARDropDown", [&] {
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
  });
}

void SwipeForm::BuildAccountDropDown() {
  Handled("BuildAccountDropDown", [&] {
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
  });
}

void SwipeForm::ShowCustomerRead(const engine::CustomerRead& c) {
  if (c.ship_address && c.payment_method) {
    PaymentMethods.SetText(*c.payment_method);
    PaymentType[0].SetValue(true);
  }
  VaultID.SetText(c.stored.id);
  if (c.phone) Billing_Phone.SetText(*c.phone);
  if (c.email) Billing_EMail.SetText(*c.email);
}
