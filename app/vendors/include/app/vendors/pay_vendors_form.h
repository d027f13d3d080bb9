// PayVendors: the vendor payment window. The user picks a vendor and one of its open bills, and
// pays it through the gateway by ACH (a credit to the vendor's bank account, keyed or from the
// gateway's stored record of the vendor) or, in the card brand's build, by card. The window
// reports its failures as "PayVendors".
//
// The controls hold the window's whole state, named with their control-array indexes; what the
// vendor's record put into the vendor boxes is kept beside them, so that a later change of the
// vendor's record writes only what was loaded or changed. Each list builder and each read of
// the vendor or bill runs in an accounting session of its own (vendor_data.h). Every editable
// list runs the shared type-ahead on each key.
//
// One instance in the program's forms runtime (`runtime.Get<PayVendors>()`), loaded by its first
// touch; user-interface thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/accounting/payment_postings.h"
#include "app/engine/entries.h"
#include "app/engine/submit.h"
#include "app/ledger/charge_ledger.h"
#include "app/paymentform/payment_form.h"
#include "app/shell/gateway_profile.h"
#include "app/vendors/vendor_update.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"

// The controls it shares with every payment window are the form base's
// (app/paymentform/payment_form.h); those declared here are the vendor window's own.
class PayVendors : public kj::forms::PaymentForm {
 public:
  explicit PayVendors(platform::ui::Runtime& runtime);

  // The build's brand and gateway kind, read when the window is made; tests set other builds'
  // values before the first touch.
  struct Build {
    std::string brand;
    kj::GatewayKind gateway_kind = kj::GatewayKind::kOl;
  } build;

  // The charge ledger of the program that opened the window (OpenPayVendors); without one the
  // window sends nothing.
  kj::ledger::ChargeLedger* ledger = nullptr;

  template <typename T>
  using Array = platform::ui::ControlArray<T>;

  // --- Header band ---
  Array<platform::ui::TextBox> VaultID{this, "VaultID", {0}};
  Array<platform::ui::Label> Vault_Label{this, "Vault_Label", {0}};
  Array<platform::ui::Label> ReqMessage{this, "ReqMessage", {1}};
  platform::ui::CheckBox UpdateVendorRecord{this, "UpdateVendorRecord"};

  // --- Payment area ---
  Array<platform::ui::Label> VendorLabel{this, "VendorLabel", {0}};
  platform::ui::ComboBox VendorList{this, "VendorList"};
  Array<platform::ui::Label> Req{this, "Req", {0, 1}};
  Array<platform::ui::Label> BillLabel{this, "BillLabel", {2}};
  platform::ui::ComboBox OpenBills{this, "OpenBills"};
  Array<platform::ui::Label> InvReq{this, "InvReq", {1}};
  Array<platform::ui::Label> PMLabel{this, "PMLabel", {1}};
  Array<platform::ui::Label> Amount_Label{this, "Amount_Label", {1}};
  Array<platform::ui::Label> DollarSign{this, "DollarSign", {1}};
  Array<platform::ui::TextBox> Amount{this, "Amount", {1}};
  Array<platform::ui::Label> AmtReq{this, "AmtReq", {0}};
  Array<platform::ui::Label> Total_Due_Label{this, "Total_Due_Label", {0}};
  Array<platform::ui::TextBox> TotalDue{this, "TotalDue", {0}};
  Array<platform::ui::Label> OrderDescription_Label{this, "OrderDescription_Label", {0}};
  Array<platform::ui::TextBox> OrderDescription{this, "OrderDescription", {0}};
  Array<platform::ui::OptionButton> PaymentType{this, "PaymentType", {1}};
  platform::ui::Frame ApplyFrame{this, "ApplyFrame"};
  Array<platform::ui::OptionButton> ApplyMethod{this, "ApplyMethod", {0, 1}};
  platform::ui::CheckBox UseVault{this, "UseVault"};

  Array<platform::ui::Frame> ACHFrame{this, "ACHFrame", {1}};
  Array<platform::ui::Label> RoutingNumberLabel{this, "RoutingNumberLabel", {1}};
  Array<platform::ui::TextBox> RoutingNumber{this, "RoutingNumber", {1}};
  Array<platform::ui::Label> AccountNumberLabel{this, "AccountNumberLabel", {2}};
  Array<platform::ui::TextBox> AccountNumber{this, "AccountNumber", {2}};
  Array<platform::ui::Label> CheckNameLabel{this, "CheckNameLabel", {0}};
  Array<platform::ui::TextBox> CheckName{this, "CheckName", {0}};
  Array<platform::ui::Label> AcctHolderTypeLabel{this, "AcctHolderTypeLabel", {0}};
  Array<platform::ui::ComboBox> AcctHolderType{this, "AcctHolderType", {0}};
  Array<platform::ui::Label> AccountTypeLabel{this, "AccountTypeLabel", {1}};
  Array<platform::ui::ComboBox> AccountType{this, "AccountType", {1}};
  Array<platform::ui::Label> SecCodeLabel{this, "SecCodeLabel", {1}};
  Array<platform::ui::ComboBox> SecCode{this, "SecCode", {1}};
  Array<platform::ui::TextBox> SECDesc{this, "SECDesc", {0}};

  Array<platform::ui::Frame> CCFrame{this, "CCFrame", {0}};
  Array<platform::ui::Label> CCNumberLabel{this, "CCNumberLabel", {0}};
  Array<platform::ui::TextBox> CCNumber{this, "CCNumber", {0}};
  Array<platform::ui::Label> ExpDateLabel{this, "ExpDateLabel", {1}};
  Array<platform::ui::TextBox> ExpDate{this, "ExpDate", {1}};
  Array<platform::ui::Label> CVVLabel{this, "CVVLabel", {2}};
  Array<platform::ui::TextBox> CVV{this, "CVV", {2}};

  // --- Vendor address ---
  Array<platform::ui::Frame> BillingFrame{this, "BillingFrame", {0}};
  Array<platform::ui::Label> BillingLabel{this, "BillingLabel", {0, 1, 2, 3, 4, 5, 6, 7, 8}};
  Array<platform::ui::TextBox> Billing_FirstName{this, "Billing_FirstName", {0}};
  Array<platform::ui::TextBox> Billing_LastName{this, "Billing_LastName", {2}};
  Array<platform::ui::TextBox> Billing_Company{this, "Billing_Company", {3}};
  Array<platform::ui::TextBox> Billing_Address1{this, "Billing_Address1", {4}};
  Array<platform::ui::TextBox> Billing_Address2{this, "Billing_Address2", {5}};
  Array<platform::ui::TextBox> Billing_City{this, "Billing_City", {6}};
  Array<platform::ui::TextBox> Billing_State{this, "Billing_State", {7}};
  Array<platform::ui::TextBox> Billing_Zip{this, "Billing_Zip", {8}};
  Array<platform::ui::TextBox> Billing_Country{this, "Billing_Country", {9}};
  Array<platform::ui::Label> Billing_Phone_Label{this, "Billing_Phone_Label", {10}};
  Array<platform::ui::TextBox> Billing_Phone{this, "Billing_Phone", {10}};
  Array<platform::ui::Label> Billing_EMail_Label{this, "Billing_EMail_Label", {11}};
  Array<platform::ui::TextBox> Billing_EMail{this, "Billing_EMail", {11}};

  platform::ui::CheckBox AddToVault{this, "AddToVault"};

  // --- Lists ---
  void BuildVendorDropDown();
  void BuildBillDropDown(const std::string& vendor);
  void BuildPaymentTypeDropDown();
  void BuildSECCodeDropDown();

  // --- The chosen vendor and bill ---
  void PopulateVendorData(const std::string& vendor);
  void PopulateBillData(const std::string& bill);
  // Writes the vendor boxes that were loaded or changed to the vendor's record; throws on failure.
  void UpdateVendorInfo();

  // --- Entries ---
  // Every problem found, each message followed by CR LF; empty when the entries are valid.
  // Rewrites a valid Amount with two decimals. A failure inside is reported and gives "" with
  // ValidationFailed() set.
  std::string ValidateClick();
  void ClearForm() override;
  void HideShow();
  void ProcesMe(bool close_after);

  // The payment entries as the controls hold them; the amount in cents of the Amount text.
  kj::engine::PaymentEntries Entries();
  // The bill the chosen OpenBills entry stands for; nullopt when no listed entry is chosen.
  // Two entries may show one number: each is its own bill.
  std::optional<a_KJFunctions::KnownBill> ChosenBill() const;
  // The vendor boxes with what the vendor's record put into them.
  kj::vendors::VendorBoxes VendorBoxes();

 protected:
  void Form_Load() override;

 private:
  void VendorList_Click();
  void Cancelbutton_Click();
  void ProcessClick(bool close_after);
  void CCNumber_Change();
  // Fills a box from the vendor's record and notes what it was given.
  void Load(platform::ui::TextBox& box, const std::string& value);

  std::map<const platform::ui::TextBox*, std::string> loaded_;
  // The bills of the OpenBills entries; an entry's ItemData is its place here plus one.
  std::vector<a_KJFunctions::KnownBill> listed_bills_;
};

namespace kj::vendors {

// What the menu dispatcher does for "PayVendors" once the default bank account is known: the
// ledger and the company key into the window's hidden box (the first touch loads the window), the card frame in
// place of the ACH frame for the card brand, show it modeless, empty the vendor, untick the two
// stored-record boxes and clear the entries.
void OpenPayVendors(platform::ui::Runtime& runtime, const std::string& company,
                    kj::ledger::ChargeLedger& ledger);

}  // namespace kj::vendors
