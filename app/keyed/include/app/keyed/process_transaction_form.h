// ProcessTransaction: the keyed payment window. The user picks a customer of the open company,
// keys a card or e-check (or uses the customer's stored record), and chooses one of four ways of
// applying the payment. The window reports its failures as "ProcessCCForm".
//
// The controls hold the window's whole state; nothing read from the accounting application
// outlives them. Each list builder and each read of a customer, invoice or receipt runs in an
// accounting session of its own. Every editable list runs the shared type-ahead
// (app/shell/type_ahead.h) on each key.
//
// The submit step (gateway request, reply, postings) is not part of this file: the two process
// buttons validate and then call SubmitPayment, process_transaction_submit.cpp.
//
// One instance in the program's forms runtime (`runtime.Get<ProcessTransaction>()`), loaded by
// its first touch; user-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "app/engine/customer_update.h"
#include "app/engine/entries.h"
#include "app/keyed/keyed_submit.h"
#include "app/shell/gateway_profile.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"

class ProcessTransaction : public platform::ui::Form {
 public:
  explicit ProcessTransaction(platform::ui::Runtime& runtime);

  // The build's brand and gateway kind, read when the window is made; tests set other builds'
  // values before the first touch.
  struct Build {
    std::string brand;
    kj::GatewayKind gateway_kind = kj::GatewayKind::kOl;
  } build;

  // Apply methods (values of the ApplyMethod group).
  static constexpr int kApplySpecificInvoice = 0;
  static constexpr int kApplyOpenInvoices = 1;
  static constexpr int kApplyNewSalesReceipt = 2;
  static constexpr int kApplyExistingReceipt = 3;
  // Payment types.
  static constexpr int kPayCard = 0;
  static constexpr int kPayAch = 1;

  // --- Header band ---
  platform::ui::Line HeaderLine{this, "HeaderLine"};
  platform::ui::Image KestrunOrvalisLogo{this, "KestrunOrvalisLogo"};
  platform::ui::Image VantorLogo{this, "VantorLogo"};
  platform::ui::Image TelmLogo{this, "TelmLogo"};
  platform::ui::Image CindralLogo{this, "CindralLogo"};
  platform::ui::Image OstrelLogo{this, "OstrelLogo"};
  platform::ui::ControlArray<platform::ui::Image> OtherLogo{this, "OtherLogo", {0, 1}};
  platform::ui::Label RequiredNote{this, "RequiredNote"};
  platform::ui::TextBox CompanyName{this, "CompanyName"};
  platform::ui::Label VaultIDLabel{this, "VaultIDLabel"};
  platform::ui::TextBox VaultID{this, "VaultID"};
  platform::ui::CheckBox CreateNewCustomer{this, "CreateNewCustomer"};
  platform::ui::CheckBox UpdateCustRecord{this, "UpdateCustRecord"};
  platform::ui::CheckBox UpdateBillingInfo{this, "UpdateBillingInfo"};
  platform::ui::Frame ApplyFrame{this, "ApplyFrame"};
  platform::ui::ControlArray<platform::ui::OptionButton> ApplyMethod{this, "ApplyMethod",
                                                                     {0, 1, 2, 3}};

  // --- Sale area ---
  platform::ui::Label CustomerLabel{this, "CustomerLabel"};
  platform::ui::ComboBox CustomerList{this, "CustomerList"};
  platform::ui::TextBox NewCustName{this, "NewCustName"};
  platform::ui::Label InvoicesLabel{this, "InvoicesLabel"};
  platform::ui::ComboBox OpenInvoices{this, "OpenInvoices"};
  platform::ui::Label SRLabel{this, "SRLabel"};
  platform::ui::ComboBox SalesReceipts{this, "SalesReceipts"};
  platform::ui::Label ItemLabel{this, "ItemLabel"};
  platform::ui::ComboBox ItemList{this, "ItemList"};
  platform::ui::Label InvReq{this, "InvReq"};
  platform::ui::Label AmountLabel{this, "AmountLabel"};
  platform::ui::Label DollarLabel{this, "DollarLabel"};
  platform::ui::TextBox Amount{this, "Amount"};
  platform::ui::Label Total_Due_Label{this, "Total_Due_Label"};
  platform::ui::TextBox TotalDue{this, "TotalDue"};
  platform::ui::Label DescriptionLabel{this, "DescriptionLabel"};
  platform::ui::TextBox OrderDescription{this, "OrderDescription"};
  platform::ui::CheckBox UseVault{this, "UseVault"};
  platform::ui::ControlArray<platform::ui::OptionButton> PaymentType{this, "PaymentType", {0, 1}};
  platform::ui::Label PMLabel{this, "PMLabel"};
  platform::ui::ComboBox PaymentMethods{this, "PaymentMethods"};
  // Red "*" marks: Req(0) of the customer, Req(1) of the payment method, AmountReq of Amount.
  platform::ui::ControlArray<platform::ui::Label> Req{this, "Req", {0, 1}};
  platform::ui::Label AmountReq{this, "AmountReq"};

  platform::ui::Frame CCFrame{this, "CCFrame"};
  platform::ui::Label CCNumberLabel{this, "CCNumberLabel"};
  platform::ui::TextBox CCNumber{this, "CCNumber"};
  platform::ui::Label ExpDateLabel{this, "ExpDateLabel"};
  platform::ui::TextBox ExpDate{this, "ExpDate"};
  platform::ui::Label CVVLabel{this, "CVVLabel"};
  platform::ui::TextBox CVV{this, "CVV"};

  platform::ui::Frame ACHFrame{this, "ACHFrame"};
  platform::ui::Label RoutingNumberLabel{this, "RoutingNumberLabel"};
  platform::ui::TextBox RoutingNumber{this, "RoutingNumber"};
  platform::ui::Label AccountNumberLabel{this, "AccountNumberLabel"};
  platform::ui::TextBox AccountNumber{this, "AccountNumber"};
  platform::ui::Label CheckNameLabel{this, "CheckNameLabel"};
  platform::ui::TextBox CheckName{this, "CheckName"};
  platform::ui::Label AcctHolderTypeLabel{this, "AcctHolderTypeLabel"};
  platform::ui::ComboBox AcctHolderType{this, "AcctHolderType"};
  platform::ui::Label AccountTypeLabel{this, "AccountTypeLabel"};
  platform::ui::ComboBox AccountType{this, "AccountType"};
  platform::ui::Label SecCodeLabel{this, "SecCodeLabel"};
  platform::ui::ComboBox SecCode{this, "SecCode"};
  platform::ui::TextBox SECDesc{this, "SECDesc"};

  platform::ui::CheckBox AddToVault{this, "AddToVault"};
  platform::ui::CommandButton Command1{this, "Command1"};
  platform::ui::CommandButton Command2{this, "Command2"};
  platform::ui::CommandButton Cancelbutton{this, "Cancelbutton"};

  // --- Right column ---
  platform::ui::Frame BillingFrame{this, "BillingFrame"};
  platform::ui::ControlArray<platform::ui::Label> BillingLabel{
      this, "BillingLabel", {0, 1, 2, 3, 4, 5, 6, 7, 8}};
  platform::ui::TextBox Billing_FirstName{this, "Billing_FirstName"};
  platform::ui::TextBox Billing_LastName{this, "Billing_LastName"};
  platform::ui::TextBox Billing_Company{this, "Billing_Company"};
  platform::ui::TextBox Billing_Address1{this, "Billing_Address1"};
  platform::ui::TextBox Billing_Address2{this, "Billing_Address2"};
  platform::ui::TextBox Billing_City{this, "Billing_City"};
  platform::ui::TextBox Billing_State{this, "Billing_State"};
  platform::ui::TextBox Billing_Zip{this, "Billing_Zip"};
  platform::ui::TextBox Billing_Country{this, "Billing_Country"};
  platform::ui::Frame ShippingFrame{this, "ShippingFrame"};
  platform::ui::ControlArray<platform::ui::Label> ShippingLabel{
      this, "ShippingLabel", {0, 1, 2, 3, 4, 5, 6, 7, 8}};
  platform::ui::TextBox Shipping_FirstName{this, "Shipping_FirstName"};
  platform::ui::TextBox Shipping_LastName{this, "Shipping_LastName"};
  platform::ui::TextBox Shipping_Company{this, "Shipping_Company"};
  platform::ui::TextBox Shipping_Address1{this, "Shipping_Address1"};
  platform::ui::TextBox Shipping_Address2{this, "Shipping_Address2"};
  platform::ui::TextBox Shipping_City{this, "Shipping_City"};
  platform::ui::TextBox Shipping_State{this, "Shipping_State"};
  platform::ui::TextBox Shipping_Zip{this, "Shipping_Zip"};
  platform::ui::TextBox Shipping_Country{this, "Shipping_Country"};
  platform::ui::Label PhoneLabel{this, "PhoneLabel"};
  platform::ui::TextBox Billing_Phone{this, "Billing_Phone"};
  platform::ui::Label EMailLabel{this, "EMailLabel"};
  platform::ui::TextBox Billing_EMail{this, "Billing_EMail"};
  platform::ui::Label ARLabel{this, "ARLabel"};
  platform::ui::ComboBox ARList{this, "ARList"};
  platform::ui::Label Label5{this, "Label5"};
  platform::ui::ComboBox AccountList{this, "AccountList"};

  // --- List builders ---
  void BuildCustomerDropDown();  // no handler of its own: failures reach the caller
  void BuildPaymentTypeDropDown();
  void BuildARDropDown();
  void BuildAccountDropDown();
  void BuildSECCodeDropDown();
  void BuildInvoiceDropDown(const std::string& customer);
  void BuildSalesReceiptDropDown(const std::string& customer);
  void BuildItemListDropDown();

  // --- Reads of the chosen record ---
  void PopulateCustomerData(const std::string& customer);
  void PopulateInvoiceData(const std::string& ref_number);
  void PopulateSalesReceiptData(const std::string& ref_number);

  // --- Entries ---
  // Every problem found, each message followed by CR LF; empty when the entries are valid.
  // Rewrites a valid Amount in the regional form with two decimals.
  std::string ValidateClick();
  // True when the last ValidateClick failed itself (reported): nothing may be sent then.
  bool ValidationFailed() const { return validation_failed_; }
  void ClearForm();
  void HideShow();

  // The payment entries as the controls hold them; the amount in cents of the Amount text
  // (0 when it is not an amount).
  kj::engine::PaymentEntries Entries();
  // The customer boxes the write-back compares, as the controls hold them.
  kj::engine::CustomerBoxes CustomerBoxesNow();
  // What the window showed when it last read its customer (empty after a clear).
  const kj::engine::ShownCustomer& Shown() const { return shown_; }

  // The apply method and payment type chosen (-1 when none).
  int ChosenApplyMethod() const;
  // The chosen apply method as the engine names it (open invoices when none is chosen).
  kj::engine::ApplyMethod ChosenApply() const;
  int ChosenPaymentType() const;

 protected:
  void Form_Load() override;

 private:
  void CustomerList_Click();
  void PaymentMethods_Click();
  void ApplyMethod_Click();  // also CreateNewCustomer's click
  void SecCode_Click();
  void CCNumber_Change();
  void ExpDate_Change();
  void Cancelbutton_Click();
  void ProcessClick(bool close_after);
  // The submit step after valid entries (process_transaction_submit.cpp).
  void SubmitPayment(bool close_after);
  void RefillListForApplyMethod(const std::string& customer);
  // The entries that reach the gateway: control, caption in messages, request element.
  struct GatewayEntry {
    GatewayEntry(platform::ui::TextBox* b, const char* c, const char* e)
        : box(b), caption(c), element(e) {}
    GatewayEntry(platform::ui::ComboBox* l, const char* c, const char* e)
        : list(l), caption(c), element(e) {}
    std::string Text() const { return box ? box->Text() : list->Text(); }
    platform::ui::TextBox* box = nullptr;
    platform::ui::ComboBox* list = nullptr;
    const char* caption;
    const char* element;
  };
  std::vector<GatewayEntry> GatewayEntries();
  void Trace(const std::string& text);
  void ReportFailure(const char* procedure);

  bool validation_failed_ = false;
  kj::engine::ShownCustomer shown_;
};

namespace kj::keyed {

// What the menu dispatcher does for "ProcessPayment": the company key into the window's hidden
// box (the first touch loads the window), show it modeless, empty the customer, payment-method
// and A/R texts, untick the two stored-record boxes and clear the entries, which rebuilds the
// SEC-code, A/R and deposit lists with the company's defaults. Opening it again while it is
// open runs the same steps on the same window.
void OpenProcessTransaction(platform::ui::Runtime& runtime, const std::string& company);

}  // namespace kj::keyed
