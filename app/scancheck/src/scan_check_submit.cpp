// The check-scan window's process buttons: the entry check, the request of the scanned check and
// the submit step (check_submit.h) with this window as what it hides, shows and finishes. The
// scan's files are deleted once the submit has run, whatever its outcome.
#include <exception>

#include "app/accounting/customer_lookups.h"
#include "app/engine/request_writer.h"
#include "app/paymentform/form_window.h"
#include "app/payments/exchange.h"
#include "app/payments/program_environment.h"
#include "app/payments/regional.h"
#include "app/scancheck/check_submit.h"
#include "app/scancheck/scan_check_form.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/sidedb/side_database.h"
#include "platform/ui/runtime.h"

namespace {

namespace ui = platform::ui;
namespace engine = kj::engine;
namespace scancheck = kj::scancheck;

constexpr char kObject[] = "ScanCheck";

class FormWindow : public kj::forms::FormWindow<scancheck::CheckWindow> {
 public:
  explicit FormWindow(ScanCheck& f)
      : kj::forms::FormWindow<scancheck::CheckWindow>(
            f, scancheck::kCheckTexts,
            {[&f] { f.ClearForm(); }, [&f] { f.AddToVault.SetValue(ui::vbUnchecked); },
             [&f] { f.ACHFrame.SetVisible(false); }, [&f] { f.BuildCustomerDropDown(); },
             [&f] { f.BuildPaymentTypeDropDown(); }, [&f] { f.BuildARDropDown(); },
             [&f] { f.BuildAccountDropDown(); }, [&f] { f.HideShow(); },
             [&f] { f.Show(ui::vbModeless); }}),
        f_(f) {}
  void SetVaultID(const std::string& id) override { f_.VaultID.SetText(id); }
  void Finish(bool close_after) override {
    // After a recorded approval the thumbnail goes; Process and Close deletes the scan's files
    // before the window unloads.
    f_.CheckThumbnail.SetPicture("");
    if (close_after) f_.DeleteLeftoverImages();
    kj::forms::FormWindow<scancheck::CheckWindow>::Finish(close_after);
  }

 private:
  ScanCheck& f_;
};

engine::ApplyMethod ApplyOf(int chosen) {
  switch (chosen) {
    case ScanCheck::kApplySpecificInvoice: return engine::ApplyMethod::kSpecificInvoice;
    case ScanCheck::kApplyNewSalesReceipt: return engine::ApplyMethod::kNewSalesReceipt;
    case ScanCheck::kApplyExistingReceipt: return engine::ApplyMethod::kExistingReceipt;
    default: return engine::ApplyMethod::kOpenInvoices;
  }
}

// The program's gateway services with this window's build: the kind that wrote the request also
// reads the reply.
class WindowEnvironment : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  WindowEnvironment(a_PaymentFunctions::GatewayEnvironment& target, kj::GatewayKind kind)
      : GatewayEnvironmentWrapper(target), kind_(kind) {}
  kj::GatewayKind GatewayKind() override { return kind_; }

 private:
  kj::GatewayKind kind_;
};

}  // namespace

engine::PaymentEntries ScanCheck::Entries() {
  engine::PaymentEntries e;
  e.method = engine::PaymentMethodKind::kCheck;
  e.bank = {CheckName.Text(),     RoutingNumber.Text(), AccountNumber.Text(),
            AcctHolderType.Text(), AccountType.Text(),   SecCode.Text()};
  e.scan = engine::ScannedCheck{ScanTrack.Text(), CheckNumber.Text(), false, "", ""};
  e.amount_cents = kj::regional::ParseAmount(Amount.Text()).cents;
  e.description = OrderDescription.Text();
  const engine::CustomerBoxes boxes = CustomerBoxesNow();
  e.billing = boxes.billing;
  e.shipping = boxes.shipping;
  e.order_id = engine::OrderIdFor(
      {ApplyOf(ChosenApplyMethod()), OpenInvoices.Text(), SalesReceipts.Text(), "", "", "", ""});
  return e;
}

std::string ScanCheck::ValidateClick() {
  validation_failed_ = false;
  try {
    scancheck::CheckEntries s;
    s.customer = {CreateNewCustomer.Checked(), NewCustName.Text(), false, CustomerList.Text()};
    if (s.customer.create_new && !s.customer.new_name.empty()) {
      s.customer.new_name_in_use =
          !a_KJFunctions::DoesCustomerExistByKJCustName(CompanyName.Text(), s.customer.new_name)
               .EqualsZero();
    }
    s.routing_number = RoutingNumber.Text();
    s.account_number = AccountNumber.Text();
    s.apply = {ApplyOf(ChosenApplyMethod()), OpenInvoices.Text(), TotalDue.Text(), ItemList.Text(),
               SalesReceipts.Text()};
    s.amount_text = Amount.Text();
    s.billing = CustomerBoxesNow().billing;
    const struct {
      ui::TextBox& box;
      const char* caption;
      const char* element;
    } typed[] = {
        {ScanTrack, "MICR", "MICR"},
        {CheckName, "Name On Acct", "CheckName"},
        {RoutingNumber, "Routing Number", "CheckABA"},
        {AccountNumber, "Account Number", "CheckAccount"},
        {Amount, "Amount", "Amount"},
        {OrderDescription, "Description", "OrderDescription"},
    };
    for (const auto& t : typed) s.gateway_entries.push_back({t.caption, t.element, t.box.Text()});
    AppendPartyEntries(s.gateway_entries);
    const scancheck::CheckValidation v = scancheck::ValidateCheckEntries(s);
    if (v.amount) Amount.SetText(kj::regional::Number2(*v.amount));
    return v.problems;
  } catch (...) {
    ReportFailure("ValidateClick");
    validation_failed_ = true;
    return "";
  }
}

std::string ScanCheck::BuildXML() {
  try {
    a_PaymentFunctions::ProgramGatewayEnvironment env;
    const std::string company = CompanyName.Text();
    const kj::GatewayProfile& kind = kj::GatewayProfileOf(build.gateway_kind);
    // The name on the account is kept (and shown) with "&" as " and ", as the gateway keeps it.
    CheckName.SetText(engine::ReplaceAmpersands(CheckName.Text()));
    const scancheck::ReaderFamily family =
        scancheck::ReaderFamilyOf(a_GlobalFunctions::LookupCheckReader(company));
    scancheck::CheckImages images;
    if (family != scancheck::ReaderFamily::kNone) {
      if (ScanFiles() == nullptr) {
        throw kj::AppError(kj::kErrInternal, "BuildXML", "the check's images are gone; scan it again");
      }
      auto made = scancheck::CheckImagesFor(family, {FrontFileName, BackFileName, DisplayImageFile},
                                            ScanFiles()->path());
      if (!made.ok()) {
        throw kj::AppError(kj::kErrInternal, "BuildXML", made.status().description());
      }
      images = std::move(*made);
    }
    return scancheck::WriteCheckRequest(Entries(), images, kind,
                                        scancheck::ScanSignIn(kind, env, company));
  } catch (...) {
    ReportFailure("BuildXML");
    return "";
  }
}

void ScanCheck::ProcessClick(bool close_after) {
  const std::string company = CompanyName.Text();
  if (scanning_) return;  // the buttons are disabled while a scan runs
  try {
    CompleteVorlaConnection();
    const std::string problems = ValidateClick();
    if (!EntriesPass(problems, validation_failed_, build.brand)) return;
    const std::string customer =
        CreateNewCustomer.Checked() ? NewCustName.Text() : CustomerList.Text();
    if (a_PaymentFunctions::IsCustomerRecordLocked(customer, company, false)) return;
    ProcessCheckTransaction(close_after);
  } catch (...) {
    kj::ReportHandledError(kObject, close_after ? "Command1_Click" : "Command2_Click", company,
                           std::current_exception());
  }
}

void ScanCheck::ProcessCheckTransaction(bool close_after) {
  scancheck::CheckSubmission s;
  s.company = CompanyName.Text();
  s.fragment = BuildXML();
  if (s.fragment.empty()) return;  // reported by BuildXML; nothing is sent
  s.create_new_customer = CreateNewCustomer.Checked();
  s.update_cust_record = UpdateCustRecord.Checked();
  s.add_to_vault = AddToVault.Checked();
  s.customer_name = s.create_new_customer ? NewCustName.Text() : CustomerList.Text();
  s.posting = {
      ApplyOf(ChosenApplyMethod()), OpenInvoices.Text(), SalesReceipts.Text(), ItemList.Text(),
      PaymentMethods.Text(),        ARList.Text(),       AccountList.Text()};
  s.entries = Entries();
  s.shown = shown_;
  a_PaymentFunctions::ProgramGatewayEnvironment program(gateway_timeouts);
  WindowEnvironment env(program, build.gateway_kind);
  FormWindow window(*this);
  // The check's images and the MICR dump go once the request was built and sent, whatever the
  // outcome: a declined or unknown payment keeps its entries, and a new try scans again.
  struct DeleteScanFiles {
    ScanCheck& f;
    ~DeleteScanFiles() { f.DeleteLeftoverImages(); }
  } delete_scan_files{*this};
  scancheck::ProcessCheckTransaction(env, kj::reconcile::ProgramSideDatabase(), build.brand, s,
                                     window, close_after);
}
