// The swipe window's process buttons: the entry check, the request of the swiped sale, and the
// submit step (swipe_submit.h) with this window as what it hides, shows and finishes.
#include <exception>

#include "app/accounting/customer_lookups.h"
#include "app/engine/request_writer.h"
#include "app/paymentform/form_window.h"
#include "app/payments/entry_checks.h"
#include "app/payments/exchange.h"
#include "app/payments/program_environment.h"
#include "app/payments/regional.h"
#include "app/sidedb/side_database.h"
#include "app/shell/brand_profile.h"
#include "app/shell/logs.h"
#include "app/swipe/swipe_form.h"
#include "app/swipe/swipe_submit.h"
#include "app/swipe/swipe_validation.h"
#include "platform/ui/runtime.h"

namespace {

namespace ui = platform::ui;
namespace engine = kj::engine;

constexpr char kObject[] = "SwipeForm";

class FormWindow : public kj::forms::FormWindow<kj::swipe::SwipeWindow> {
 public:
  explicit FormWindow(SwipeForm& f)
      : kj::forms::FormWindow<kj::swipe::SwipeWindow>(
            f, kj::swipe::kSwipeTexts,
            {[&f] { f.ClearForm(); }, [&f] { f.AddToVault.SetValue(ui::vbUnchecked); },
             [&f] { f.BuildCustomerDropDown(); }, [&f] { f.BuildPaymentTypeDropDown(); },
             [&f] { f.BuildARDropDown(); }, [&f] { f.BuildAccountDropDown(); },
             [&f] { f.HideShow(); }, [&f] { f.Show(ui::vbModeless); }}),
        f_(f) {}
  void ShowReply(const std::string& text) override { f_.runtime().MsgBox(text, ui::vbOKOnly); }
  void SetVaultID(const std::string& id) override { f_.VaultID.SetText(id); }

 private:
  SwipeForm& f_;
};

engine::ApplyMethod ApplyOf(int chosen) {
  switch (chosen) {
    case SwipeForm::kApplySpecificInvoice:
      return engine::ApplyMethod::kSpecificInvoice;
    case SwipeForm::kApplyNewSalesReceipt:
      return engine::ApplyMethod::kNewSalesReceipt;
    case SwipeForm::kApplyExistingReceipt:
      return engine::ApplyMethod::kExistingReceipt;
    default:
      return engine::ApplyMethod::kOpenInvoices;
  }
}

// The program's gateway services with this window's build: the kind that wrote the request also
// reads the reply and names the stored-record line of the result box.
class WindowEnvironment : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  WindowEnvironment(a_PaymentFunctions::GatewayEnvironment& target, kj::GatewayKind kind)
      : GatewayEnvironmentWrapper(target), kind_(kind) {}
  kj::GatewayKind GatewayKind() override { return kind_; }

 private:
  kj::GatewayKind kind_;
};

// The reader maker the gateway deciphers an encrypting reader's read for.
std::string MagHardwareFor(const std::string& brand) {
  return std::string(kj::BrandProfileOf(brand).mag_hardware);
}

}  // namespace

engine::PaymentEntries SwipeForm::Entries() {
  engine::PaymentEntries e;
  e.method = engine::PaymentMethodKind::kCard;
  e.card.exp_date = ExpDate.Text();
  e.card.cvv = CVV.Text();
  engine::SwipedCard swiped;
  swiped.encrypted = Encrypted();
  if (swiped.encrypted.empty()) {
    // A plain reader's tracks are read from the reader now, not from any box.
    for (int n = 1; n <= 3; ++n) swiped.tracks[n - 1] = reader_->TrackData(n);
  } else {
    swiped.hardware = MagHardwareFor(build.brand);
  }
  e.swipe = std::move(swiped);
  e.stored = {AddToVault.Checked(), false, VaultID.Text()};
  e.amount_cents = kj::regional::ParseAmount(Amount.Text()).cents;
  e.description = OrderDescription.Text();
  const engine::CustomerBoxes boxes = CustomerBoxesNow();
  e.billing = boxes.billing;
  e.shipping = boxes.shipping;
  e.order_id = engine::OrderIdFor(
      {ApplyOf(ChosenApplyMethod()), OpenInvoices.Text(), SalesReceipts.Text(), "", "", "", ""});
  return e;
}

std::string SwipeForm::ValidateClick() {
  validation_failed_ = false;
  try {
    kj::swipe::SwipeEntries s;
    s.customer = {CreateNewCustomer.Checked(), NewCustName.Text(), false, CustomerList.Text()};
    if (s.customer.create_new && !s.customer.new_name.empty()) {
      s.customer.new_name_in_use =
          !a_KJFunctions::DoesCustomerExistByKJCustName(CompanyName.Text(), s.customer.new_name)
               .EqualsZero();
    }
    s.apply = {ApplyOf(ChosenApplyMethod()), OpenInvoices.Text(), TotalDue.Text(), ItemList.Text(),
               SalesReceipts.Text()};
    s.payment_method = PaymentMethods.Text();
    s.amount_text = Amount.Text();
    s.billing = CustomerBoxesNow().billing;
    s.swiped = !SwipeData.Text().empty();
    s.encrypted = !Encrypted().empty();
    s.cvv = CVV.Text();
    const struct {
      ui::TextBox& box;
      const char* caption;
      const char* element;
    } typed[] = {
        {CVV, "CVV2", "CVV"},
        {ExpDate, "Exp Date (MMYY)", "CCExpDate"},
        {Amount, "Amount", "Amount"},
        {OrderDescription, "Description", "OrderDescription"},
    };
    for (const auto& t : typed) s.gateway_entries.push_back({t.caption, t.element, t.box.Text()});
    AppendPartyEntries(s.gateway_entries);
    const kj::swipe::SwipeValidation v = kj::swipe::ValidateSwipeEntries(s);
    if (v.amount) Amount.SetText(kj::regional::Number2(*v.amount));
    return v.problems;
  } catch (...) {
    ReportFailure("ValidateClick");
    validation_failed_ = true;
    return "";
  }
}

std::string SwipeForm::BuildXML() {
  try {
    a_PaymentFunctions::ProgramGatewayEnvironment env;
    const std::string company = CompanyName.Text();
    const std::string user = env.LookupGatewayUsername(company);
    const std::string password = env.LookupGatewayPassword(company);
    engine::PaymentEntries e = Entries();
    std::string xml = engine::WriteSwipedSaleRequest(
        {e, kj::GatewayProfileOf(build.gateway_kind), user, password});
    kj::swipe::WipeText(e.swipe->encrypted);
    for (std::string& t : e.swipe->tracks) kj::swipe::WipeText(t);
    return xml;
  } catch (...) {
    ReportFailure("BuildXML");
    return "";
  }
}

void SwipeForm::UpdateCustInfo() {
  const std::string customer =
      CreateNewCustomer.Checked() ? NewCustName.Text() : CustomerList.Text();
  engine::UpdateCustomerRecord(CompanyName.Text(), customer,
                               engine::ChangedCustomerFields(shown_, CustomerBoxesNow()),
                               "UpdateCustInfo");
}

void SwipeForm::ProcessClick(bool close_after) {
  const std::string company = CompanyName.Text();
  try {
    const std::string problems = ValidateClick();
    if (!EntriesPass(problems, validation_failed_, build.brand)) return;
    const std::string customer =
        CreateNewCustomer.Checked() ? NewCustName.Text() : CustomerList.Text();
    if (a_PaymentFunctions::IsCustomerRecordLocked(customer, company, false)) return;
    ProcessSwipeTransaction(close_after);
  } catch (...) {
    // "Process and Close" reports like "Process and New": the program goes on.
    kj::ReportHandledError(kObject, close_after ? "Command1_Click" : "Command2_Click", company,
                           std::current_exception());
  }
}

void SwipeForm::ProcessSwipeTransaction(bool close_after) {
  kj::swipe::SwipeSubmission s;
  s.company = CompanyName.Text();
  s.fragment = BuildXML();
  if (s.fragment.empty()) return;  // reported by BuildXML; nothing is sent
  s.create_new_customer = CreateNewCustomer.Checked();
  s.update_cust_record = UpdateCustRecord.Checked();
  s.customer_name = s.create_new_customer ? NewCustName.Text() : CustomerList.Text();
  s.posting = {
      ApplyOf(ChosenApplyMethod()), OpenInvoices.Text(), SalesReceipts.Text(), ItemList.Text(),
      PaymentMethods.Text(),        ARList.Text(),       AccountList.Text()};
  s.entries = Entries();
  s.shown = shown_;
  a_PaymentFunctions::ProgramGatewayEnvironment program(gateway_timeouts);
  WindowEnvironment env(program, build.gateway_kind);
  FormWindow window(*this);
  kj::swipe::ProcessSwipeTransaction(env, kj::reconcile::ProgramSideDatabase(), build.brand, s,
                                     window, close_after);
  kj::swipe::WipeText(s.fragment);
  if (s.entries.swipe) {
    kj::swipe::WipeText(s.entries.swipe->encrypted);
    for (std::string& t : s.entries.swipe->tracks) kj::swipe::WipeText(t);
  }
}
