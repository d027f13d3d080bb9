// The check-scan window: its design, load and unload, event handlers, lists, field visibility
// and reset. The scan: scan_check_scan.cpp; validation, request and submit:
// scan_check_submit.cpp.
#include "app/checkscan_window/scan_check_form.h"

#include <initializer_list>
#include <string_view>

#include "app/paymentform/sale_layout.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "app/shell/forms/payment_layout.h"
#include "app/shell/settings.h"
#include "app/shell/text_helpers.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"

namespace ui = platform::ui;

namespace {

constexpr char kObject[] = "ScanCheck";

using K = ui::ControlKind;
using ui::Bounds;

using kj::layout::Field;
using kj::layout::FieldCaption;
using kj::layout::kBoxFont;
using kj::layout::kFieldFont;
using kj::layout::kFrameFont;
using kj::layout::Star;

// The empty fifth argument is where the rows inside ACHFrame pass that frame's name, so a caption
// made here sits directly on the window.
ui::LayoutRow Caption(std::string_view name, std::string_view text, int left, int top,
                      unsigned state = 0) {
  return FieldCaption(name, text, left, top, {}, state);
}

// Like Caption, it passes no container. The text is what the list shows at first; items may stay
// empty for lists that are filled at run time.
ui::LayoutRow List(std::string_view name, int left, int top, int width, unsigned state = 0,
                   std::string_view text = {}, std::span<const std::string_view> items = {}) {
  return kj::layout::List(name, left, top, width, {}, state, text, items);
}

ui::LayoutRow Button(std::string_view name, std::string_view caption, int left, int top,
                     unsigned state = 0) {
  return kj::layout::Button(name, caption, left, top, state);
}

constexpr std::string_view kHolderTypes[] = {"business", "personal"};
constexpr std::string_view kAccountTypes[] = {"checking", "savings"};
// These codes stand only until the form is first cleared: BuildSECCodeDropDown then replaces them
// with the codes and default of the gateway's profile.
constexpr std::string_view kDesignSecCodes[] = {"CCD", "PPD", "TEL", "WEB"};

// clang-format off
const ui::LayoutRow kScanLayout[] = {
    // The scan area: the MICR line, the thumbnail and the scan buttons.
    Caption("MicrLabel", "MICR", 240, 3600),
    Field("ScanTrack", 1800, 3600, 4095),
    {.control = "CheckThumbnail", .kind = K::kPictureBox, .at = Bounds{240, 3960, 4095, 1935}},
    Button("RunScanCheck", "Scan", 4440, 3960),
    Button("ClearCheckScan", "Clear", 4440, 4560),
    Button("ConnectKVX", "Connect", 4440, 5160, ui::kHidden),
    Button("btnMicrStatusBack", "MSB", 4440, 5160, ui::kHidden),

    {.control = "PaymentType", .index = 1, .kind = K::kOptionButton, .caption = "ACH (E-Check)",
     .at = Bounds{240, 6000, 1815, 255}, .state = ui::kHidden | ui::kChosen},
    Caption("PMLabel", "Payment Method", 240, 6000, ui::kHidden),
    List("PaymentMethods", 1800, 6000, 2295, ui::kSorted | ui::kHidden, "Check"),
    Star("Req", 1, 4140, 6000, ui::kHidden),
    // Filled from the scan; shown until the first HideShow.
    {.control = "ACHFrame", .kind = K::kFrame, .caption = "ACH Info",
     .at = Bounds{240, 6000, 5655, 1095}, .font = &kFrameFont},
    FieldCaption("RoutingNumberLabel", "Routing Number", 120, 360, "ACHFrame"),
    Field("RoutingNumber", 1800, 360, 2775, "ACHFrame"),
    FieldCaption("AccountNumberLabel", "Account Number", 120, 720, "ACHFrame"),
    Field("AccountNumber", 1800, 720, 2775, "ACHFrame", ui::kSensitive),
    Field("CheckNumber", 0, 0, 100, "ACHFrame", ui::kHidden),
    Caption("CheckNameLabel", "Name On Acct", 240, 6120),
    Field("CheckName", 1800, 6120, 4095),
    Caption("AcctHolderTypeLabel", "Acct Holder Type", 240, 6480),
    List("AcctHolderType", 1800, 6480, 1455, 0, "business", kHolderTypes),
    Caption("AccountTypeLabel", "Account Type", 3360, 6480),
    List("AccountType", 4440, 6480, 1455, 0, "checking", kAccountTypes),
    Caption("SecCodeLabel", "SEC Code", 240, 6840),
    List("SecCode", 1800, 6840, 855, 0, "TEL", kDesignSecCodes),
    {.control = "SECDesc", .kind = K::kTextBox, .at = Bounds{2760, 6840, 3135, 285},
     .state = ui::kLocked, .font = &kFieldFont, .border_style = 0},
    {.control = "AddToVault", .kind = K::kCheckBox, .caption = kj::forms::AddToVaultCaption(kj::StoredRecords::kVault),
     .at = Bounds{240, 7200, 5655, 615}, .state = ui::kHidden, .font = &kBoxFont},
    {.control = "VaultIDLabel", .kind = K::kLabel, .caption = "Vault ID", .state = ui::kHidden},
    {.control = "VaultID", .kind = K::kTextBox, .state = ui::kHidden | ui::kLocked},
    // A check has no card verification value or expiry date: the payment windows' boxes for
    // them stay hidden here.
    {.control = "CVVLabel", .kind = K::kLabel, .state = ui::kHidden},
    {.control = "CVV", .kind = K::kTextBox, .state = ui::kHidden},
    {.control = "ExpDate", .kind = K::kTextBox, .state = ui::kHidden},
    {.control = "ARLabel", .kind = K::kLabel, .caption = "A/R Account",
     .at = Bounds{240, 7320, 1575, 255}, .font = &kBoxFont},
    List("ARList", 2760, 7320, 3135),
    {.control = "Label5", .kind = K::kLabel, .caption = "Asset Account to Deposit To",
     .at = Bounds{240, 7680, 2415, 255}, .font = &kBoxFont},
    List("AccountList", 2760, 7680, 3135),
};

// ShowCustomerRead fills these two boxes from the chosen customer when a phone or e-mail is on
// record.
const ui::LayoutRow kScanContact[] = {
    Caption("PhoneLabel", "Phone", 6480, 4800),
    Field("Billing_Phone", 7200, 4800, 2055),
    Caption("EMailLabel", "E-Mail", 9360, 4800),
    Field("Billing_EMail", 10080, 4800, 3255),
};

const ui::LayoutRow kScanFoot[] = {
    Button("Command1", "Process and Close", 240, 8520),
    Button("Command2", "Process and New", 2160, 8520, ui::kDefault),
    Button("Cancelbutton", "Cancel", 4080, 8520, ui::kCancel),
};
// clang-format on

}  // namespace

// Lays out the controls and connects their events. No scanner library or control object is touched
// here; the first scan makes them.
ScanCheck::ScanCheck(ui::Runtime& runtime)
    : CustomerSaleForm(runtime, "ScanCheck", kObject) {
  const char* library = std::getenv("KJ_CHEQUEAPI_LIBRARY");
  // An unset and an empty variable both give the default name. The value is only stored here:
  // ScanFirstFamily loads the library, after making a relative path that has a folder part
  // absolute.
  cheque_api_library = library != nullptr && *library != '\0' ? library : "libChequeApi.so";
  Move(0, 0, 14400, 9705);
  SetBackColor(ui::vbWhite);
  LayOut(kScanLayout, kScanContact, kScanFoot);
  // The legend of the red stars sits above the first of them (the customer's), ending at the
  // stars' column.
  ReqMessage.Move(4560, 1860, 1575, 255);

  WireSaleEvents({&AcctHolderType, &AccountType, &SecCode});
  PaymentMethods.OnClick = [this] { PaymentMethods_Click(); };
  PaymentType[1].OnClick = [this] { HideShow(); };
  // Keeps the description beside the list in step with the code the person picks.
  SecCode.OnClick = [this] {
    SECDesc.SetText(a_GlobalFunctions::SECCodeDescription(SecCode.Text()));
  };
  ClearCheckScan.OnClick = [this] { Clear(); };
  ScanTrack.OnChange = [this] {
    // ShowScannedFields raises setting_line_ while it writes the box, so only a change from
    // elsewhere, such as typing, marks the line as the person's.
    if (!setting_line_) line_from_person_ = true;
  };
  ScanTimer.OnTimer = [this] { ScanTimer_Timer(); };
  RunScanCheck.OnClick = [this] { RunScanCheck_Click(); };
  ConnectKVX.OnClick = [this] { ConnectKVX_Click(); };
  Cancelbutton.OnClick = [this] { Cancelbutton_Click(); };
  // Both buttons take the same path through ProcessClick and differ only in whether the window
  // closes afterwards.
  Command1.OnClick = [this] { ProcessClick(/*close_after=*/true); };
  Command2.OnClick = [this] { ProcessClick(/*close_after=*/false); };
}

// Prepares the window in a fixed order: leftovers of a scan go first, then the boxes are emptied
// and the lists filled, and HideShow comes last so that it settles visibility over the finished
// content.
void ScanCheck::Form_Load() {
  Handled("Form_Load", [&] {
    Trace("loading scan check form");
    Clear();
    // The layout gives the checkbox its vault caption, so only a gateway that stores tokens needs
    // it changed.
    if (kj::GatewayProfileOf(build.gateway_kind).stored_records == kj::StoredRecords::kTokens) {
      AddToVault.SetCaption(kj::forms::AddToVaultCaption(kj::StoredRecords::kTokens));
    }
    ShowBrandLogos(build.brand);
    SECDesc.SetText(a_GlobalFunctions::SECCodeDescription(SecCode.Text()));
    Trace("setup KVX stuff");
    // The scanner objects are made when the chosen reader first needs them (Scan), so a machine
    // without the control object, or a user without rights to the scanner maker's settings,
    // still gets a usable window.
    SetCaption(build.brand + " KJ - Scan Check");
    Trace("Before build drop downs");
    // Also fills the SEC code list and sets its default, which is why BuildSECCodeDropDown has no
    // call of its own here.
    ClearForm();
    AddToVault.SetValue(ui::vbUnchecked);
    BuildCustomerDropDown();
    BuildPaymentTypeDropDown();
    BuildARDropDown();
    BuildAccountDropDown();
    HideShow();
    Trace("After FormLoad");
  });
}

// --- Events ---

void ScanCheck::PaymentMethods_Click() {
  const std::string method = PaymentMethods.Text();
  // Four names for the same kind of payment all choose option 1. Other text, an empty one
  // included, leaves the option as it was.
  if (method == "Check" || method == "ACH" || method == "EFT" || method == "E-Check") {
    PaymentType[1].SetValue(true);
  }
}

void ScanCheck::Cancelbutton_Click() {
  // The thumbnail's file lies in the scan folder, which Form_Unload discards, so the picture is
  // let go before the unload.
  CheckThumbnail.SetPicture("");
  CancelAndUnload({&AddToVault});
}

// --- Lists ---

void ScanCheck::BuildPaymentTypeDropDown() {
  Handled("BuildPaymentTypeDropDown", [&] {
    PaymentMethods.Clear();
    // A scanned check can be paid in one way only, so the list holds a single entry, the same text
    // ShowCustomerRead sets.
    PaymentMethods.AddItem("Check");
  });
}

// Refills the list from the gateway's profile and puts the choice back to that profile's default,
// so a code picked earlier does not outlast ClearForm.
void ScanCheck::BuildSECCodeDropDown() {
  Handled("BuildSECCodeDropDown", [&] {
    const kj::GatewayProfile& kind = kj::GatewayProfileOf(build.gateway_kind);
    SecCode.Clear();
    for (std::string_view code : kind.scan_sec_codes) SecCode.AddItem(std::string(code));
    SecCode.SetText(std::string(kind.scan_sec_default));
    // Set directly, so that the description matches the default without relying on a click event
    // from the SetText above.
    SECDesc.SetText(a_GlobalFunctions::SECCodeDescription(SecCode.Text()));
  });
}

void ScanCheck::ShowCustomerRead(const kj::engine::CustomerRead& c) {
  // The name on the account: the company, else "First Last" (a last name alone gives none);
  // a customer without a bill address gives none.
  std::string name;
  if (c.bill_address) {
    if (c.company_name && !c.company_name->empty()) name = *c.company_name;
    // The name.empty() test lets a company name win. With no company, first name "A" and last name
    // "B" give "A B"; without a last name the result is "A".
    if (c.first_name && !c.first_name->empty() && name.empty()) {
      name = *c.first_name;
      if (c.last_name && !c.last_name->empty()) name += " " + *c.last_name;
    }
  }
  // Written even when empty, so the name of the customer shown before does not stay on this one's
  // check.
  CheckName.SetText(name);
  // Only the presence of a payment method counts, not its value: whatever the customer has on
  // record, this window shows "Check".
  if (c.payment_method) {
    PaymentMethods.SetText("Check");
    PaymentType[1].SetValue(true);
  }
  VaultID.SetText(c.stored.id);
  if (c.phone) Billing_Phone.SetText(*c.phone);
  if (c.email) Billing_EMail.SetText(*c.email);
}

// --- Field visibility ---

void ScanCheck::HideShow() {
  Handled("HideShow", [&] {
    Trace("Before HideShow");
    ShowApplyFields();
    // The list's type is spelled out because the addresses point to different control classes,
    // from which no common element type could be deduced.
    for (ui::Control* c : std::initializer_list<ui::Control*>{
             &ACHFrame, &PaymentType[1], &AddToVault, &PaymentMethods, &PMLabel, &Req[1]}) {
      c->SetVisible(false);
    }
    // Runs after the loop, so whatever it shows is not hidden again.
    ShowCustomerChoice();
    Trace("After HideShow");
  });
}

// --- Reset ---

void ScanCheck::ClearForm() {
  Handled("ClearForm", [&] {
    // CheckName belongs to the customer and not to the scan: Clear leaves it alone, so scanning a
    // check again keeps the name.
    for (ui::TextBox* box : {&RoutingNumber, &AccountNumber, &CheckName}) box->SetText("");
    ClearSaleBoxes();
    OrderDescription.SetText("");
    VaultID.SetText("");
    shown_ = {};
    BuildSECCodeDropDown();
    BuildARDropDown();
    BuildAccountDropDown();
    Clear();
  });
}

// Runs from the Clear button, from Form_Load and ClearForm, and before each new scan, so it must
// work with no scan running and nothing to delete.
void ScanCheck::Clear() {
  Trace("Clear Check Scan Click");
  // Clear ends a second-family scan that waits for its check or its image (the first family's
  // ends below with its connection).
  if (kvx_connected_) {
    // DisconnectKVX closes the scanner and resets kvx_connected_, so later events are ignored;
    // EndScan then stops the timer and enables the Scan and process buttons again.
    DisconnectKVX();
    EndScan();
  }
  // The boxes a scan fills go with the line: a scan that brings no code line never charges the
  // numbers of an earlier check.
  ShowScannedFields({});
  // The picture goes before its file, because the next call discards the folder that holds the
  // thumbnail.
  CheckThumbnail.SetPicture("");
  DeleteLeftoverImages();
  CompleteVorlaConnection();
}

// The one path by which both scanner families fill the code line and the three number boxes. Empty
// fields clear all four, which is how Clear and ForgetScannedCheck use it.
void ScanCheck::ShowScannedFields(const kj::checkscan_window::CodeLineFields& fields) {
  scanned_ = fields;
  // Raised just around SetText: otherwise ScanTrack's change handler would take the scanner's line
  // for one typed by the person.
  setting_line_ = true;
  ScanTrack.SetText(fields.code_line);
  setting_line_ = false;
  // A new scan or a clearing withdraws the mark of an earlier edit; the next change made in the
  // box sets it again.
  line_from_person_ = false;
  RoutingNumber.SetText(fields.routing_number);
  AccountNumber.SetText(fields.account_number);
  CheckNumber.SetText(fields.check_number);
}

namespace kj::checkscan_window {

void OpenScanCheck(ui::Runtime& runtime, const std::string& company) {
  auto& f = runtime.Get<ScanCheck>();
  // Takes the company from the argument, because the first lines are written before the window's
  // CompanyName box is filled.
  const auto trace = [&](const char* line) { a_GlobalFunctions::WriteTrace(line, company); };
  trace("load scan check");
  f.Load();
  trace("set scan check company");
  f.CompanyName.SetText(company);
  trace("show scan check form");
  // A modeless Show returns while the window is open, so the steps below run on a window already
  // shown.
  f.Show(ui::vbModeless);
  trace("scan check - set some values");
  f.CheckThumbnail.SetPicture("");
  // RunScanCheck_Click refuses to scan while this is empty, so a customer has to be chosen first
  // each time the window is opened this way.
  f.CustomerList.SetText("");
  f.AddToVault.SetValue(ui::vbUnchecked);
  trace("About to clear form");
  // Load came before the company was set, so this last step also rebuilds the A/R, account and SEC
  // code lists with CompanyName in place.
  f.ClearForm();
}

}  // namespace kj::checkscan_window
