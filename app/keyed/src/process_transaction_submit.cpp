// The submit step of the keyed window after valid entries: the record-lock test, then one
// gateway transaction with its postings (keyed_submit.h), with this window as what it hides,
// shows and finishes.
#include <exception>

#include "app/keyed/keyed_submit.h"
#include "app/keyed/process_transaction_form.h"
#include "app/payments/exchange.h"
#include "app/payments/keyed_request.h"
#include "app/payments/program_environment.h"
#include "app/shell/logs.h"
#include "platform/ui/runtime.h"

namespace {

namespace ui = platform::ui;
using a_PaymentFunctions::ApplyMethod;

class FormWindow : public a_PaymentFunctions::KeyedWindow {
 public:
  FormWindow(ProcessTransaction& form, a_PaymentFunctions::UnknownOutcomes& unknowns)
      : f_(form), unknowns_(unknowns) {}
  bool Confirm(const std::string& text, const std::string& title) override {
    return f_.runtime().MsgBox(text, ui::vbYesNo + ui::vbQuestion, title) == ui::vbYes;
  }
  a_PaymentFunctions::UnknownOutcomes& Unknowns() override { return unknowns_; }
  void Hide() override { f_.Hide(); }
  void ShowMessage(const std::string& text, const std::string& title) override {
    f_.runtime().MsgBox(text, ui::vbOKOnly, title);
  }
  void SetVaultID(const std::string& id) override { f_.VaultID.SetText(id); }
  void Finish(bool close_after) override {
    if (close_after) {
      Step([&] { f_.Unload(); });
      return;
    }
    // Each reset step runs even when the one before failed (the accounting application may be
    // gone by now): the window must not stay loaded but hidden after a charge.
    Step([&] { f_.ClearForm(); });
    Step([&] { f_.AddToVault.SetValue(ui::vbUnchecked); });
    Step([&] { f_.UseVault.SetValue(ui::vbUnchecked); });
    Step([&] { f_.CCFrame.SetVisible(true); });
    Step([&] { f_.ACHFrame.SetVisible(false); });
    Step([&] { f_.BuildCustomerDropDown(); });
    Step([&] { f_.BuildPaymentTypeDropDown(); });
    Step([&] { f_.BuildARDropDown(); });
    Step([&] { f_.BuildAccountDropDown(); });
    Step([&] { f_.HideShow(); });
    Step([&] { f_.Show(); });
  }

 private:
  template <typename F>
  void Step(F&& f) {
    try {
      f();
    } catch (...) {
      kj::ReportHandledError("ProcessCCForm", "ProcessMe", company_, std::current_exception());
    }
  }

  ProcessTransaction& f_;
  a_PaymentFunctions::UnknownOutcomes& unknowns_;
  std::string company_ = f_.CompanyName.Text();
};

ApplyMethod ToApplyMethod(int chosen) {
  switch (chosen) {
    case ProcessTransaction::kApplySpecificInvoice: return ApplyMethod::kSpecificInvoice;
    case ProcessTransaction::kApplyNewSalesReceipt: return ApplyMethod::kNewSalesReceipt;
    case ProcessTransaction::kApplyExistingReceipt: return ApplyMethod::kExistingReceipt;
    default: return ApplyMethod::kOpenInvoices;
  }
}

}  // namespace

void ProcessTransaction::SubmitPayment(bool close_after) {
  const std::string company = CompanyName.Text();
  try {
    const std::string customer =
        CreateNewCustomer.Checked() ? NewCustName.Text() : CustomerList.Text();
    if (a_PaymentFunctions::IsCustomerRecordLocked(customer, company, false)) {
      runtime().MsgBox("The customer record appears to be locked.  The transaction cannot be run.",
                       ui::vbOKOnly);
      return;
    }

    a_PaymentFunctions::KeyedSubmission s;
    s.company = company;
    s.customer_name = customer;
    s.apply_method = ToApplyMethod(ChosenApplyMethod());
    s.invoice_ref = OpenInvoices.Text();
    s.payment_method = PaymentMethods.Text();
    s.ar_account = ARList.Text();
    s.deposit_account = AccountList.Text();
    s.item = ItemList.Text();
    s.create_new_customer = CreateNewCustomer.Checked();
    s.update_cust_record = UpdateCustRecord.Checked();
    s.update_billing_info = UpdateBillingInfo.Checked();

    a_PaymentFunctions::KeyedRequestEntries& e = s.entries;
    e.add_to_vault = AddToVault.Checked();
    e.use_vault = UseVault.Checked();
    e.vault_id = VaultID.Text();
    e.ach = ChosenPaymentType() == kPayAch;
    e.cc_number = CCNumber.Text();
    e.exp_date = ExpDate.Text();
    e.cvv = CVV.Text();
    if (e.ach && !(e.use_vault && !e.vault_id.empty())) {
      // The check name is sent with its "&" replaced, and the box shows what was sent.
      CheckName.SetText(a_PaymentFunctions::ReplaceAmpersands(CheckName.Text()));
    }
    e.check_name = CheckName.Text();
    e.routing_number = RoutingNumber.Text();
    e.account_number = AccountNumber.Text();
    e.account_holder_type = AcctHolderType.Text();
    e.account_type = AccountType.Text();
    e.sec_code = SecCode.Text();
    e.amount = Amount.Text();
    e.order_description = OrderDescription.Text();
    e.apply_existing_receipt = s.apply_method == ApplyMethod::kExistingReceipt;
    e.sales_receipt_ref = SalesReceipts.Text();
    e.apply_specific_invoice = s.apply_method == ApplyMethod::kSpecificInvoice;
    e.invoice_ref = OpenInvoices.Text();
    e.billing_first_name = Billing_FirstName.Text();
    e.billing_last_name = Billing_LastName.Text();
    e.billing_company = Billing_Company.Text();
    e.billing_address1 = Billing_Address1.Text();
    e.billing_address2 = Billing_Address2.Text();
    e.billing_city = Billing_City.Text();
    e.billing_state = Billing_State.Text();
    e.billing_zip = Billing_Zip.Text();
    e.billing_country = Billing_Country.Text();
    e.billing_phone = Billing_Phone.Text();
    e.billing_email = Billing_EMail.Text();
    e.shipping_first_name = Shipping_FirstName.Text();
    e.shipping_last_name = Shipping_LastName.Text();
    e.shipping_company = Shipping_Company.Text();
    e.shipping_address1 = Shipping_Address1.Text();
    e.shipping_address2 = Shipping_Address2.Text();
    e.shipping_city = Shipping_City.Text();
    e.shipping_state = Shipping_State.Text();
    e.shipping_zip = Shipping_Zip.Text();
    e.shipping_country = Shipping_Country.Text();

    a_PaymentFunctions::ProgramGatewayEnvironment env;
    FormWindow window(*this, unknown_outcomes_);
    a_PaymentFunctions::ProcessMe(env, s, window, close_after);
  } catch (...) {
    // "Process and Close" reports like "Process and New": the program goes on.
    kj::ReportHandledError("ProcessCCForm", close_after ? "Command1_Click" : "Command2_Click",
                           company, std::current_exception());
  }
}
