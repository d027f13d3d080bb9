// The submit step of the keyed window after valid entries: the record-lock test, then one
// gateway transaction with its postings (keyed_submit.h), with this window as what it hides,
// shows and finishes.
#include <exception>

#include "app/engine/sale_request.h"
#include "app/keyed/keyed_submit.h"
#include "app/keyed/process_transaction_form.h"
#include "app/payments/exchange.h"
#include "app/payments/program_environment.h"
#include "app/payments/regional.h"
#include "app/sidedb/side_database.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "platform/ui/runtime.h"

namespace {

namespace ui = platform::ui;
namespace engine = kj::engine;

class FormWindow : public a_PaymentFunctions::KeyedWindow {
 public:
  explicit FormWindow(ProcessTransaction& form) : f_(form) {}
  bool Confirm(const std::string& text, const std::string& title) override {
    return f_.runtime().MsgBox(text, ui::vbYesNo + ui::vbQuestion + ui::vbDefaultButton2, title) ==
           ui::vbYes;
  }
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
  std::string company_ = f_.CompanyName.Text();
};

}  // namespace

engine::PaymentEntries ProcessTransaction::Entries() {
  engine::PaymentEntries e;
  e.method = ChosenPaymentType() == kPayAch ? engine::PaymentMethodKind::kCheck
                                            : engine::PaymentMethodKind::kCard;
  e.card = {CCNumber.Text(), ExpDate.Text(), CVV.Text()};
  e.bank = {CheckName.Text(),      RoutingNumber.Text(), AccountNumber.Text(),
            AcctHolderType.Text(), AccountType.Text(),   SecCode.Text()};
  e.stored = {AddToVault.Checked(), UseVault.Checked(), VaultID.Text()};
  e.amount_cents = kj::regional::ParseAmount(Amount.Text()).cents;
  e.description = OrderDescription.Text();
  const engine::CustomerBoxes parties = CustomerBoxesNow();
  e.billing = parties.billing;
  e.shipping = parties.shipping;
  return e;
}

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
    s.posting = {ChosenApply(),         OpenInvoices.Text(), SalesReceipts.Text(), ItemList.Text(),
                 PaymentMethods.Text(), ARList.Text(),       AccountList.Text()};
    s.create_new_customer = CreateNewCustomer.Checked();
    s.update_cust_record = UpdateCustRecord.Checked();
    s.update_billing_info = UpdateBillingInfo.Checked();
    s.shown = shown_;
    s.entries = Entries();
    if (s.entries.IsCheck() && !s.entries.ChargesStoredRecord()) {
      // The check name is sent with its "&" replaced, and the box shows what was sent.
      CheckName.SetText(engine::ReplaceAmpersands(CheckName.Text()));
      s.entries.bank.name = CheckName.Text();
    }

    a_PaymentFunctions::ProgramGatewayEnvironment env;
    FormWindow window(*this);
    a_PaymentFunctions::ProcessMe(env, kj::reconcile::ProgramSideDatabase(),
                                  a_GlobalFunctions::BrandName(), s, window, close_after);
  } catch (...) {
    // "Process and Close" reports like "Process and New": the program goes on.
    kj::ReportHandledError("ProcessCCForm", close_after ? "Command1_Click" : "Command2_Click",
                           company, std::current_exception());
  }
}
