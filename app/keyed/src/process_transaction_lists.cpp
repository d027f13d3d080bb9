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
  Handled("BuildPaymentTypeDropDown", [&] {
    PaymentMethods.Clear();
    static constexpr std::string_view kLeftOut[] = {"Cash"};  // case counts
    const auto found = engine::PaymentMethodNames(kLeftOut);
    PaymentMethods.AddItem("");
    Fill(PaymentMethods, found);
  });
}

void ProcessTransaction::BuildARDropDown() {
  Handled("BuildARDropDown", [&] {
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
  });
}

void ProcessTransaction::BuildSECCodeDropDown() {
  Handled("BuildSECCodeDropDown", [&] {
    FillSecCodes(build.gateway_kind);
  });
}
