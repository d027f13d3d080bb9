// The swipe window's process buttons: its entry check, the request of the swiped sale, and the
// customer sale steps (swipe_submit.h) with this window as what it hides, shows and finishes.
#include "app/engine/request_writer.h"
#include "app/paymentform/form_window.h"
#include "app/payments/program_environment.h"
#include "app/shell/brand_profile.h"
#include "app/swipe/swipe_form.h"
#include "app/swipe/swipe_submit.h"
#include "app/swipe/swipe_validation.h"
#include "platform/ui/runtime.h"

namespace {

namespace ui = platform::ui;
namespace engine = kj::engine;

class FormWindow : public kj::forms::SaleFormWindow<kj::swipe::SwipeWindow> {
 public:
  explicit FormWindow(SwipeForm& f)
      : kj::forms::SaleFormWindow<kj::swipe::SwipeWindow>(f, kj::swipe::kSwipeTexts), f_(f) {}
  void ShowReply(const std::string& text) override { f_.runtime().MsgBox(text, ui::vbOKOnly); }

 private:
  SwipeForm& f_;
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
  FillSaleEntries(e);
  return e;
}

std::vector<SwipeForm::TypedEntry> SwipeForm::TypedEntries() const {
  return {{&CVV, "CVV2", "CVV"},
          {&ExpDate, "Exp Date (MMYY)", "CCExpDate"},
          {&Amount, "Amount", "Amount"},
          {&OrderDescription, "Description", "OrderDescription"}};
}

SwipeForm::SaleCheck SwipeForm::CheckSaleEntries(const SaleEntries& sale) {
  kj::swipe::SwipeEntries s;
  s.customer = sale.customer;
  s.apply = sale.apply;
  s.payment_method = PaymentMethods.Text();
  s.amount_text = sale.amount_text;
  s.billing = sale.billing;
  s.swiped = !SwipeData.Text().empty();
  s.encrypted = !Encrypted().empty();
  s.cvv = CVV.Text();
  s.gateway_entries = sale.gateway_entries;
  kj::swipe::SwipeValidation v = kj::swipe::ValidateSwipeEntries(s);
  return {std::move(v.problems), v.amount};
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
  engine::UpdateCustomerRecord(CompanyName.Text(), PayerName(),
                               engine::ChangedCustomerFields(shown_, CustomerBoxesNow()),
                               "UpdateCustInfo");
}

void SwipeForm::ProcessClick(bool close_after) {
  CustomerSaleForm::ProcessClick(close_after, {},
                                 [this](bool close) { ProcessSwipeTransaction(close); });
}

void SwipeForm::ProcessSwipeTransaction(bool close_after) {
  std::string fragment = BuildXML();
  if (fragment.empty()) return;  // reported by BuildXML; nothing is sent
  engine::CustomerSale s = SaleNow(std::move(fragment), Entries());
  FormWindow window(*this);
  SubmitSale(kj::swipe::kSwipeRules, s, window, close_after,
             kj::swipe::SendFor(build.brand, s.company, window));
  kj::swipe::WipeText(s.fragment);
  if (s.entries.swipe) {
    kj::swipe::WipeText(s.entries.swipe->encrypted);
    for (std::string& t : s.entries.swipe->tracks) kj::swipe::WipeText(t);
  }
}
