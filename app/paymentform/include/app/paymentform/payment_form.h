// The payment windows' form base: the controls the windows share, under the names the windows
// give them, and the steps they take alike.
//
//   PaymentForm          every payment window (keyed, swipe, stored record, vendors): on the
//                        branded form (branded_form.h: logos, company key, trace, failure report,
//                        handled procedures), the payment-method list and the three buttons.
//   CustomerPaymentForm  the windows that serve a customer (keyed, swipe, stored record): the
//                        customer choice, the stored-record id, card verification and expiry,
//                        the billing and shipping frames with phone and e-mail; the party reads.
//   SalePaymentForm      the windows that charge a sale (keyed, swipe): how the payment is
//                        applied, the invoice, receipt and item lists, amount, total due,
//                        description, the stored-record box, the A/R and deposit lists; their
//                        list builders and the customer read that fills the window.
//   CardOrBankForm<B>    added on either customer level by the windows where a person keys a
//                        card or a bank account (keyed, stored record): the payment type, the
//                        card and bank frames with the SEC code, the billing write-back box.
//
// A window derives from the level that fits, declares its own controls, lays all of them out
// with its tables and then calls TakeLayoutOrder(), so its tables, not where a control is
// declared, give its design and Tab order. A new payment window starts here.
//
// User-interface thread only, as every form.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine/customer_read.h"
#include "app/shell/forms/branded_form.h"
#include "app/engine/customer_update.h"
#include "app/engine/entries.h"
#include "app/engine/lookup_lists.h"
#include "app/engine/postings.h"
#include "app/engine/validation.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/text_helpers.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"

namespace kj::forms {

class PaymentForm : public BrandedForm {
 public:
  platform::ui::ComboBox PaymentMethods{this, "PaymentMethods"};
  platform::ui::CommandButton Command1{this, "Command1"};
  platform::ui::CommandButton Command2{this, "Command2"};
  platform::ui::CommandButton Cancelbutton{this, "Cancelbutton"};

  // The window's entries cleared (each window has its own list).
  virtual void ClearForm() = 0;

  // True when the last entry check failed itself (reported): nothing may be sent then.
  bool ValidationFailed() const { return validation_failed_; }

 protected:
  using BrandedForm::BrandedForm;

  // Cancel: the window hides, its entries are cleared and the boxes `untick` unticked (so the
  // next opening starts without them), then it unloads.
  void CancelAndUnload(std::initializer_list<platform::ui::CheckBox*> untick);

  // The window's entry check (its ValidateClick): `check` gives the entries' problems, each
  // line ended by CR LF, "" when valid. A failure inside is reported as ValidateClick's and
  // gives "" with ValidationFailed() set.
  std::string CheckEntries(const std::function<std::string()>& check);
  // The Process buttons' gate over the last entry check: false when the check failed itself
  // (reported already) or found `problems`, which a box titled "<brand> KJ" lists.
  bool EntriesPass(const std::string& problems, const std::string& brand);

  // The payment-method list refilled: an empty entry, then the company's methods but those
  // named in `left_out` (compared exactly). A failure is reported as BuildPaymentTypeDropDown's.
  void FillPaymentMethods(std::span<const std::string_view> left_out);

 private:
  bool validation_failed_ = false;
};

class CustomerPaymentForm : public PaymentForm {
 public:
  platform::ui::Label CustomerLabel{this, "CustomerLabel"};
  platform::ui::ComboBox CustomerList{this, "CustomerList"};
  platform::ui::TextBox NewCustName{this, "NewCustName"};
  platform::ui::CheckBox CreateNewCustomer{this, "CreateNewCustomer"};
  platform::ui::CheckBox UpdateCustRecord{this, "UpdateCustRecord"};
  platform::ui::TextBox VaultID{this, "VaultID"};
  platform::ui::Label PMLabel{this, "PMLabel"};
  platform::ui::Label CVVLabel{this, "CVVLabel"};
  platform::ui::TextBox CVV{this, "CVV"};
  platform::ui::TextBox ExpDate{this, "ExpDate"};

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
  platform::ui::Label PhoneLabel{this, "PhoneLabel"};
  platform::ui::TextBox Billing_Phone{this, "Billing_Phone"};
  platform::ui::Label EMailLabel{this, "EMailLabel"};
  platform::ui::TextBox Billing_EMail{this, "Billing_EMail"};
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

  // The billing party (with phone and e-mail) and the shipping party as the boxes hold them.
  kj::engine::Party BillingParty() const;
  kj::engine::Party ShippingParty() const;
  // Both parties and the payment method: what the customer write-back compares.
  kj::engine::CustomerBoxes CustomerBoxesNow() const;

  // The new customer's name and the party boxes that reach the gateway, under the captions the
  // entry check names them by and their request elements, appended in the windows' order.
  void AppendPartyEntries(std::vector<kj::engine::CaptionedEntry>& out) const;

  // The customer choice as the boxes hold it; whether a new customer's name is taken already is
  // asked of the accounting application when one is typed.
  kj::engine::CustomerChoice ChosenCustomer() const;

  // The customer list refilled: an empty entry, then the customers' full names (`which`).
  // Failures reach the caller; BuildCustomerDropDown is the form that reports its own.
  void FillCustomerList(kj::engine::WhichCustomers which = kj::engine::WhichCustomers::kActive);

  // Shows the new customer's name box or the customer list, as CreateNewCustomer says; the
  // write-back boxes (UpdateCustRecord and `also`, when given) stand only beside an existing
  // customer and are unticked when hidden.
  void ShowCustomerChoice(platform::ui::CheckBox* also = nullptr);

 protected:
  using PaymentForm::PaymentForm;

  // Fills the billing boxes and the names and company of both parties from a customer read, and
  // the shipping boxes from its ship-to address; returns the first street line shown of each.
  // A box whose element did not come back keeps its text.
  void FillParties(const kj::engine::CustomerRead& read, kj::engine::ShownCustomer& shown);
};

class SalePaymentForm : public CustomerPaymentForm {
 public:
  // The window's fields shown or hidden for the apply method and the payment.
  virtual void HideShow() = 0;
  // An apply method or CreateNewCustomer changed: the entries cleared, the customer read again
  // unless new, the apply method's list refilled.
  void ApplyMethod_Click();
  // Apply methods (values of the ApplyMethod group).
  static constexpr int kApplySpecificInvoice = 0;
  static constexpr int kApplyOpenInvoices = 1;
  static constexpr int kApplyNewSalesReceipt = 2;
  static constexpr int kApplyExistingReceipt = 3;

  platform::ui::Frame ApplyFrame{this, "ApplyFrame"};
  platform::ui::ControlArray<platform::ui::OptionButton> ApplyMethod{this, "ApplyMethod",
                                                                     {0, 1, 2, 3}};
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
  platform::ui::Label AmountReq{this, "AmountReq"};
  platform::ui::Label Total_Due_Label{this, "Total_Due_Label"};
  platform::ui::TextBox TotalDue{this, "TotalDue"};
  platform::ui::Label DescriptionLabel{this, "DescriptionLabel"};
  platform::ui::TextBox OrderDescription{this, "OrderDescription"};
  platform::ui::CheckBox AddToVault{this, "AddToVault"};
  platform::ui::Label VaultIDLabel{this, "VaultIDLabel"};
  platform::ui::Label ARLabel{this, "ARLabel"};
  platform::ui::ComboBox ARList{this, "ARList"};
  platform::ui::Label Label5{this, "Label5"};
  platform::ui::ComboBox AccountList{this, "AccountList"};

  // --- List builders: each clears its list and reports its own failure ---
  // Every customer after an empty entry.
  void BuildCustomerDropDown();
  // The A/R accounts and the deposit accounts after an empty entry, with the company's stored
  // default chosen; a list with one account is hidden (nothing to choose).
  void BuildARDropDown();
  void BuildAccountDropDown();
  // The customer's open invoices, or its sales receipts, after an empty entry (nothing for no
  // customer); every item.
  void BuildInvoiceDropDown(const std::string& customer);
  void BuildSalesReceiptDropDown(const std::string& customer);
  void BuildItemListDropDown();
  // The list the chosen apply method needs, for the customer: invoices, sales receipts or items.
  void RefillListForApplyMethod(const std::string& customer);

  // --- Reads of the chosen record ---
  // Clears the entries, reads the customer and fills the window from it (FillParties, the
  // balance as amount and total due when the payment goes to invoices, and what the window adds
  // in ShowCustomerRead); what the boxes hold afterwards is what the write-back compares, also
  // after a failure.
  void PopulateCustomerData(const std::string& customer);
  // The chosen customer's invoice or receipt of that number: its open balance or total as the
  // amount and total due, and the order description.
  void PopulateInvoiceData(const std::string& ref_number);
  void PopulateSalesReceiptData(const std::string& ref_number);

  // The apply method chosen (-1 when none).
  int ChosenApplyMethod() const;
  // What the window showed of the customer right after it read it (empty after a clear).
  const kj::engine::ShownCustomer& Shown() const { return shown_; }

 protected:
  using CustomerPaymentForm::CustomerPaymentForm;

  // The window's own part of a customer read, after the parties and the amount.
  virtual void ShowCustomerRead(const kj::engine::CustomerRead& read) = 0;
  // The gateway kind whose stored-record field the customer read takes.
  virtual kj::GatewayKind ReadGatewayKind() const = 0;

  kj::engine::ShownCustomer shown_;
  // The order id of the sale the window is making: the same for every try of it.
  mutable kj::engine::SaleReference sale_reference_;
};

// The card and bank-account part, on the customer level `Base` (CustomerPaymentForm or
// SalePaymentForm). The window still lays these controls out with its own tables.
template <class Base>
class CardOrBankForm : public Base {
 public:
  // Payment types.
  static constexpr int kPayCard = 0;
  static constexpr int kPayAch = 1;

  platform::ui::Line HeaderLine{this, "HeaderLine"};
  platform::ui::CheckBox UpdateBillingInfo{this, "UpdateBillingInfo"};
  platform::ui::ControlArray<platform::ui::OptionButton> PaymentType{this, "PaymentType", {0, 1}};
  // Red "*" marks: Req(0) of the customer, Req(1) of the payment method.
  platform::ui::ControlArray<platform::ui::Label> Req{this, "Req", {0, 1}};

  platform::ui::Frame CCFrame{this, "CCFrame"};
  platform::ui::Label CCNumberLabel{this, "CCNumberLabel"};
  platform::ui::TextBox CCNumber{this, "CCNumber"};
  platform::ui::Label ExpDateLabel{this, "ExpDateLabel"};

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

  bool CardChosen() const { return PaymentType[kPayCard].Value(); }

  // The card frame for a card payment, else the bank frame.
  void ShowChosenFrame() {
    CCFrame.SetVisible(CardChosen());
    ACHFrame.SetVisible(!CardChosen());
  }

  // The gateway kind's SEC codes but `left_out`, after an empty entry where the code is
  // optional (then chosen), else with "TEL" chosen; the description follows the choice.
  void FillSecCodes(kj::GatewayKind gateway_kind, std::string_view left_out = {}) {
    SecCode.Clear();
    const kj::GatewayProfile& kind = kj::GatewayProfileOf(gateway_kind);
    if (kind.sec_code_optional) SecCode.AddItem("");
    for (std::string_view code : kind.sec_codes) {
      if (code != left_out) SecCode.AddItem(std::string(code));
    }
    SecCode.SetText(kind.sec_code_optional ? "" : "TEL");
    SECDesc.SetText(a_GlobalFunctions::SECCodeDescription(SecCode.Text()));
  }

 protected:
  using Base::Base;
};

}  // namespace kj::forms
