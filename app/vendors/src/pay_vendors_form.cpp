// The vendor payment window: its design, load step, lists, event handlers, field visibility, the
// reads of the chosen vendor and bill, validation, reset and the submit step's hand-over.
#include "app/vendors/pay_vendors_form.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string_view>

#include "app/paymentform/form_window.h"
#include "app/payments/program_environment.h"
#include "app/payments/regional.h"
#include "app/sidedb/side_database.h"
#include "app/shell/forms/box_edits.h"
#include "app/shell/app_error.h"
#include "app/shell/brand_profile.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/payment_layout.h"
#include "app/shell/text_helpers.h"
#include "app/shell/forms/type_ahead.h"
#include "app/engine/request_writer.h"
#include "app/vendors/vendor_data.h"
#include "app/vendors/vendor_submit.h"
#include "app/vendors/vendor_validation.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"

namespace ui = platform::ui;
namespace engine = kj::engine;

namespace {

constexpr char kObject[] = "PayVendors";

constexpr char kAddToVaultOL[] =
    "Click this checkbox to update the Customer Vault with the information from this "
    "transaction, to be used as the default information for future transactions.";
constexpr char kAddToVaultCD[] =
    "Click this checkbox to save the Transaction ID from this credit card or ACH transaction as "
    "a Vault ID to be used as the default information for future transactions.";
constexpr char kUseVaultDesigned[] =
    "You have previously paid this Vendor with ACH.  Click here to use the stored payment "
    "information for this transaction.";
constexpr char kUseVaultForVendor[] =
    "You have previously paid this vendor with ACH.  Check this box to use the information on "
    "file to bill this client.";
constexpr char kCheckMethod[] = "Check";
constexpr char kBillDescription[] = "Payment for Bill with Ref: ";

using K = ui::ControlKind;
using ui::Bounds;
using kj::layout::Button;
using kj::layout::CheckBox;
using kj::layout::Field;
using kj::layout::FieldCaption;
using kj::layout::kCaptionFont;
using kj::layout::kFieldFont;
using kj::layout::kFrameFont;
using kj::layout::List;
using kj::layout::Logo;
using kj::layout::Star;

// A row of a control-array element.
ui::LayoutRow At(ui::LayoutRow row, int index) {
  row.index = index;
  return row;
}

ui::LayoutRow UpdateVendorRecordBox() {
  ui::LayoutRow row = CheckBox("UpdateVendorRecord", "Update Vendor Record");
  row.at = Bounds{4800, 600, 3495, 255};
  return row;
}

constexpr std::string_view kHolderTypes[] = {"business", "personal"};
constexpr std::string_view kAccountTypes[] = {"checking", "savings"};

// clang-format off
const ui::LayoutRow kPayVendorsLayout[] = {
    Logo("KestrunOrvalisLogo", -1, "KestrunOrvalisLogo", 0),
    Logo("VantorLogo", -1, "VantorLogo", 0),
    Logo("TelmLogo", -1, "TelmLogo", 0),
    Logo("CindralLogo", -1, "CindralLogo", ui::kHidden),
    Logo("OstrelLogo", -1, "OstrelLogo", ui::kHidden),
    Logo("OtherLogo", 0, {}, ui::kHidden),
    Logo("OtherLogo", 1, {}, ui::kHidden),
    {.control = "CompanyName", .kind = K::kTextBox, .state = ui::kHidden},
    {.control = "VaultID", .index = 0, .kind = K::kTextBox, .state = ui::kHidden | ui::kLocked},
    {.control = "Vault_Label", .index = 0, .kind = K::kLabel, .caption = "Vault ID",
     .state = ui::kHidden},
    // Beside the logos: the legend of the red stars, and the box under it.
    {.control = "ReqMessage", .index = 1, .kind = K::kLabel, .caption = "* = Required",
     .at = Bounds{4800, 240, 1455, 255}, .fore_color = ui::vbRed},
    UpdateVendorRecordBox(),

    At(FieldCaption("VendorLabel", "Vendor", 240, 2160), 0),
    List("VendorList", 1800, 2160, 4095, {}, ui::kSorted),
    Star("Req", 0, 5940, 2160),
    At(FieldCaption("BillLabel", "Open Bills", 240, 2520), 2),
    List("OpenBills", 1800, 2520, 4095, {}, ui::kSorted),
    Star("InvReq", 1, 5940, 2520),
    At(FieldCaption("PMLabel", "Payment Method", 3600, 4200, {}, ui::kHidden), 1),
    List("PaymentMethods", 3600, 4440, 2295, {}, ui::kSorted | ui::kHidden),
    Star("Req", 1, 5940, 4440, ui::kHidden),
    At(FieldCaption("Amount_Label", "Amount", 240, 2880), 1),
    At(FieldCaption("DollarSign", "$", 1620, 2880), 1),
    At(Field("Amount", 1800, 2880, 1455), 1),
    Star("AmtReq", 0, 3300, 2880),
    At(FieldCaption("Total_Due_Label", "Total Due", 3600, 2880), 0),
    {.control = "TotalDue", .index = 0, .kind = K::kTextBox, .at = Bounds{4680, 2880, 1215, 285},
     .state = ui::kLocked, .font = &kFieldFont, .border_style = 0},
    At(FieldCaption("OrderDescription_Label", "Description", 240, 3240), 0),
    At(Field("OrderDescription", 1800, 3240, 4095), 0),
    {.control = "PaymentType", .index = 1, .kind = K::kOptionButton, .caption = "ACH (E-Check)",
     .at = Bounds{1800, 4080, 1695, 255}, .state = ui::kHidden | ui::kChosen},
    {.control = "ApplyFrame", .kind = K::kFrame, .at = Bounds{8400, 120, 4935, 975},
     .state = ui::kHidden},
    {.control = "ApplyMethod", .index = 0, .kind = K::kOptionButton,
     .caption = "Apply To Specific Bill", .at = Bounds{240, 240, 4455, 255},
     .container = "ApplyFrame", .state = ui::kChosen},
    {.control = "ApplyMethod", .index = 1, .kind = K::kOptionButton,
     .caption = "Apply To Vendor's Open Bills", .at = Bounds{240, 600, 4455, 255},
     .container = "ApplyFrame"},
    {.control = "UseVault", .kind = K::kCheckBox, .caption = kUseVaultDesigned,
     .at = Bounds{240, 3600, 5655, 435}, .state = ui::kHidden, .fore_color = ui::vbRed},

    // The two payment frames share one place; their boxes are put into them below.
    {.control = "ACHFrame", .index = 1, .kind = K::kFrame, .caption = "ACH Info",
     .at = Bounds{240, 4560, 5655, 2655}, .font = &kFrameFont},
    At(FieldCaption("RoutingNumberLabel", "Routing Number", 120, 360), 1),
    At(Field("RoutingNumber", 1800, 360, 2775), 1),
    At(FieldCaption("AccountNumberLabel", "Account Number", 120, 720), 2),
    At(Field("AccountNumber", 1800, 720, 2775, {}, ui::kSensitive), 2),
    At(FieldCaption("CheckNameLabel", "Name On Account", 120, 1080), 0),
    At(Field("CheckName", 1800, 1080, 2775), 0),
    At(FieldCaption("AcctHolderTypeLabel", "Acct Holder Type", 120, 1440), 0),
    At(List("AcctHolderType", 1800, 1440, 1455, {}, 0, "business", kHolderTypes), 0),
    At(FieldCaption("AccountTypeLabel", "Account Type", 120, 1800), 1),
    At(List("AccountType", 1800, 1800, 1455, {}, 0, "checking", kAccountTypes), 1),
    At(FieldCaption("SecCodeLabel", "SEC Code", 120, 2160), 1),
    At(List("SecCode", 1800, 2160, 855, {}, 0, "TEL"), 1),
    {.control = "SECDesc", .index = 0, .kind = K::kTextBox, .at = Bounds{2760, 2160, 2775, 285},
     .state = ui::kLocked, .font = &kFieldFont, .border_style = 0},

    {.control = "CCFrame", .index = 0, .kind = K::kFrame, .caption = "Credit Card Info",
     .at = Bounds{240, 4560, 5655, 1335}, .font = &kFrameFont},
    At(FieldCaption("CCNumberLabel", "Credit Card Number", 120, 360), 0),
    At(Field("CCNumber", 1800, 360, 2775, {}, ui::kSensitive), 0),
    At(FieldCaption("ExpDateLabel", "Exp Date (MMYY)", 120, 720), 1),
    At(Field("ExpDate", 1800, 720, 735), 1),
    At(FieldCaption("CVVLabel", "CVV2", 3000, 720), 2),
    At(Field("CVV", 3600, 720, 735, {}, ui::kSensitive), 2),

    {.control = "BillingFrame", .index = 0, .kind = K::kFrame, .caption = "Vendor Address",
     .at = Bounds{6480, 2040, 6975, 2655}, .font = &kFrameFont},
    // Two columns of caption and box, as the payment windows' address frames have them.
    {.control = "BillingLabel", .index = 0, .kind = K::kLabel, .caption = "First Name",
     .at = Bounds{120, 390, 1035, 255}, .font = &kCaptionFont},
    At(Field("Billing_FirstName", 1200, 360, 2055), 0),
    {.control = "BillingLabel", .index = 1, .kind = K::kLabel, .caption = "Last Name",
     .at = Bounds{3360, 390, 1035, 255}, .font = &kCaptionFont},
    At(Field("Billing_LastName", 4440, 360, 2055), 2),
    {.control = "BillingLabel", .index = 2, .kind = K::kLabel, .caption = "Company",
     .at = Bounds{120, 750, 1035, 255}, .font = &kCaptionFont},
    At(Field("Billing_Company", 1200, 720, 2055), 3),
    {.control = "BillingLabel", .index = 3, .kind = K::kLabel, .caption = "Address 1",
     .at = Bounds{3360, 750, 1035, 255}, .font = &kCaptionFont},
    At(Field("Billing_Address1", 4440, 720, 2055), 4),
    {.control = "BillingLabel", .index = 4, .kind = K::kLabel, .caption = "Address 2",
     .at = Bounds{120, 1110, 1035, 255}, .font = &kCaptionFont},
    At(Field("Billing_Address2", 1200, 1080, 2055), 5),
    {.control = "BillingLabel", .index = 5, .kind = K::kLabel, .caption = "City",
     .at = Bounds{3360, 1110, 1035, 255}, .font = &kCaptionFont},
    At(Field("Billing_City", 4440, 1080, 2055), 6),
    {.control = "BillingLabel", .index = 6, .kind = K::kLabel, .caption = "State",
     .at = Bounds{120, 1470, 1035, 255}, .font = &kCaptionFont},
    At(Field("Billing_State", 1200, 1440, 2055), 7),
    {.control = "BillingLabel", .index = 7, .kind = K::kLabel, .caption = "Zip",
     .at = Bounds{3360, 1470, 1035, 255}, .font = &kCaptionFont},
    At(Field("Billing_Zip", 4440, 1440, 2055), 8),
    {.control = "BillingLabel", .index = 8, .kind = K::kLabel, .caption = "Country",
     .at = Bounds{120, 1830, 1035, 255}, .font = &kCaptionFont},
    {.control = "Billing_Country", .index = 9, .kind = K::kTextBox,
     .at = Bounds{1200, 1800, 735, 285}, .font = &kFieldFont, .max_length = 2,
     .tooltip = "2 Character Country Code"},
    At(FieldCaption("Billing_Phone_Label", "Phone", 6480, 4800), 10),
    At(Field("Billing_Phone", 7200, 4800, 2055), 10),
    At(FieldCaption("Billing_EMail_Label", "E-Mail", 9360, 4800), 11),
    At(Field("Billing_EMail", 10080, 4800, 3255), 11),

    {.control = "AddToVault", .kind = K::kCheckBox, .caption = kAddToVaultOL,
     .at = Bounds{240, 7320, 5655, 615}},
    Button("Command1", "Process and Close", 240, 8040, 0),
    Button("Command2", "Process and New", 2160, 8040, ui::kDefault),
    Button("Cancelbutton", "Cancel", 4080, 8040, ui::kCancel),
};
// clang-format on

}  // namespace

PayVendors::PayVendors(ui::Runtime& runtime)
    : PaymentForm(runtime, "PayVendors", kObject),
      build{a_GlobalFunctions::BrandName(), a_GlobalFunctions::GatewayKind()} {
  Move(0, 0, 13575, 9015);
  SetBackColor(ui::vbWhite);
  ui::ApplyLayout(*this, kPayVendorsLayout);
  TakeLayoutOrder();
  for (ui::Control* c :
       std::initializer_list<ui::Control*>{&RoutingNumberLabel[1], &RoutingNumber[1],
                                           &AccountNumberLabel[2], &AccountNumber[2],
                                           &CheckNameLabel[0], &CheckName[0],
                                           &AcctHolderTypeLabel[0], &AcctHolderType[0],
                                           &AccountTypeLabel[1], &AccountType[1],
                                           &SecCodeLabel[1], &SecCode[1], &SECDesc[0]}) {
    c->SetContainer(ACHFrame[1]);
  }
  for (ui::Control* c : std::initializer_list<ui::Control*>{
           &CCNumberLabel[0], &CCNumber[0], &ExpDateLabel[1], &ExpDate[1], &CVVLabel[2], &CVV[2]}) {
    c->SetContainer(CCFrame[0]);
  }
  for (ui::Control* c : std::initializer_list<ui::Control*>{
           &Billing_FirstName[0], &Billing_LastName[2], &Billing_Company[3], &Billing_Address1[4],
           &Billing_Address2[5], &Billing_City[6], &Billing_State[7], &Billing_Zip[8],
           &Billing_Country[9]}) {
    c->SetContainer(BillingFrame[0]);
  }
  BillingLabel.ForEach([this](int, ui::Label& l) { l.SetContainer(BillingFrame[0]); });

  for (ui::ComboBox* list : {&VendorList, &OpenBills, &SecCode[1], &AcctHolderType[0],
                             &AccountType[1]}) {
    list->OnKeyPress = [list](int& key) { kj::AutoCompleteDropDown(*list, key); };
  }
  VendorList.OnClick = [this] { VendorList_Click(); };
  OpenBills.OnClick = [this] { PopulateBillData(OpenBills.Text()); };
  SecCode[1].OnClick = [this] {
    SECDesc[0].SetText(a_GlobalFunctions::SECCodeDescription(SecCode[1].Text()));
  };
  UseVault.OnClick = [this] { HideShow(); };
  PaymentMethods.OnClick = [this] { PaymentType[1].SetValue(true); };
  PaymentType[1].OnClick = [this] { HideShow(); };
  CCNumber[0].OnChange = [this] { CCNumber_Change(); };
  Cancelbutton.OnClick = [this] { Cancelbutton_Click(); };
  Command1.OnClick = [this] { ProcessClick(/*close_after=*/true); };
  Command2.OnClick = [this] {
    try {
      ProcessClick(/*close_after=*/false);
    } catch (...) {
      ReportFailure("Command2_Click");
    }
  };
}

void PayVendors::Form_Load() {
  Handled("Form_Load", [&] {
    ShowBrandLogos(build.brand);
    const bool card_brand = kj::BrandProfileOf(build.brand).vendors_pay_by_card;
    CCFrame[0].SetVisible(card_brand);
    ACHFrame[1].SetVisible(!card_brand);
    switch (kj::GatewayProfileOf(build.gateway_kind).stored_records) {
      case kj::StoredRecords::kTokens: AddToVault.SetCaption(kAddToVaultCD); break;
      case kj::StoredRecords::kVelt:
        AddToVault.SetCaption("Click this checkbox to update the " + build.brand +
                              " Velt with the information from this transaction, to be used as "
                              "the default information for future transactions.");
        break;
      case kj::StoredRecords::kVault: break;  // the designed caption
    }
    SetCaption(build.brand + " KJ - Pay Vendors");
    Trace("After FormLoad");
    ClearForm();
    AddToVault.SetValue(ui::vbUnchecked);
    UseVault.SetValue(ui::vbUnchecked);
    ACHFrame[1].SetVisible(false);
    BuildPaymentTypeDropDown();
    BuildVendorDropDown();
    HideShow();
    Trace("After FormLoad");
  });
}

// --- Lists ---

void PayVendors::BuildVendorDropDown() {
  Handled("BuildVendorDropDown", [&] {
    Trace("Before BuildVendorDropDown");
    const engine::LookupList names = kj::vendors::VendorNames();
    VendorList.Clear();
    VendorList.AddItem("");
    for (const std::string& name : names.entries) VendorList.AddItem(name);
    Trace("After BuildVendorDropDown");
  });
}

void PayVendors::BuildBillDropDown(const std::string& vendor) {
  Handled("BuildBillDropDown", [&] {
    Trace("Before BuildBillDropDown");
    OpenBills.Clear();
    listed_bills_.clear();
    if (!vendor.empty()) {
      const std::vector<kj::vendors::OpenBillEntry> bills = kj::vendors::OpenBillsOf(vendor);
      OpenBills.AddItem("");
      for (const kj::vendors::OpenBillEntry& b : bills) {
        OpenBills.AddItem(b.ref_number);
        listed_bills_.push_back(b.bill);
        OpenBills.SetItemData(OpenBills.NewIndex(), static_cast<long>(listed_bills_.size()));
      }
    }
    Trace("After BuildBillDropDown");
  });
}

void PayVendors::BuildPaymentTypeDropDown() {
  Handled("BuildPaymentTypeDropDown", [&] {
    PaymentMethods.Clear();
    PaymentMethods.AddItem(kCheckMethod);
    PaymentMethods.SetText(kCheckMethod);
  });
}

void PayVendors::BuildSECCodeDropDown() {
  Handled("BuildSECCodeDropDown", [&] {
    ui::ComboBox& codes = SecCode[1];
    codes.Clear();
    for (std::string_view code : kj::GatewayProfileOf(build.gateway_kind).sec_codes) {
      codes.AddItem(std::string(code));
    }
    codes.SetText("TEL");
    SECDesc[0].SetText(a_GlobalFunctions::SECCodeDescription(codes.Text()));
  });
}

// --- Events ---

void PayVendors::VendorList_Click() {
  const std::string vendor = VendorList.Text();
  PopulateVendorData(vendor);
  BuildBillDropDown(vendor);
  const std::string id = VaultID[0].Text();
  if (!id.empty() && kj::IsNumericText(id)) {
    UseVault.SetValue(ui::vbChecked);
    AddToVault.SetValue(ui::vbUnchecked);
  } else {
    UseVault.SetValue(ui::vbUnchecked);
    AddToVault.SetValue(ui::vbChecked);
  }
  HideShow();
}

void PayVendors::CCNumber_Change() { kj::RemoveCharacters(CCNumber[0], " "); }

void PayVendors::Cancelbutton_Click() { CancelAndUnload({&AddToVault, &UseVault}); }

void PayVendors::ProcessClick(bool close_after) {
  const std::string problems = ValidateClick();
  if (EntriesPass(problems, build.brand)) ProcesMe(close_after);
}

// --- Field visibility ---

void PayVendors::HideShow() {
  Handled("HideShow", [&] {
    Trace("Before HideShow");
    for (ui::Control* c : std::initializer_list<ui::Control*>{
             &TotalDue[0], &Total_Due_Label[0], &OpenBills, &InvReq[1], &BillLabel[2]}) {
      c->SetVisible(true);
    }
    const bool card_brand = kj::BrandProfileOf(build.brand).vendors_pay_by_card;
    CCFrame[0].SetVisible(card_brand);
    ACHFrame[1].SetVisible(!card_brand);
    if (UseVault.Checked()) {
      ACHFrame[1].SetVisible(false);
      CCFrame[0].SetVisible(false);
      AddToVault.SetVisible(false);
      // A hidden box asks for nothing: no stored-record change is sent behind the user's back.
      AddToVault.SetValue(ui::vbUnchecked);
    } else {
      AddToVault.SetVisible(true);
    }
    for (ui::Control* c :
         std::initializer_list<ui::Control*>{&PaymentType[1], &PaymentMethods, &PMLabel[1], &Req[1]}) {
      c->SetVisible(false);
    }
    Trace("After HideShow");
  });
}

// --- The chosen vendor and bill ---

void PayVendors::Load(ui::TextBox& box, const std::string& value) {
  box.SetText(value);
  loaded_[&box] = value;
}

void PayVendors::PopulateVendorData(const std::string& vendor) {
  ClearForm();
  Handled("PopulateVendorData", [&] {
    const std::optional<kj::vendors::VendorRead> v =
        kj::vendors::ReadVendor(vendor, build.gateway_kind);
    if (!v) return;
    if (v->has_name) {
      if (v->balance_cents) {
        Amount[1].SetText(kj::regional::PlainNumber(*v->balance_cents));
        TotalDue[0].SetText(kj::regional::Currency(*v->balance_cents));
      }
      if (v->has_address) {
        if (v->street) {
          Load(Billing_Address1[4], v->street->line1);
          Load(Billing_Address2[5], v->street->line2);
        }
        if (v->city) Load(Billing_City[6], *v->city);
        if (v->state) Load(Billing_State[7], *v->state);
        if (v->zip) Load(Billing_Zip[8], *v->zip);
        if (v->country) Load(Billing_Country[9], *v->country);
        if (v->company_name) Load(Billing_Company[3], *v->company_name);
        if (v->first_name) Load(Billing_FirstName[0], *v->first_name);
        if (v->last_name) Load(Billing_LastName[2], *v->last_name);
      }
    }
    VaultID[0].SetText(v->stored.id);
    const bool usable = !v->stored.id.empty() && kj::IsNumericText(v->stored.id);
    std::string caption = kUseVaultForVendor;
    if (usable && !v->stored.last_four.empty()) {
      caption += " Last 4 of Account: " + v->stored.last_four;
    }
    UseVault.SetCaption(caption);
    UseVault.SetVisible(usable);
    if (v->phone) Load(Billing_Phone[10], *v->phone);
    if (v->email) Load(Billing_EMail[11], *v->email);
  });
}

void PayVendors::PopulateBillData(const std::string& bill) {
  if (bill.empty()) return;
  Handled("PopulateBillData", [&] {
    const std::optional<a_KJFunctions::KnownBill> chosen = ChosenBill();
    const std::optional<kj::vendors::VendorBill> found = kj::vendors::FindVendorBill(
        VendorList.Text(), bill, chosen ? chosen->txn_id : std::string());
    if (found) {
      Amount[1].SetText(kj::regional::PlainNumber(found->open_cents));
      TotalDue[0].SetText(kj::regional::Currency(found->open_cents));
    }
    OrderDescription[0].SetText(kBillDescription + bill);
  });
}

std::optional<a_KJFunctions::KnownBill> PayVendors::ChosenBill() const {
  const int index = OpenBills.ListIndex();
  if (index < 0 || OpenBills.List(index) != OpenBills.Text()) return std::nullopt;
  const long at = OpenBills.ItemData(index);
  if (at < 1 || static_cast<std::size_t>(at) > listed_bills_.size()) return std::nullopt;
  return listed_bills_[static_cast<std::size_t>(at) - 1];
}

kj::vendors::VendorBoxes PayVendors::VendorBoxes() {
  const auto box = [&](ui::TextBox& b) {
    kj::vendors::VendorBox out{b.Text(), std::nullopt};
    if (auto it = loaded_.find(&b); it != loaded_.end()) out.loaded = it->second;
    return out;
  };
  return {box(Billing_FirstName[0]), box(Billing_LastName[2]), box(Billing_Company[3]),
          box(Billing_Address1[4]),  box(Billing_Address2[5]), box(Billing_City[6]),
          box(Billing_State[7]),     box(Billing_Zip[8]),      box(Billing_Country[9]),
          box(Billing_Phone[10]),    box(Billing_EMail[11])};
}

void PayVendors::UpdateVendorInfo() {
  kj::vendors::UpdateVendorRecord(CompanyName.Text(), VendorList.Text(), VendorBoxes());
}

// --- Entries ---

engine::PaymentEntries PayVendors::Entries() {
  engine::PaymentEntries e;
  e.method = kj::BrandProfileOf(build.brand).vendors_pay_by_card ? engine::PaymentMethodKind::kCard
                                     : engine::PaymentMethodKind::kCheck;
  e.card = {CCNumber[0].Text(), ExpDate[1].Text(), CVV[2].Text()};
  e.bank = {CheckName[0].Text(),      RoutingNumber[1].Text(), AccountNumber[2].Text(),
            AcctHolderType[0].Text(), AccountType[1].Text(),   SecCode[1].Text()};
  e.stored = {AddToVault.Checked(), UseVault.Checked(), VaultID[0].Text()};
  e.amount_cents = kj::regional::ParseAmount(Amount[1].Text()).cents;
  e.description = OrderDescription[0].Text();
  e.order_id = OpenBills.Text();
  e.billing = {Billing_FirstName[0].Text(),
               Billing_LastName[2].Text(),
               Billing_Company[3].Text(),
               {Billing_Address1[4].Text(), Billing_Address2[5].Text(), Billing_City[6].Text(),
                Billing_State[7].Text(), Billing_Zip[8].Text(), Billing_Country[9].Text()},
               Billing_Phone[10].Text(),
               Billing_EMail[11].Text()};
  return e;
}

std::string PayVendors::ValidateClick() {
  return CheckEntries([&] {
    kj::vendors::VendorEntries v;
    v.vendor = VendorList.Text();
    v.bill = OpenBills.Text();
    v.payment_method = PaymentMethods.Text();
    v.amount_text = Amount[1].Text();
    if (!v.vendor.empty() && !v.bill.empty()) {
      const std::optional<a_KJFunctions::KnownBill> chosen = ChosenBill();
      if (auto bill = kj::vendors::FindVendorBill(v.vendor, v.bill,
                                                  chosen ? chosen->txn_id : std::string())) {
        v.bill_open_cents = bill->open_cents;
      }
    }
    v.entries = Entries();
    if (auto it = loaded_.find(&Billing_Phone[10]); it != loaded_.end()) {
      v.phone_on_record = it->second;
    }
    const std::pair<ui::TextBox*, const char*> boxes[] = {
        {&CCNumber[0], "CCNumber"},        {&ExpDate[1], "CCExpDate"},
        {&CVV[2], "CVV"},                  {&RoutingNumber[1], "CheckABA"},
        {&AccountNumber[2], "CheckAccount"}, {&CheckName[0], "CheckName"},
        {&Amount[1], "Amount"},            {&OrderDescription[0], "OrderDescription"},
        {&Billing_FirstName[0], "FirstName"}, {&Billing_LastName[2], "LastName"},
        {&Billing_Company[3], "Company"},  {&Billing_Address1[4], "Address1"},
        {&Billing_Address2[5], "Address2"}, {&Billing_City[6], "City"},
        {&Billing_State[7], "State"},      {&Billing_Zip[8], "Zip"},
        {&Billing_Country[9], "Country"},  {&Billing_Phone[10], "Phone"},
        {&Billing_EMail[11], "EMail"}};
    const std::pair<const char*, const char*> captions[] = {
        {"CCNumber", "Credit Card Number"}, {"CCExpDate", "Exp Date"}, {"CVV", "CVV2"},
        {"CheckABA", "Routing Number"},     {"CheckAccount", "Account Number"},
        {"CheckName", "Name On Account"},   {"Amount", "Amount"},
        {"OrderDescription", "Description"}, {"FirstName", "First Name"},
        {"LastName", "Last Name"},          {"Company", "Company"},
        {"Address1", "Address 1"},          {"Address2", "Address 2"},
        {"City", "City"},                   {"State", "State"},
        {"Zip", "Zip"},                     {"Country", "Country"},
        {"Phone", "Phone"},                 {"EMail", "E-Mail"}};
    for (std::size_t i = 0; i < std::size(boxes); ++i) {
      v.gateway_entries.push_back({captions[i].second, boxes[i].second, boxes[i].first->Text()});
    }
    const kj::vendors::VendorValidation result = kj::vendors::ValidateVendorEntries(v);
    if (result.amount) Amount[1].SetText(kj::regional::Number2(*result.amount));
    return result.problems;
  });
}

void PayVendors::ClearForm() {
  Handled("ClearForm", [&] {
    for (ui::TextBox* box :
         {&RoutingNumber[1], &AccountNumber[2], &CheckName[0], &Amount[1], &TotalDue[0],
          &Billing_FirstName[0], &Billing_LastName[2], &Billing_Company[3], &Billing_Address1[4],
          &Billing_Address2[5], &Billing_City[6], &Billing_State[7], &Billing_Zip[8],
          &Billing_Country[9], &Billing_Phone[10], &Billing_EMail[11], &OrderDescription[0],
          &VaultID[0]}) {
      box->SetText("");
    }
    loaded_.clear();
    UpdateVendorRecord.SetValue(ui::vbUnchecked);
    OpenBills.Clear();
    listed_bills_.clear();
    BuildSECCodeDropDown();
  });
}

// --- Submit ---

namespace {

class FormWindow : public kj::forms::FormWindow<kj::vendors::VendorWindow> {
 public:
  explicit FormWindow(PayVendors& f)
      : kj::forms::FormWindow<kj::vendors::VendorWindow>(
            f, kj::vendors::kVendorTexts,
            {[&f] { f.ClearForm(); }, [&f] { f.AddToVault.SetValue(ui::vbUnchecked); },
             [&f] { f.UseVault.SetValue(ui::vbUnchecked); },
             [&f] { f.ACHFrame[1].SetVisible(false); }, [&f] { f.BuildVendorDropDown(); },
             [&f] { f.BuildPaymentTypeDropDown(); }, [&f] { f.HideShow(); },
             [&f] { f.Show(ui::vbModeless); }}),
        f_(f) {}
  void SetVaultID(const std::string& id) override { f_.VaultID[0].SetText(id); }
  void UpdateVendorInfo() override { f_.UpdateVendorInfo(); }

 private:
  PayVendors& f_;
};

}  // namespace

void PayVendors::ProcesMe(bool close_after) {
  const std::string company = CompanyName.Text();
  try {
    kj::vendors::VendorSubmission s;
    s.company = company;
    s.vendor = VendorList.Text();
    s.bill = OpenBills.Text();
    s.known_bill = ChosenBill();
    s.update_vendor_record = UpdateVendorRecord.Checked();
    s.entries = Entries();
    if (s.entries.IsCheck() && !s.entries.ChargesStoredRecord()) {
      // The name on the account is sent with its "&" replaced, and the box shows what was sent.
      CheckName[0].SetText(engine::ReplaceAmpersands(CheckName[0].Text()));
      s.entries.bank.name = CheckName[0].Text();
    }
    if (ledger == nullptr) throw kj::ledger::LedgerError("the window was given none");
    a_PaymentFunctions::ProgramGatewayEnvironment env;
    FormWindow window(*this);
    kj::vendors::ProcesMe(env, kj::sidedb::ProgramSideDatabase(), *ledger, build.brand, s,
                          window, close_after);
  } catch (...) {
    kj::ReportHandledError(kObject, "ProcesMe", company, std::current_exception());
  }
}

namespace kj::vendors {

void OpenPayVendors(ui::Runtime& runtime, const std::string& company,
                    kj::ledger::ChargeLedger& ledger) {
  auto& f = runtime.Get<PayVendors>();
  f.ledger = &ledger;
  f.CompanyName.SetText(company);
  if (kj::BrandProfileOf(f.build.brand).vendors_pay_by_card) {
    f.ACHFrame[1].SetVisible(false);
    f.CCFrame[0].SetVisible(true);
  }
  f.Show(ui::vbModeless);
  f.VendorList.SetText("");
  f.UseVault.SetValue(ui::vbUnchecked);
  f.AddToVault.SetValue(ui::vbUnchecked);
  f.ClearForm();
}

}  // namespace kj::vendors
