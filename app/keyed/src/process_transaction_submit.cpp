// The submit step of the keyed window after valid entries: the record-lock test, then one
// gateway transaction with its postings (keyed_submit.h), with this window as what it hides,
// shows and finishes.
#include <exception>

#include "app/engine/sale_request.h"
#include "app/keyed/keyed_submit.h"
#include "app/keyed/process_transaction_form.h"
#include "app/paymentform/form_window.h"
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

// The keyed window's reset after "Process and New" also shows the card frame again.
class FormWindow : public kj::forms::FormWindow<a_PaymentFunctions::KeyedWindow> {
 public:
  explicit FormWindow(ProcessTransaction& f)
      : kj::forms::FormWindow<a_PaymentFunctions::KeyedWindow>(
            f, a_PaymentFunctions::kKeyedTexts,
            {[&f] { f.ClearForm(); }, [&f] { f.AddToVault.SetValue(ui::vbUnchecked); },
             [&f] { f.UseVault.SetValue(ui::vbUnchecked); }, [&f] { f.CCFrame.SetVisible(true); },
             [&f] { f.ACHFrame.SetVisible(false); }, [&f] { f.BuildCustomerDropDown(); },
             [&f] { f.BuildPaymentTypeDropDown(); }, [&f] { f.BuildARDropDown(); },
             [&f] { f.BuildAccountDropDown(); }, [&f] { f.HideShow(); }, [&f] { f.Show(); }}),
        f_(f) {}
  void SetVaultID(const std::string& id) override { f_.VaultID.SetText(id); }

 private:
  ProcessTransaction& f_;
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
    s.reference = &sale_reference_;
    s.entries = Entries();
    if (s.entries.IsCheck() && !s.entries.ChargesStoredRecord()) {
      // The check name is sent with its "&" replaced, and the box shows what was sent.
      CheckName.SetText(engine::ReplaceAmpersands(CheckName.Text()));
      s.entries.bank.name = CheckName.Text();
    }

    a_PaymentFunctions::ProgramGatewayEnvironment env;
    FormWindow window(*this);
    a_PaymentFunctions::ProcessMe(env, kj::sidedb::ProgramSideDatabase(),
                                  a_GlobalFunctions::BrandName(), s, window, close_after);
  } catch (...) {
    // "Process and Close" reports like "Process and New": the program goes on.
    kj::ReportHandledError("ProcessCCForm", close_after ? "Command1_Click" : "Command2_Click",
                           company, std::current_exception());
  }
}
