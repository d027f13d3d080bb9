// The check-scan window's process buttons: its entry check, the request of the scanned check and
// the customer sale steps (check_submit.h) with this window as what it hides, shows and
// finishes. The scan's files are deleted once the submit has run, whatever its outcome.
#include "app/engine/request_writer.h"
#include "app/paymentform/form_window.h"
#include "app/payments/program_environment.h"
#include "app/checkscan_window/check_submit.h"
#include "app/checkscan_window/scan_check_form.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "platform/ui/runtime.h"

namespace {

namespace ui = platform::ui;
namespace engine = kj::engine;
namespace checkscan_window = kj::checkscan_window;

constexpr char kPictureMissing[] =
    "The check's picture is missing, so the check was not sent.  Please scan the check again.";

class FormWindow : public kj::forms::SaleFormWindow<engine::CustomerSaleWindow> {
 public:
  explicit FormWindow(ScanCheck& f)
      : kj::forms::SaleFormWindow<engine::CustomerSaleWindow>(
            f, checkscan_window::kCheckTexts, {[&f] { f.ACHFrame.SetVisible(false); }}),
        f_(f) {}
  void Finish(bool close_after) override {
    // After a recorded approval the thumbnail goes; Process and Close deletes the scan's files
    // before the window unloads.
    f_.CheckThumbnail.SetPicture("");
    if (close_after) f_.DeleteLeftoverImages();
    kj::forms::SaleFormWindow<engine::CustomerSaleWindow>::Finish(close_after);
  }

 private:
  ScanCheck& f_;
};

}  // namespace

engine::PaymentEntries ScanCheck::Entries() {
  engine::PaymentEntries e;
  e.method = engine::PaymentMethodKind::kCheck;
  e.bank = {CheckName.Text(),     RoutingNumber.Text(), AccountNumber.Text(),
            AcctHolderType.Text(), AccountType.Text(),   SecCode.Text()};
  e.scan = engine::ScannedCheck{ScanTrack.Text(), CheckNumber.Text(), false, "", ""};
  FillSaleEntries(e);
  return e;
}

std::vector<ScanCheck::TypedEntry> ScanCheck::TypedEntries() const {
  return {{&ScanTrack, "MICR", "MICR"},
          {&CheckName, "Name On Acct", "CheckName"},
          {&RoutingNumber, "Routing Number", "CheckABA"},
          {&AccountNumber, "Account Number", "CheckAccount"},
          {&Amount, "Amount", "Amount"},
          {&OrderDescription, "Description", "OrderDescription"}};
}

ScanCheck::SaleCheck ScanCheck::CheckSaleEntries(const SaleEntries& sale) {
  checkscan_window::CheckEntries s;
  s.customer = sale.customer;
  s.routing_number = RoutingNumber.Text();
  s.account_number = AccountNumber.Text();
  s.code_line = ScanTrack.Text();
  s.check_number = CheckNumber.Text();
  s.line_source = CodeLineSource();
  s.apply = sale.apply;
  s.amount_text = sale.amount_text;
  s.billing = sale.billing;
  s.gateway_entries = sale.gateway_entries;
  checkscan_window::CheckValidation v = checkscan_window::ValidateCheckEntries(s);
  return {std::move(v.problems), v.amount};
}

std::string ScanCheck::BuildXML() {
  const std::string company = CompanyName.Text();
  // What the person is told when the request cannot be made; the detail goes to the log.
  std::string advice = "The check could not be prepared for sending.  Please scan the check again.";
  try {
    a_PaymentFunctions::ProgramGatewayEnvironment env;
    const kj::GatewayProfile& kind = kj::GatewayProfileOf(build.gateway_kind);
    // The name on the account is kept (and shown) with "&" as " and ", as the gateway keeps it.
    CheckName.SetText(engine::ReplaceAmpersands(CheckName.Text()));
    // An unread or missing character, or a line that is not the boxes', is never sent, whoever
    // calls.
    const checkscan_window::CodeLineFields fields{ScanTrack.Text(), RoutingNumber.Text(),
                                           AccountNumber.Text(), CheckNumber.Text()};
    if (const std::string refused = checkscan_window::UnreadCodeLineProblems(fields) +
                                    checkscan_window::CodeLineReviewProblems(fields, CodeLineSource());
        !refused.empty()) {
      advice = refused;
      throw kj::AppError(kj::kErrInternal, "BuildXML", refused);
    }
    const checkscan_window::ReaderFamily family =
        checkscan_window::ReaderFamilyOf(a_GlobalFunctions::LookupCheckReader(company));
    checkscan_window::CheckImages images;
    if (family != checkscan_window::ReaderFamily::kNone) {
      if (ScanFiles() == nullptr) {
        advice = kPictureMissing;
        throw kj::AppError(kj::kErrInternal, "BuildXML", "the check's images are gone");
      }
      auto made = checkscan_window::CheckImagesFor(family, {FrontFileName, BackFileName, DisplayImageFile},
                                            ScanFiles()->path());
      if (!made.ok()) {
        advice = kPictureMissing;
        throw kj::AppError(kj::kErrInternal, "BuildXML", made.status().description());
      }
      images = std::move(*made);
    }
    return checkscan_window::WriteCheckRequest(Entries(), images, kind,
                                        checkscan_window::ScanSignIn(kind, env, company));
  } catch (...) {
    const kj::AppError e = kj::AppErrorFrom(std::current_exception());
    a_GlobalFunctions::LogError("ScanCheck - Encountered error on BuildXML: " + e.description(),
                                company, e.number32(), e.source());
    runtime().MsgBox(advice, ui::vbOKOnly, build.brand + " KJ");
    return "";
  }
}

void ScanCheck::ProcessClick(bool close_after) {
  if (scanning_) return;  // the buttons are disabled while a scan runs
  CustomerSaleForm::ProcessClick(
      close_after,
      [this] {
        CompleteVorlaConnection();
        TakeCorrectedCodeLine();
      },
      [this](bool close) { ProcessCheckTransaction(close); });
}

void ScanCheck::TakeCorrectedCodeLine() {
  if (!line_from_person_ || scanned_.code_line.empty()) return;
  // Only a scan that was refused gives way to the person's line: after a good scan the boxes
  // stay the scanner's, and a line that differs from them is refused.
  const bool refused =
      !checkscan_window::UnreadCodeLineProblems(scanned_).empty() ||
      !checkscan_window::CodeLineReviewProblems(scanned_, checkscan_window::LineSource::kScanner).empty();
  if (!refused) return;
  const checkscan_window::CodeLineFields typed = checkscan_window::FieldsOfTypedLine(ScanTrack.Text());
  RoutingNumber.SetText(typed.routing_number);
  AccountNumber.SetText(typed.account_number);
  CheckNumber.SetText(typed.check_number);
}

void ScanCheck::ProcessCheckTransaction(bool close_after) {
  std::string fragment = BuildXML();
  if (fragment.empty()) return;  // reported by BuildXML; nothing is sent
  engine::CustomerSale s = SaleNow(std::move(fragment), Entries());
  // "Check" is the window's one payment method, and the customer read sets it only for a
  // customer with a preferred method of any kind. Without one the text stays empty, the
  // application refuses a posting naming no method, and the check the gateway approved would be
  // charged and not recorded; so the posting names "Check".
  if (s.posting.payment_method.empty()) s.posting.payment_method = "Check";
  FormWindow window(*this);
  // The check's images and the MICR dump go once the request was built and sent, whatever the
  // outcome: a declined or unknown payment keeps its entries, and a new try scans again.
  struct DeleteScanFiles {
    ScanCheck& f;
    ~DeleteScanFiles() { f.DeleteLeftoverImages(); }
  } delete_scan_files{*this};
  SubmitSale(checkscan_window::kCheckRules, s, window, close_after);
}
