// The stored-record window: its design, load step, lists, field visibility, reset and event
// handlers. Customer reads and changes: update_vault_only_data.cpp; entries, request and
// submit: update_vault_only_submit.cpp.
#include "app/vault/update_vault_only_form.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string_view>

#include "app/engine/lookup_lists.h"
#include "app/payments/customer_record.h"
#include "app/payments/entry_checks.h"
#include "app/shell/forms/box_edits.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/payment_layout.h"
#include "app/shell/text_helpers.h"
#include "app/shell/forms/type_ahead.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"

namespace ui = platform::ui;
namespace engine = kj::engine;

namespace {

constexpr char kObject[] = "UpdateVaultOnly";
constexpr char kNote[] =
    "NOTE: When updating credit card or ACH information, ALL related information must be "
    "entered.  For example, when updating an expiration date, the credit card number must also "
    "be entered.";

using K = ui::ControlKind;
using kj::layout::AddressFrame;
using kj::layout::AddressFrameKind;
using kj::layout::AchFrame;
using kj::layout::CardFrame;
using kj::layout::Field;
using kj::layout::FieldCaption;
using kj::layout::kFieldFont;
using kj::layout::kFrameFont;
using kj::layout::List;
using kj::layout::Logo;
using kj::layout::Star;
using ui::Bounds;

ui::LayoutRow Box(std::string_view name, std::string_view caption, int top) {
  ui::LayoutRow row = kj::layout::CheckBox(name, caption);
  row.at = Bounds{8400, top, 4935, 255};
  return row;
}

ui::LayoutRow Button(std::string_view name, std::string_view caption, int left, unsigned state) {
  return kj::layout::Button(name, caption, left, 6960, state);
}


// clang-format off
const ui::LayoutRow kUpdateVaultOnlyLayout[] = {
    {.control = "HeaderLine", .kind = K::kLine, .at = Bounds{0, 1560, 13575, 1560}},
    Logo("KestrunOrvalisLogo", -1, "KestrunOrvalisLogo", 0),
    Logo("VantorLogo", -1, "VantorLogo", 0),
    Logo("TelmLogo", -1, "TelmLogo", 0),
    Logo("OstrelLogo", -1, "OstrelLogo", ui::kHidden),
    Logo("CindralLogo", -1, "CindralLogo", ui::kHidden),
    Logo("OtherLogo", 0, {}, ui::kHidden),
    Logo("OtherLogo", 1, {}, ui::kHidden),
    {.control = "CompanyName", .kind = K::kTextBox, .state = ui::kHidden},
    {.control = "VaultID", .kind = K::kTextBox, .state = ui::kHidden | ui::kLocked},
    {.control = "Vault_Label", .kind = K::kLabel, .caption = "Vault ID", .state = ui::kHidden},
    {.control = "XMLTEST", .kind = K::kTextBox, .caption = "Text1", .state = ui::kHidden},
    {.control = "ReqMessage", .kind = K::kLabel, .caption = "* = Required",
     .at = Bounds{12000, 120, 1335, 255}, .fore_color = ui::vbRed},
    Box("CreateNewCustomer", "Create New KJ Customer", 480),
    Box("UpdateCustRecord", "Update Existing KJ Customer", 840),
    Box("UpdateBillingInfo", "Update KJ Customer Credit Card Info", 1200),

    FieldCaption("CustomerLabel", "Customer", 240, 1800),
    List("CustomerList", 1800, 1800, 4095, {}, ui::kSorted),
    Field("NewCustName", 1800, 1800, 4095, {}, ui::kHidden),
    Star("Req", 0, 5940, 1800),
    FieldCaption("PMLabel", "Payment Method", 240, 2160),
    List("PaymentMethods", 1800, 2160, 4095, {}, ui::kSorted),
    Star("Req", 1, 5940, 2160),
    {.control = "PaymentType", .index = UpdateVaultOnly::kPayCard, .kind = K::kOptionButton,
     .caption = "Credit Card", .at = Bounds{1800, 2520, 1455, 255}, .state = ui::kChosen},
    {.control = "PaymentType", .index = UpdateVaultOnly::kPayAch, .kind = K::kOptionButton,
     .caption = "ACH (E-Check)", .at = Bounds{3360, 2520, 1695, 255}},
    {.control = "Label1", .kind = K::kLabel, .caption = kNote,
     .at = Bounds{240, 2880, 5655, 615}, .fore_color = ui::vbRed},
};

// Under the card and bank-account frames.
const ui::LayoutRow kUpdateVaultOnlyContact[] = {
    FieldCaption("PhoneLabel", "Phone", 240, 6360),
    Field("Billing_Phone", 960, 6360, 2055),
    FieldCaption("EMailLabel", "E-Mail", 3120, 6360),
    Field("Billing_EMail", 3840, 6360, 2055),
};

const ui::LayoutRow kUpdateVaultOnlyButtons[] = {
    Button("Command1", "Update Vault and Close", 240, 0),
    Button("Command2", "Update Vault and New", 2160, ui::kDefault),
    Button("Cancelbutton", "Cancel", 4080, 0),
};
// clang-format on

}  // namespace

UpdateVaultOnly::UpdateVaultOnly(ui::Runtime& runtime)
    : CardOrBankForm(runtime, "UpdateVaultOnly", kObject),
      build{a_GlobalFunctions::BrandName(), a_GlobalFunctions::GatewayKind(), nullptr} {
  Move(0, 0, 13575, 7860);
  SetBackColor(ui::vbWhite);
  ui::ApplyLayout(*this, kUpdateVaultOnlyLayout);
  ui::ApplyLayout(*this, CardFrame(Bounds{240, 3600, 5655, 1335}));
  ui::ApplyLayout(*this, AchFrame(Bounds{240, 3600, 5655, 2655}));
  ui::ApplyLayout(*this, kUpdateVaultOnlyContact);
  ui::ApplyLayout(*this, AddressFrame(AddressFrameKind::kBilling, Bounds{6480, 1800, 6975, 2295}));
  ui::ApplyLayout(*this, AddressFrame(AddressFrameKind::kShipping, Bounds{6480, 4200, 6975, 2295}));
  ui::ApplyLayout(*this, kUpdateVaultOnlyButtons);
  TakeLayoutOrder();

  // Typing stops at the gateway field's length; validation catches what code or a paste put in.
  const std::pair<ui::TextBox*, const char*> limited[] = {
      {&CCNumber, "CCNumber"},      {&ExpDate, "CCExpDate"},          {&CVV, "CVV"},
      {&RoutingNumber, "CheckABA"}, {&AccountNumber, "CheckAccount"}, {&CheckName, "CheckName"},
      {&Billing_Phone, "Phone"},    {&Billing_EMail, "EMail"}};
  for (const auto& [box, element] : limited) {
    if (const int limit = a_PaymentFunctions::EntryMaxLength(element); limit > 0) {
      box->SetMaxLength(limit);
    }
  }

  for (ui::ComboBox* list :
       {&CustomerList, &PaymentMethods, &AcctHolderType, &AccountType, &SecCode}) {
    list->OnKeyPress = [list](int& key) { kj::AutoCompleteDropDown(*list, key); };
  }
  CustomerList.OnClick = [this] { CustomerList_Click(); };
  PaymentMethods.OnClick = [this] { PaymentMethods_Click(); };
  PaymentType.ForEach([this](int, ui::OptionButton& b) { b.OnClick = [this] { HideShow(); }; });
  CreateNewCustomer.OnClick = [this] { CreateNewCustomer_Click(); };
  CCNumber.OnChange = [this] { CCNumber_Change(); };
  ExpDate.OnChange = [this] { ExpDate_Change(); };
  SecCode.OnChange = [this] { SecCode_Change(); };
  SecCode.OnClick = [this] { SecCode_Change(); };
  Cancelbutton.OnClick = [this] { Cancelbutton_Click(); };
  Command1.OnClick = [this] { UpdateClick(/*close=*/true); };
  Command2.OnClick = [this] { UpdateClick(/*close=*/false); };
}

int UpdateVaultOnly::ChosenPaymentType() const { return ui::ChosenIndex(PaymentType); }

void UpdateVaultOnly::Form_Load() {
  Handled("Form_Load", [&] {
    PaymentType[kPayAch].SetVisible(true);
    ShowBrandLogos(build.brand);
    const bool velt =
        kj::GatewayProfileOf(build.gateway_kind).stored_records == kj::StoredRecords::kVelt;
    const std::string record = velt ? "Velt" : "Vault";
    Command1.SetCaption("Update " + record + " and Close");
    Command2.SetCaption("Update " + record + " and New");
    SetCaption(build.brand + " KJ - Update " + record + " Record.");
    Trace("After FormLoad");
    ClearForm();
    CCFrame.SetVisible(true);
    ACHFrame.SetVisible(false);
    BuildCustomerDropDown();
    BuildPaymentTypeDropDown();
    HideShow();
    Trace("After FormLoad");
  });
}

// --- Lists ---

void UpdateVaultOnly::BuildCustomerDropDown() {
  // Every customer, inactive ones too: a record may be kept for any of them.
  Handled("BuildCustomerDropDown", [&] { FillCustomerList(engine::WhichCustomers::kAll); });
}

void UpdateVaultOnly::BuildPaymentTypeDropDown() {
  // Where stored records are cards only, the bank-account methods are not offered.
  static constexpr std::string_view kLeftOut[] = {"Cash"};
  static constexpr std::string_view kLeftOutCardsOnly[] = {"Cash", "ACH", "E-Check", "Check"};
  FillPaymentMethods(kj::GatewayProfileOfBrand(build.brand).stored_record_bank_accounts
                         ? std::span<const std::string_view>(kLeftOut)
                         : std::span<const std::string_view>(kLeftOutCardsOnly));
}

void UpdateVaultOnly::BuildSECCodeDropDown() {
  Handled("BuildSECCodeDropDown", [&] {
    // The kind's codes but "CTX", which this window never offers.
    FillSecCodes(build.gateway_kind, "CTX");
  });
}

// --- Reset and visibility ---

void UpdateVaultOnly::ClearForm() {
  Handled("ClearForm", [&] {
    for (ui::TextBox* box : {&RoutingNumber, &AccountNumber, &CheckName}) box->SetText("");
    UpdateCustRecord.SetValue(ui::vbUnchecked);
    UpdateBillingInfo.SetValue(ui::vbUnchecked);
    for (ui::TextBox* box : {&CCNumber,
                             &ExpDate,
                             &Billing_FirstName,
                             &Billing_LastName,
                             &Billing_Company,
                             &Billing_Address1,
                             &Billing_Address2,
                             &Billing_City,
                             &Billing_State,
                             &Billing_Zip,
                             &Billing_Country,
                             &Shipping_FirstName,
                             &Shipping_LastName,
                             &Shipping_Company,
                             &Shipping_Address1,
                             &Shipping_Address2,
                             &Shipping_City,
                             &Shipping_State,
                             &Shipping_Zip,
                             &Shipping_Country,
                             &Billing_Phone,
                             &Billing_EMail,
                             &CVV,
                             &VaultID}) {
      box->SetText("");
    }
    read_ = {};
    vault_id_before_new_.clear();
    BuildSECCodeDropDown();
  });
}

void UpdateVaultOnly::HideShow() {
  Handled("HideShow", [&] {
    Trace("Before HideShow");
    ShowChosenFrame();
    ShowCustomerChoice(&UpdateBillingInfo);
    for (ui::Control* c : std::initializer_list<ui::Control*>{
             &PaymentType[kPayCard], &PaymentType[kPayAch], &PaymentMethods, &PMLabel, &Req[1]}) {
      c->SetVisible(true);
    }
    Trace("After HideShow");
  });
}

// --- Events ---

void UpdateVaultOnly::CustomerList_Click() {
  PopulateCustomerData(CustomerList.Text());
  HideShow();
}

void UpdateVaultOnly::PaymentMethods_Click() {
  const int type = kj::customer::IsAchMethodName(PaymentMethods.Text()) ? kPayAch : kPayCard;
  PaymentType[type].SetValue(true);  // its click sets the frames
}

void UpdateVaultOnly::CreateNewCustomer_Click() {
  // A new customer never takes over the stored record of the customer read before: its request
  // is an add. The id comes back when the tick goes and that customer is still chosen.
  if (CreateNewCustomer.Checked()) {
    if (!VaultID.Text().empty()) vault_id_before_new_ = VaultID.Text();
    VaultID.SetText("");
  } else if (!vault_id_before_new_.empty() && !read_.name.empty() &&
             CustomerList.Text() == read_.name) {
    VaultID.SetText(vault_id_before_new_);
    vault_id_before_new_.clear();
  }
  HideShow();
}

void UpdateVaultOnly::CCNumber_Change() { kj::RemoveCharacters(CCNumber, " "); }
void UpdateVaultOnly::ExpDate_Change() { kj::RemoveCharacters(ExpDate, "/-"); }

void UpdateVaultOnly::SecCode_Change() {
  SECDesc.SetText(a_GlobalFunctions::SECCodeDescription(SecCode.Text()));
}

void UpdateVaultOnly::Cancelbutton_Click() { CancelAndUnload({}); }

namespace kj::vault {

void OpenUpdateVaultOnly(ui::Runtime& runtime, const std::string& company) {
  auto& f = runtime.Get<UpdateVaultOnly>();
  f.CompanyName.SetText(company);
  f.Show(ui::vbModeless);
  f.CustomerList.SetText("");
  f.PaymentMethods.SetText("");
  f.ClearForm();
}

}  // namespace kj::vault
