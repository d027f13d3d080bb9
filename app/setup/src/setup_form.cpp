/*
 * Lays out the set-up window from a table, shapes it at load to the brand, gateway kind and
 * version, and on Update turns its boxes into a company's stored settings. The Update is a chain:
 * compare the entries, ask the gateway, write the settings, add the stored-record field, make the
 * log folder, close. A failed check ends it before anything is written. The steps share the
 * company key in CompanyName and the choices in context_. The log folder is held both as given and
 * as shown, because a later step compares it as text.
 */
#include "app/setup/setup_form.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/accounting/round_trip.h"
#include "app/payments/credential_check.h"
#include "app/payments/exchange.h"
#include "app/payments/program_environment.h"
#include "app/setup/mac_address.h"
#include "app/setup/select_folder.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/settings.h"
#include "app/shell/text_helpers.h"
#include "app/shell/text_util.h"
#include "app/shell/forms/type_ahead.h"
#include "platform/devices/network_adapters.h"
#include "platform/sdk/message_set.h"
#include "platform/sdk/schema.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/win/known_folders.h"

namespace ui = platform::ui;
namespace sdk = platform::sdk;

namespace {

constexpr char kObject[] = "SetupForm";
constexpr char kCrLf[] = "\r\n";
// Error numbers of a folder that cannot be made, as the program reports them.
constexpr std::int32_t kErrPathFileAccess = 75;
constexpr std::int32_t kErrPathNotFound = 76;
constexpr std::int32_t kErrObjectNotSet = 91;

using K = ui::ControlKind;

// The order gives the page numbers: a layout row with .tab = 2 lands on "Accounts". Moving a name
// here means renumbering the rows of the pages that move.
constexpr std::string_view kTabs[] = {"Credentials", "Settings", "Accounts", "Security"};
// WriteSettings stores the text of the chosen entry, not its position, for this list and the two
// below. Rewording an entry therefore changes what is saved, and settings stored earlier keep the
// old wording.
constexpr std::string_view kMerchantTypes[] = {"MOTO", "Internet", "Retail"};
constexpr std::string_view kCheckReaders[] = {"KVX DS5100i", "VORLA QK-R4200", "VORLA QK-P7300"};
constexpr std::string_view kConnectionTypes[] = {"USB", "SERIAL"};

// Positions are twips; controls on a tab page or in a frame are placed within it. A page's
// captions stand in a column on the left with their boxes beside them, one row every 360 twips.
constexpr int kFormWidth = 8415;
constexpr int kFormHeight = 7080;
// Ends at 120 + 615 = 735, above the tab control, which starts at 840.
constexpr ui::Bounds kLogoPlace{240, 120, 2535, 615};
// Frames and full-width lines inside a page are 7455 wide: 7935 less a margin of 240 on each side.
constexpr int kPageWidth = 7935;  // the tab control
constexpr int kBoxLeft = 2040;    // boxes beside captions
constexpr int kRowPitch = 360;

// Captions start 30 lower than their boxes and are 30 less high, so both end on the same line: in
// row 0 at 270 + 255 = 525 and 240 + 285 = 525. The right edge, 240 + 1695 = 1935, stays clear of
// the boxes at 2040.
ui::Bounds CaptionAt(int row) { return {240, 270 + row * kRowPitch, 1695, 255}; }
// The credential frames are 3105 high, which allows rows 0 to 7: row 7 starts at 240 + 7 * 360 =
// 2760 and ends at 3045. A row 8 would start at 3120, below the frame.
ui::Bounds BoxAt(int row) { return {kBoxLeft, 240 + row * kRowPitch, 2775, 285}; }
ui::Bounds LineAt(int top) { return {240, top, 7455, 255}; }

// Secrets are masked on screen and in snapshots (kMasked, kSensitive).
// clang-format off
const ui::LayoutRow kSetupFormLayout[] = {
    {.control = "CompanyName", .kind = K::kTextBox, .state = ui::kHidden},
    {.control = "Label1", .kind = K::kLabel, .caption = "Company File Name", .state = ui::kHidden},
    {.control = "UpdateButton", .kind = K::kCommandButton, .caption = "Update",
     .at = ui::Bounds{3480, 5760, 1455, 495}},
    // The brand logos share one place above the tabs; the window shows one of them.
    {.control = "KestrunOrvalisLogo", .kind = K::kImage, .at = kLogoPlace},
    {.control = "VantorLogo", .kind = K::kImage, .at = kLogoPlace, .state = ui::kHidden},
    {.control = "TelmLogo", .kind = K::kImage, .at = kLogoPlace, .state = ui::kHidden},
    {.control = "CindralLogo", .kind = K::kImage, .at = kLogoPlace, .state = ui::kHidden},
    {.control = "OstrelLogo", .kind = K::kImage, .at = kLogoPlace, .state = ui::kHidden},
    {.control = "Image1", .kind = K::kImage, .at = kLogoPlace, .state = ui::kHidden},
    {.control = "Image2", .kind = K::kImage, .at = kLogoPlace, .state = ui::kHidden},
    {.control = "SSTab1", .kind = K::kTabControl, .at = ui::Bounds{240, 840, kPageWidth, 4695},
     .items = kTabs},

    // Credentials.
    {.control = "Label5", .kind = K::kLabel,
     .caption = "Please enter your gateway username and password below.  NOTE:  If you change "
                "the name of your Tessaro file, you will need to go through this setup process "
                "again.",
     .at = ui::Bounds{240, 480, 7455, 495}, .container = "SSTab1", .tab = 0},
    {.control = "CredentialType", .index = 0, .kind = K::kOptionButton,
     .caption = "Credit Card/ACH", .at = ui::Bounds{240, 1080, 2415, 255}, .container = "SSTab1",
     .tab = 0, .state = ui::kHidden | ui::kChosen},
    {.control = "CredentialType", .index = 1, .kind = K::kOptionButton,
     .caption = "Remote Deposit (RDC)", .at = ui::Bounds{2880, 1080, 2415, 255},
     .container = "SSTab1", .tab = 0, .state = ui::kHidden},
    {.control = "MainCredentials", .kind = K::kFrame, .at = ui::Bounds{240, 1440, 7455, 3105},
     .container = "SSTab1", .tab = 0},
    {.control = "HLCBCredentials", .kind = K::kFrame, .at = ui::Bounds{240, 1440, 7455, 3105},
     .container = "SSTab1", .tab = 0, .state = ui::kHidden},
    {.control = "Label3", .kind = K::kLabel, .caption = "Username", .at = CaptionAt(0),
     .container = "MainCredentials"},
    {.control = "Username", .kind = K::kTextBox, .at = BoxAt(0), .container = "MainCredentials"},
    {.control = "Label2", .kind = K::kLabel, .caption = "Password", .at = CaptionAt(1),
     .container = "MainCredentials"},
    {.control = "Password", .index = 0, .kind = K::kTextBox, .at = BoxAt(1),
     .container = "MainCredentials", .state = ui::kMasked},
    {.control = "Label4", .kind = K::kLabel, .caption = "Re-Type Password", .at = CaptionAt(2),
     .container = "MainCredentials"},
    {.control = "Password2", .index = 0, .kind = K::kTextBox, .at = BoxAt(2),
     .container = "MainCredentials", .state = ui::kMasked},
    {.control = "QVZ_SecretyKeyLabel", .kind = K::kLabel, .caption = "Secret Key",
     .at = CaptionAt(3), .container = "MainCredentials", .state = ui::kHidden},
    {.control = "QVZ_SecretKey", .index = 0, .kind = K::kTextBox, .at = BoxAt(3),
     .container = "MainCredentials", .state = ui::kMasked},
    {.control = "QVZAccountNumberLabel", .kind = K::kLabel, .caption = "Account Number",
     .at = CaptionAt(4), .container = "MainCredentials", .state = ui::kHidden},
    {.control = "QVZAccountNumber", .kind = K::kTextBox, .at = BoxAt(4),
     .container = "MainCredentials", .state = ui::kHidden | ui::kSensitive},
    {.control = "MerchantTypeLabel", .kind = K::kLabel, .caption = "Merchant Type",
     .at = CaptionAt(5), .container = "MainCredentials"},
    {.control = "MerchantType", .kind = K::kComboBox, .caption = "MOTO", .at = BoxAt(5),
     .container = "MainCredentials", .items = kMerchantTypes},
    {.control = "MerchantIDLabel", .kind = K::kLabel, .caption = "Merchant ID", .at = CaptionAt(6),
     .container = "MainCredentials", .state = ui::kHidden},
    {.control = "MerchantID", .kind = K::kTextBox, .at = BoxAt(6), .container = "MainCredentials",
     .state = ui::kHidden},
    {.control = "LocationIDLabel", .kind = K::kLabel, .caption = "Location ID", .at = CaptionAt(7),
     .container = "MainCredentials", .state = ui::kHidden},
    {.control = "LocationID", .kind = K::kTextBox, .at = BoxAt(7), .container = "MainCredentials",
     .state = ui::kHidden},
    {.control = "Label8", .kind = K::kLabel, .caption = "Store ID", .at = CaptionAt(0),
     .container = "HLCBCredentials"},
    {.control = "ZTStoreID", .index = 0, .kind = K::kTextBox, .at = BoxAt(0),
     .container = "HLCBCredentials"},
    {.control = "Label7", .kind = K::kLabel, .caption = "Store Key", .at = CaptionAt(1),
     .container = "HLCBCredentials"},
    {.control = "ZTStoreKey", .index = 1, .kind = K::kTextBox, .at = BoxAt(1),
     .container = "HLCBCredentials", .state = ui::kMasked},
    {.control = "Label9", .kind = K::kLabel, .caption = "Re-Type Store Key", .at = CaptionAt(2),
     .container = "HLCBCredentials"},
    {.control = "ZTStoreKey", .index = 0, .kind = K::kTextBox, .at = BoxAt(2),
     .container = "HLCBCredentials", .state = ui::kMasked},
    {.control = "Label10", .kind = K::kLabel, .caption = "Merchant ID", .at = CaptionAt(3),
     .container = "HLCBCredentials"},
    {.control = "ZTMerchantID", .index = 0, .kind = K::kTextBox, .at = BoxAt(3),
     .container = "HLCBCredentials"},
    {.control = "Label11", .kind = K::kLabel, .caption = "Location ID", .at = CaptionAt(4),
     .container = "HLCBCredentials"},
    {.control = "ZTLocationID", .index = 0, .kind = K::kTextBox, .at = BoxAt(4),
     .container = "HLCBCredentials"},

    // Settings.
    {.control = "LogErrors", .kind = K::kCheckBox, .caption = "Log Errors",
     .at = ui::Bounds{240, 480, 3375, 255}, .container = "SSTab1", .tab = 1,
     .state = ui::kChosen},
    {.control = "verboselog", .kind = K::kCheckBox, .caption = "Verbose Logging",
     .at = ui::Bounds{3840, 480, 3375, 255}, .container = "SSTab1", .tab = 1,
     .state = ui::kChosen},
    {.control = "Label6", .kind = K::kLabel, .caption = "Log File Path", .at = LineAt(900),
     .container = "SSTab1", .tab = 1},
    {.control = "LogDir", .kind = K::kLabel, .at = ui::Bounds{240, 1170, 7455, 285},
     .container = "SSTab1", .tab = 1, .border_style = 1},
    {.control = "BrowseForLogDir", .kind = K::kCommandButton, .caption = "Browse",
     .at = ui::Bounds{4920, 1530, 1275, 375}, .container = "SSTab1", .tab = 1},
    {.control = "SetDefaultLogPath", .kind = K::kCommandButton, .caption = "Default",
     .at = ui::Bounds{6420, 1530, 1275, 375}, .container = "SSTab1", .tab = 1},
    {.control = "WriteInvoice", .kind = K::kCheckBox,
     .caption = "Write Invoice Number to Memo Field", .at = LineAt(2040), .container = "SSTab1",
     .tab = 1},
    {.control = "WriteDescMemo", .kind = K::kCheckBox, .caption = "Write Description to Memo Field",
     .at = LineAt(2340), .container = "SSTab1", .tab = 1, .state = ui::kChosen},
    {.control = "MarkEmailBatch", .kind = K::kCheckBox,
     .caption = "Mark Invoices for E-mail During Batch Process", .at = LineAt(2640),
     .container = "SSTab1", .tab = 1},
    {.control = "cbMagtekFlash", .kind = K::kCheckBox,
     .caption = "Check when using Magtek Flash card reader", .at = LineAt(2940),
     .container = "SSTab1", .tab = 1},
    {.control = "cbEncrypted", .kind = K::kCheckBox,
     .caption = "Check when using a Non-encrypted Swiper", .at = LineAt(3240),
     .container = "SSTab1", .tab = 1},
    {.control = "CheckReaders", .kind = K::kFrame, .caption = "Check Reader Settings",
     .at = ui::Bounds{240, 3660, 7455, 975}, .container = "SSTab1", .tab = 1},
    {.control = "CheckReaderLabel", .kind = K::kLabel, .caption = "Check Reader",
     .at = ui::Bounds{240, 330, 1095, 255}, .container = "CheckReaders"},
    {.control = "CheckReader", .kind = K::kComboBox, .caption = "KVX DS5100i",
     .at = ui::Bounds{1440, 300, 2415, 315}, .container = "CheckReaders",
     .items = kCheckReaders},
    {.control = "ConnectionTypeLabel", .kind = K::kLabel, .caption = "ConnectionType",
     .at = ui::Bounds{4200, 330, 1335, 255}, .container = "CheckReaders"},
    {.control = "ConnectionType", .kind = K::kComboBox, .caption = "USB",
     .at = ui::Bounds{5640, 300, 1575, 315}, .container = "CheckReaders",
     .items = kConnectionTypes},
    {.control = "FrankChecks", .kind = K::kCheckBox,
     .caption = "Frank Checks After Successful Transaction", .at = ui::Bounds{240, 660, 6975, 255},
     .container = "CheckReaders", .state = ui::kHidden},

    // Accounts.
    {.control = "Label12", .kind = K::kLabel,
     .caption = "Default Bank Account (Used for paying vendors and recording deposits)",
     .at = LineAt(600), .container = "SSTab1", .tab = 2},
    {.control = "BankAccountList", .kind = K::kComboBox, .at = ui::Bounds{240, 900, 4575, 315},
     .container = "SSTab1", .tab = 2},
    {.control = "ARLabel", .kind = K::kLabel,
     .caption = "Default A/R Account (used when processing transactions.)", .at = LineAt(1560),
     .container = "SSTab1", .tab = 2},
    {.control = "ARList", .kind = K::kComboBox, .at = ui::Bounds{240, 1860, 4575, 315},
     .container = "SSTab1", .tab = 2},
    {.control = "Label13", .kind = K::kLabel,
     .caption = "Asset Account (used when processing transactions)", .at = LineAt(2520),
     .container = "SSTab1", .tab = 2},
    {.control = "AssetAccountList", .kind = K::kComboBox, .at = ui::Bounds{240, 2820, 4575, 315},
     .container = "SSTab1", .tab = 2},

    // Security.
    {.control = "PWProtect", .kind = K::kCheckBox, .caption = "Password Protect Module",
     .at = ui::Bounds{240, 600, 3375, 255}, .container = "SSTab1", .tab = 3,
     .state = ui::kChosen},
    {.control = "Label14", .kind = K::kLabel, .caption = "Password",
     .at = ui::Bounds{240, 1110, 1695, 255}, .container = "SSTab1", .tab = 3},
    {.control = "ModulePW1", .index = 0, .kind = K::kTextBox,
     .at = ui::Bounds{kBoxLeft, 1080, 2775, 285}, .container = "SSTab1", .tab = 3,
     .state = ui::kMasked},
    {.control = "Label15", .kind = K::kLabel, .caption = "Re-enter Password",
     .at = ui::Bounds{240, 1470, 1695, 255}, .container = "SSTab1", .tab = 3},
    {.control = "ModulePW2", .index = 0, .kind = K::kTextBox,
     .at = ui::Bounds{kBoxLeft, 1440, 2775, 285}, .container = "SSTab1", .tab = 3,
     .state = ui::kMasked},
};
// clang-format on

int Check(bool on) { return on ? ui::vbChecked : ui::vbUnchecked; }

// Creates one folder level; the parent must exist.
void MakeFolder(const std::string& path) {
  // Windows paths are used throughout the program, so the path is converted before the file system
  // sees it.
  const std::filesystem::path native = platform::win::ToNativePath(path);
  std::error_code ec;
  // The call also returns false, with no error code, when the folder is there already, and that
  // case would end in the access error below. Callers therefore test FolderExists first.
  if (std::filesystem::create_directory(native, ec)) return;
  std::error_code parent_ec;
  // A separate error code is used here so that the reason the creation failed, still held in ec,
  // is not overwritten before it is tested.
  const bool parent_is_folder = std::filesystem::is_directory(native.parent_path(), parent_ec);
  if (!parent_is_folder || ec == std::errc::no_such_file_or_directory ||
      ec == std::errc::not_a_directory) {
    // The kind matters as much as the number: LogFolderFailureMessage adds its hint for kNotFound
    // and not for the kPermissionDenied thrown below.
    throw kj::AppError(kj::base::StatusKind::kNotFound, kErrPathNotFound, "KJ_ZiraviRirov",
                       "Path not found");
  }
  throw kj::AppError(kj::base::StatusKind::kPermissionDenied, kErrPathFileAccess,
                     "KJ_ZiraviRirov", "Path/File access error");
}

}  // namespace

SetupFormContext SetupFormContext::FromBuild() {
  return For(a_GlobalFunctions::BrandName(), a_GlobalFunctions::AppVersion());
}

SetupFormContext SetupFormContext::For(const std::string& brand, const std::string& version) {
  SetupFormContext c;
  c.brand = brand;
  // The gateway kind is derived from the brand so the two agree. A context filled by hand keeps
  // the default kind, whatever its brand. The two pointers stay null here, which selects the
  // form's own gateway environment and adapter source.
  c.gateway_kind = a_GlobalFunctions::GatewayKindFor(brand);
  c.version = version;
  return c;
}

SetupForm::SetupForm(ui::Runtime& rt)
    : Form(rt, "SetupForm"), context_(SetupFormContext::FromBuild()) {
  // The design does not look at context_; everything that depends on brand, kind or version waits
  // for Form_Load. That is why SetContext can still replace the context after construction.
  Design();
}

// Defined here and not in the header because the header only declares the gateway and adapter
// classes, while destroying the two owning pointers needs their full definitions.
SetupForm::~SetupForm() = default;

// Only the stored context changes; the window is not redrawn. Gateway() and Adapters() look at it
// on each call, so new pointers there count from the next call on.
void SetupForm::SetContext(SetupFormContext context) { context_ = std::move(context); }

void SetupForm::Design() {
  Move(0, 0, kFormWidth, kFormHeight);
  SetBackColor(ui::vbWhite);
  // The layout goes first, while no handler is attached, so giving the check boxes and options
  // their starting state cannot run the click procedures.
  ui::ApplyLayout(*this, kSetupFormLayout);
  // The index is captured by value for each button, which lets one procedure serve the whole
  // control array.
  CredentialType.ForEach(
      [this](int i, ui::OptionButton& b) { b.OnClick = [this, i] { CredentialType_Click(i); }; });
  UpdateButton.OnClick = [this] { UpdateButton_Click(); };
  BrowseForLogDir.OnClick = [this] { BrowseForLogDir_Click(); };
  SetDefaultLogPath.OnClick = [this] { SetDefaultLogPath_Click(); };
  WriteDescMemo.OnClick = [this] { WriteDescMemo_Click(); };
  // The bank list has no type-ahead.
  ARList.OnKeyPress = [this](int& key) { kj::AutoCompleteDropDown(ARList, key); };
  AssetAccountList.OnKeyPress = [this](int& key) {
    kj::AutoCompleteDropDown(AssetAccountList, key);
  };
  WriteInvoice.OnClick = [this] { WriteInvoice_Click(); };
}

std::string SetupForm::Title() const { return context_.brand + " KJ"; }

// An environment given in the context wins on every call. Otherwise the program's own is made at
// first use and kept for the life of the form, so the returned reference outlasts a single Update.
a_PaymentFunctions::GatewayEnvironment& SetupForm::Gateway() {
  if (context_.gateway) return *context_.gateway;
  if (!own_gateway_)
    own_gateway_ = std::make_unique<a_PaymentFunctions::ProgramGatewayEnvironment>();
  return *own_gateway_;
}

// Follows the same rule as Gateway(). WriteSettings calls it only while the company has no machine
// token, so in the usual later Update no adapter source is made at all.
platform::devices::AdapterSource& SetupForm::Adapters() {
  if (context_.adapters) return *context_.adapters;
  if (!own_adapters_) own_adapters_ = platform::devices::SystemAdapterSource();
  return *own_adapters_;
}

// Works in layers, and their order decides the result: first a full default state, then the
// brand's logo, then the changes for gateway kind and version, where a later layer overrides an
// earlier one. A failure is reported and leaves the window as far as it got.
void SetupForm::Form_Load() {
  try {
    using namespace a_GlobalFunctions;
    // The flags are looked up under whatever key the hidden box holds at this moment. The opener
    // fills the controls again from the stored settings after it has put the key in.
    const std::string company = CompanyName.Text();
    LogErrors.SetValue(Check(LookupLogErrors(company)));
    verboselog.SetValue(Check(LookupVerboseLog(company)));
    WriteInvoice.SetValue(Check(LookupWriteInvoice(company)));
    WriteDescMemo.SetValue(Check(LookupWriteDescMemo(company)));
    cbMagtekFlash.SetValue(Check(LookupMagtekFlash(company)));
    cbEncrypted.SetValue(Check(LookupEncrypted(company)));

    auto show_check_readers = [this](bool shown) {
      // The element type is spelled out because the controls are of different classes, and a plain
      // braced list could not settle on a common pointer type.
      for (ui::Control* c : std::initializer_list<ui::Control*>{&CheckReaders, &CheckReaderLabel,
                                                                &CheckReader, &ConnectionType}) {
        c->SetVisible(shown);
      }
    };
    auto show_credential_types = [this](bool shown) {
      CredentialType[0].SetVisible(shown);
      CredentialType[1].SetVisible(shown);
    };

    // The default state is set in full, not taken from the layout, because a form loaded again may
    // still carry the visibility that an earlier context gave it.
    show_credential_types(true);
    HLCBCredentials.SetVisible(false);
    MainCredentials.SetVisible(true);
    show_check_readers(true);
    // No later step shows this box again, yet WriteSettings still saves its value, so the value
    // the opener puts in is carried through an Update.
    FrankChecks.SetVisible(false);
    // Hidden for every brand and kind, though the layout shows it. The text of the list is still
    // stored as the MerchantType setting.
    MerchantTypeLabel.SetVisible(false);
    MerchantType.SetVisible(false);
    for (ui::Image* logo : {&VantorLogo, &TelmLogo, &CindralLogo, &OstrelLogo, &Image1, &Image2}) {
      logo->SetVisible(false);
    }
    KestrunOrvalisLogo.SetVisible(true);

    const std::string& brand = context_.brand;
    ui::Image* brand_logo = kj::BrandLogos{KestrunOrvalisLogo, VantorLogo, TelmLogo, CindralLogo,
                                           OstrelLogo, Image1, Image2}.OwnLogo(brand);
    // A brand without a logo of its own gives null here and keeps the default logo shown above.
    if (brand_logo) {
      KestrunOrvalisLogo.SetVisible(false);
      brand_logo->SetVisible(true);
    }

    const kj::GatewayProfile& kind = kj::GatewayProfileOf(context_.gateway_kind);
    // These gateways use an account ID and a secret key in place of a user name and password. The
    // same boxes serve for both, so only the captions change, and the values are still saved as
    // Username and Password.
    if (kind.secret_key_credentials) {
      show_credential_types(false);
      HLCBCredentials.SetVisible(false);
      MainCredentials.SetVisible(true);
      Label3.SetCaption("Account ID");
      Label2.SetCaption("Secret Key");
      Label4.SetCaption("Re-Type Secret Key");
      for (ui::Control* c : std::initializer_list<ui::Control*>{&MerchantIDLabel, &MerchantID,
                                                                &LocationIDLabel, &LocationID}) {
        c->SetVisible(false);
      }
      show_check_readers(false);
      Label5.SetCaption(
          "Please enter your Account ID and Secret Key below.  NOTE:  If you change the name of "
          "your Tessaro file, you will need to go through this setup process again. ");
    }
    // A restricted version loses the choice of credential type and the check-reader settings
    // whatever its gateway kind, but keeps the captions set above.
    if (IsRestrictedVersion(context_.version)) {
      show_credential_types(false);
      HLCBCredentials.SetVisible(false);
      MainCredentials.SetVisible(true);
      show_check_readers(false);
    }
    // Set in both directions, not only shown, because the layout starts the secret-key box visible
    // and its caption hidden; this line brings all four controls into step.
    for (ui::Control* c : std::initializer_list<ui::Control*>{
             &QVZ_SecretKey[0], &QVZ_SecretyKeyLabel, &QVZAccountNumber, &QVZAccountNumberLabel}) {
      c->SetVisible(kind.setup_asks_qvz_secret);
    }
    // Comes last so that nothing above can bring the choice back. Without the option buttons the
    // user cannot reach the second credential frame, so that frame is hidden too.
    if (!kind.setup_offers_credential_choice) {
      show_credential_types(false);
      HLCBCredentials.SetVisible(false);
      show_check_readers(false);
      FrankChecks.SetVisible(false);
    }
    SetCaption(brand + " KJ. v." + context_.version);
  } catch (...) {
    kj::ReportHandledError(kObject, "Form_Load", CompanyName.Text(), std::current_exception());
  }
}

// Only swaps the two frames, which occupy the same place on the page. The choice itself is not
// saved: the Update checks and stores the boxes of both frames, whichever one is in view.
void SetupForm::CredentialType_Click(int index) {
  MainCredentials.SetVisible(index == 0);
  HLCBCredentials.SetVisible(index == 1);
}

// The two memo options exclude each other, but both may be off. Each handler acts only when its
// own box is checked, so clearing the other box cannot start a chain of clicks back and forth.
void SetupForm::WriteDescMemo_Click() {
  if (WriteDescMemo.Checked()) WriteInvoice.SetValue(ui::vbUnchecked);
}

void SetupForm::WriteInvoice_Click() {
  if (WriteInvoice.Checked()) WriteDescMemo.SetValue(ui::vbUnchecked);
}

namespace {

// Decides what an account without a full name does to the list: it is passed over, or it ends the
// build with an error, leaving the names added before it.
enum class AccountNames { kSkipUnnamed, kUnnamedFails };

// Fills `list` with an empty entry and the full names of the accounts of the given types. A
// failure closes the connection and is reported with the builder's name; the list keeps what was
// added so far.
void BuildAccountList(ui::ComboBox& list, const std::string& company, const char* procedure,
                      std::initializer_list<int> types, bool active_only, AccountNames unnamed) {
  // Declared outside the try block so that the handler can still close the connection. An error
  // from this constructor is not caught here and goes to the caller.
  a_KJFunctions::Session trip(company);
  try {
    list.Clear();
    // The empty entry lets the user choose no default account. It is added before the connection
    // opens, so the list has it even when the query fails.
    list.AddItem("");
    trip.Open();
    sdk::MsgSetRequest set = trip.NewMessageSet();
    sdk::Request& q = set.Append(sdk::RequestKind::kAccountQuery);
    // One AccountType entry is added per type; the asset list, for example, sends three in a
    // single query.
    for (int type : types) q.fields().Add("AccountType", std::to_string(type));
    if (active_only) q.fields().SetInt("ActiveStatus", sdk::values::kActiveOnly);
    q.Include("AccountNumber").Include("FullName");
    const sdk::MsgSetResponse rs = trip.Execute(set, procedure);
    // No status is tested: a failed or empty query simply has no list.
    if (const auto* accounts = rs.at(0).list()) {
      for (const sdk::Record& account : *accounts) {
        const auto name = account.Get("FullName");
        if (!name) {
          // Skipping moves straight to the next account, so no blank line appears among the names.
          if (unnamed == AccountNames::kSkipUnnamed) continue;
          throw kj::AppError(kErrObjectNotSet, kObject, "Object variable not set");
        }
        list.AddItem(*name);
      }
    }
    trip.End();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    trip.CloseForHandler();
    kj::ReportHandledError(kObject, procedure, company, error);
  }
}

}  // namespace

// Covers three account types, active accounts only. One unnamed account stops the list, in
// contrast to the receivables list below.
void SetupForm::BuildAssetAccountDropDown() {
  BuildAccountList(AssetAccountList, CompanyName.Text(), "BuildAssetAccountDropDown",
                   {sdk::values::kBank, sdk::values::kOtherCurrentAsset, sdk::values::kOtherAsset},
                   true, AccountNames::kUnnamedFails);
}

void SetupForm::BuildARDropDown() {
  BuildAccountList(ARList, CompanyName.Text(), "BuildARDropDown",
                   {sdk::values::kAccountsReceivable}, true, AccountNames::kSkipUnnamed);
}

// Does not ask for active accounts only, so the query sets no ActiveStatus and inactive bank
// accounts are not filtered out by it.
void SetupForm::BuildBankAccountDropDown() {
  BuildAccountList(BankAccountList, CompanyName.Text(), "BuildBankAccountDropDown",
                   {sdk::values::kBank}, false, AccountNames::kUnnamedFails);
}

bool SetupForm::ValidateGatewayCredentials() {
  // Making the gateway client is the one failure that reaches the Update's handler.
  a_PaymentFunctions::GatewayEnvironment& gateway = Gateway();
  // The four texts are matched by position: secret key, user name, account number, password. All
  // are plain strings, so a swapped pair would compile without complaint. They are sent as typed.
  return a_PaymentFunctions::CredentialCheckExchange(
      gateway, context_.gateway_kind,
      {QVZ_SecretKey[0].Text(), Username.Text(), QVZAccountNumber.Text(), Password[0].Text()});
}

// Runs on every Update and does not look first whether the field exists. Failures are reported
// here and not passed on, so the Update continues with the log folder either way.
void SetupForm::CheckAndAddVaultField() {
  const std::string company = CompanyName.Text();
  a_KJFunctions::Session trip(company);
  try {
    trip.Open();
    sdk::MsgSetRequest set = trip.NewMessageSet();
    set.set_on_error(sdk::values::kContinueOnError);
    sdk::Request& add = set.Append(sdk::RequestKind::kDataExtDefAdd);
    add.fields().Set("OwnerID", "0");
    // The field's name comes from the gateway profile, so companies set up for different gateway
    // kinds can get different fields.
    add.fields().Set("DataExtName",
                     std::string(kj::GatewayProfileOf(context_.gateway_kind).stored_record_field));
    add.fields().SetInt("DataExtType", sdk::values::kDataExtTypeString255);
    // Two entries in one definition, so a single request covers both customers and vendors.
    add.fields().Add("AssignToObject", std::to_string(sdk::values::kAssignToCustomer));
    add.fields().Add("AssignToObject", std::to_string(sdk::values::kAssignToVendor));
    // The reply is not read: a field that exists already is refused, which is fine.
    trip.Execute(set, "CheckAndAddVaultField");
    trip.End();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    trip.CloseForHandler();
    kj::ReportHandledError(kObject, "CheckAndAddVaultField", company, error);
  }
}

// Reads the log folder from the stored settings, not from the label, so it has to run after
// WriteSettings. Only the default folder is created; for a folder of the user's own nothing is
// made or tested and the answer is "SUCCESS".
std::string SetupForm::SetupLogDirectory() {
  using namespace a_GlobalFunctions;
  const std::string company = CompanyName.Text();
  try {
    const std::string default_dir = DefaultLogDir();
    // An exact text comparison. It holds for the default folder because StoredLogDir saves the
    // path in the form it was given, not in the native form the label shows.
    if (LookupLogDir(company) == default_dir) {
      const std::string tail = "\\" + FolderBrandName() + "\\" + BrandName() + " KJ\\Logs";
      // Cuts the known ending off the default path to find the folder above the brand's. This
      // relies on DefaultLogDir ending in exactly this tail, so the two must change together.
      const std::string base = default_dir.substr(0, default_dir.size() - tail.size());
      // The profile's "Application Data" folder is the system's own on Windows; here the
      // profile may be new, so it is made when the profile itself is there.
      if (!FolderExists(base)) MakeFolder(base);
      // MakeFolder makes one level at a time, so the folders are built from the top down: brand
      // folder, then program folder, then Logs. Levels that exist are left alone, which lets a
      // repeated Update pass through.
      const std::string brand_folder = base + "\\" + FolderBrandName();
      if (!FolderExists(brand_folder)) MakeFolder(brand_folder);
      const std::string program_folder = brand_folder + "\\" + BrandName() + " KJ";
      if (!FolderExists(program_folder)) MakeFolder(program_folder);
      const std::string logs = program_folder + "\\Logs";
      if (!FolderExists(logs)) MakeFolder(logs);
    }
    return "SUCCESS";
  } catch (...) {
    const kj::AppError err = kj::AppErrorFrom(std::current_exception());
    ReportError(LogFolderFailureMessage(err), company, err.number(), err.source());
    // The empty answer keeps the set-up window open. The settings are already stored by then, so
    // the user can choose another folder and press Update again.
    return {};
  }
}

// Error 76 from MakeFolder gives "... SetupLogDirectory: Path not found. Tessaro does not have
// permission ...", while error 75 ends after "Path/File access error". The choice rests on the
// kind, not on the number or the wording.
std::string LogFolderFailureMessage(const kj::AppError& failure) {
  std::string message = "SetupForm - Error on SetupLogDirectory: " + failure.description();
  if (failure.kind() == kj::base::StatusKind::kNotFound) {
    message +=
        ". Tessaro does not have permission to access the selected directory. Please try a "
        "different directory.";
  }
  return message;
}

void SetupForm::WriteSettings(const std::string& company) {
  using namespace a_GlobalFunctions;
  // The first setting that cannot be saved throws, which skips the rest and goes to the handler of
  // UpdateButton_Click. Settings written before it stay, as nothing is rolled back.
  auto put = [&](const char* name, const std::string& value) {
    const std::int32_t code = SaveCompanySetting(company, name, value);
    if (code != 0) {
      throw kj::AppError(code, kObject, std::string("The setting ") + name + " could not be saved");
    }
  };
  auto flag = [&](const char* name, const ui::CheckBox& box) {
    put(name, box.Checked() ? "1" : "0");
  };
  auto trim = [](const std::string& s) { return kj::TrimBlanks(s); };

  put("Username", trim(Username.Text()));
  put("Password", trim(Password[0].Text()));
  flag("LogErrors", LogErrors);
  flag("VerboseLog", verboselog);
  flag("PWProtect", PWProtect);
  // Stored as typed: blanks at either end count as part of the module password, as they do when
  // the Update compares its two boxes.
  put("QVZ_PW", ModulePW1[0].Text());
  put("QVZ_SecretKey", QVZ_SecretKey[0].Text());
  put("QVZ_AcctNum", QVZAccountNumber.Text());
  flag("MarkEmailBatch", MarkEmailBatch);
  flag("MagtekFlash", cbMagtekFlash);
  flag("Encrypted", cbEncrypted);
  flag("WriteInvoice", WriteInvoice);
  flag("WriteDescMemo", WriteDescMemo);
  put("CheckReader", CheckReader.Text());
  put("ConnectionType", ConnectionType.Text());
  put("ZTStoreID", trim(ZTStoreID[0].Text()));
  // Box 0 is the re-typed key in the layout and box 1 the first entry. Either would do, since the
  // Update goes no further unless they are equal.
  put("ZTStoreKey", trim(ZTStoreKey[0].Text()));
  put("ZTMerchantID", trim(ZTMerchantID[0].Text()));
  put("ZTLocationID", trim(ZTLocationID[0].Text()));
  // The three accounts are stored by full name. The empty entry of a list stores an empty text,
  // meaning no default.
  put("DefaultBank", trim(BankAccountList.Text()));
  put("DefaultARAccount", trim(ARList.Text()));
  put("DefaultAssetAccount", trim(AssetAccountList.Text()));
  put("MerchantType", MerchantType.Text());
  // A token, once stored, stays: replacing the adapter must not change what the gateway knows.
  if (LookupMachineKey(company).empty())
    put("MachineKey", MacAddress::GetMacAddressFrom(Adapters()));
  flag("FrankChecks", FrankChecks);
  // Must be saved before SetupLogDirectory runs, which reads this setting back to decide whether
  // to create folders.
  put("LogDir", StoredLogDir());
}

// Collects all complaints into one text, so the user sees them together in a single box, and
// writes nothing while there is one. An error thrown at any step is reported and leaves the window
// open.
void SetupForm::UpdateButton_Click() {
  const std::string company = CompanyName.Text();
  try {
    const kj::GatewayProfile& kind = kj::GatewayProfileOf(context_.gateway_kind);
    const bool cd = kind.secret_key_credentials;
    std::string messages;
    auto add = [&](const std::string& m) { messages += m + kCrLf; };
    // Two empty boxes match, so a company that does not use store keys passes.
    if (ZTStoreKey[0].Text() != ZTStoreKey[1].Text()) add("The Store Keys do not match.");
    if (Password[0].Text() != Password2[0].Text()) {
      add(std::string("The ") + (cd ? "Secret Keys" : "Passwords") + " do not match.");
    }
    if (Password[0].Text().empty()) {
      add(std::string("You must enter a ") + (cd ? "Secret Key." : "Password."));
    }
    if (Username.Text().empty()) {
      add(std::string("You must enter a ") + (cd ? "Account ID." : "Username."));
    }
    // Asked only when the entries have passed so far, which spares the gateway a request for
    // credentials already known to be incomplete or mistyped.
    if (kind.setup_checks_credentials && messages.empty()) {
      if (!a_PaymentFunctions::CheckCredentials(Gateway(), company, Username.Text(),
                                                Password[0].Text())) {
        add("Your credentials are invalid.");
      }
    }
    // The module passwords are compared only while protection is switched on.
    if (PWProtect.Checked() && ModulePW1[0].Text() != ModulePW2[0].Text()) {
      add("The Module Passwords you provided do not match.");
    }
    // Unlike the check above, this one runs whatever was found before, so its complaint can appear
    // beside the others.
    if (!ValidateGatewayCredentials()) {
      add("Your credentials conflict with those from the Gateway, please verify your entries "
          "and try again.");
    }
    if (!messages.empty()) {
      runtime().MsgBox(messages, ui::vbOKOnly, Title());
      return;
    }
    // With no company key there is nowhere to store the settings. The form stays open and no
    // message is shown, though the checks have run by now.
    if (company.empty()) return;

    WriteSettings(company);
    CheckAndAddVaultField();
    // The closing message and the unload depend on the log folder alone; a failure to add the
    // stored-record field has been reported and does not hold the window open.
    if (SetupLogDirectory() == "SUCCESS") {
      runtime().MsgBox(std::string("Update complete") + kCrLf + kCrLf +
                           "Please Note:  If you change your KJ file name, you will have to "
                           "re-setup the " +
                           context_.brand + " KJ.",
                       ui::vbOKOnly, Title());
      Hide();
      Unload();
    }
  } catch (...) {
    kj::ReportHandledError(kObject, "UpdateButton_Click", company, std::current_exception());
  }
}

// Changes only the form, so nothing is stored until the Update. Folders should reach the label
// through here: a caption set directly is later saved as shown, because log_dir_ does not match
// it.
void SetupForm::ShowLogDir(const std::string& folder) {
  log_dir_ = folder;
  LogDir.SetCaption(platform::win::ToNativePath(folder).string());
}

std::string SetupForm::StoredLogDir() const {
  // The label shows the folder natively; a folder shown as it was given keeps the form it was
  // given in (the default folder stays the program's own path, which the log-folder step and
  // the other readers of LogDir compare with), anything else is stored as the label shows it.
  const std::string shown = LogDir.Caption();
  // If folder A was given and the label still reads as A's native form, A itself is returned; if
  // the label now reads B, B is returned. An empty log_dir_ means no folder was given, so the
  // label decides.
  if (!log_dir_.empty() && shown == platform::win::ToNativePath(log_dir_).string()) {
    return log_dir_;
  }
  return shown;
}

void SetupForm::BrowseForLogDir_Click() {
  // The picker starts at the folder as stored, not at what the label shows now.
  const std::string chosen = SelectFolder::BrowseForFolder(
      *this,
      platform::win::ToNativePath(a_GlobalFunctions::LookupLogDir(CompanyName.Text())).string(),
      "Please select a folder:", false, false);
  // An empty answer means the user cancelled or chose an item without a path, and the folder shown
  // before stays.
  if (!chosen.empty()) ShowLogDir(chosen);
}

// Passing the program's own path through ShowLogDir lets StoredLogDir hand it back unchanged, so
// SetupLogDirectory recognises it as the default and creates its folders.
void SetupForm::SetDefaultLogPath_Click() { ShowLogDir(a_GlobalFunctions::DefaultLogDir()); }
