// UpdateVaultOnly: the stored-record window. The user picks a customer of the open company (or
// names a new one), keys a card or bank account, and adds or updates the customer's stored
// payment record at the gateway without charging anything: a Velt record under gateway kind
// QVZ, a customer-vault record otherwise, and under the brand Cindral an authorisation of 0
// whose transaction id is the customer's token. After the gateway's acceptance the window adds
// the new customer or changes the chosen one as its check boxes ask, and writes the id with the
// last four digits into the customer's stored-record field and the preferred payment method.
// Failures are reported as "UpdateVaultOnly".
//
// What the gateway is sent and how its answer is listed are vault_request.h; the window holds
// its controls, the customer it read (so a change request carries only what the window read or
// the user changed, and address lines it did not show are kept), and its seams to the gateway.
//
// One instance in the program's forms runtime (`runtime.Get<UpdateVaultOnly>()`), loaded by its
// first touch; user-interface thread only.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/entries.h"
#include "app/payments/environment.h"
#include "app/paymentform/payment_form.h"
#include "app/shell/gateway_profile.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"

// The controls it shares with the other customer windows are the form base's
// (app/paymentform/payment_form.h); those declared here are the stored-record window's own.
class UpdateVaultOnly : public kj::forms::CardOrBankForm<kj::forms::CustomerPaymentForm> {
 public:
  explicit UpdateVaultOnly(platform::ui::Runtime& runtime);

  // The build's brand and gateway kind, read when the window is made, and the gateway it talks
  // to (null: the program's own over HTTPS). Tests set other values before the first touch.
  struct Build {
    std::string brand;
    kj::GatewayKind gateway_kind = kj::GatewayKind::kOl;
    a_PaymentFunctions::GatewayEnvironment* gateway = nullptr;
  } build;

  platform::ui::Label Vault_Label{this, "Vault_Label"};
  platform::ui::TextBox XMLTEST{this, "XMLTEST"};
  platform::ui::Label ReqMessage{this, "ReqMessage"};

  platform::ui::Label Label1{this, "Label1"};

  // --- Lists ---
  void BuildCustomerDropDown();
  void BuildPaymentTypeDropDown();
  void BuildSECCodeDropDown();

  void ClearForm() override;
  void HideShow();

  // --- The chosen customer (update_vault_only_data.cpp) ---
  void PopulateCustomerData(const std::string& customer);
  void UpdateCustInfo();
  void UpdateBilling();

  // --- Entries and request (update_vault_only_submit.cpp) ---
  // Every problem found; empty when the entries may be sent. A failure inside is reported and
  // gives "" with ValidationFailed() set.
  std::string ValidateClick();
  // The request fragments; "" after a failure, which is reported.
  std::string BuildXML();
  std::string BuildCDXML();
  // The submit after valid entries: `close` from "Update ... and Close".
  void ProcessVaultUpdate(bool close);

  // The entries as the controls hold them.
  kj::engine::PaymentEntries Entries();
  int ChosenPaymentType() const;

 protected:
  void Form_Load() override;

 private:
  void CustomerList_Click();
  void PaymentMethods_Click();
  void CreateNewCustomer_Click();
  void CCNumber_Change();
  void ExpDate_Change();
  void SecCode_Change();
  void Cancelbutton_Click();
  void UpdateClick(bool close);

  // What the last PopulateCustomerData read, for the change requests: the text each box got
  // from the customer, and the street lines of each address with the line each box shows.
  struct ReadAddress {
    std::array<std::optional<std::string>, 4> lines;
    int first_shown = -1;  // the line in the first box (the next in the second); -1: none
  };
  struct ReadCustomer {
    std::string name;  // "" when no customer was read
    std::map<const platform::ui::TextBox*, std::string> boxes;
    std::optional<ReadAddress> bill, ship;
  };
  ReadCustomer read_;
  // The id the read left in VaultID while "Create New" is ticked (it is put back when the tick
  // goes and the same customer is still chosen).
  std::string vault_id_before_new_;
};

namespace kj::vault {

// What the menu dispatcher does for "UpdateVault": the company key into the hidden box (the
// first touch loads the window), show it modeless, empty the customer and payment-method texts,
// clear the entries. Opening it again while it is open works on the same window; its lists stay.
void OpenUpdateVaultOnly(platform::ui::Runtime& runtime, const std::string& company);

}  // namespace kj::vault
