// The keyed payment window: its design, load step, event handlers, field visibility, entry
// validation and reset. List builders: process_transaction_lists.cpp; record reads:
// process_transaction_data.cpp; the submit step: process_transaction_submit.cpp.
#include "app/keyed/process_transaction_form.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <functional>
#include <span>
#include <string_view>

#include "app/keyed/keyed_validation.h"
#include "app/payments/customer_record.h"
#include "app/payments/entry_checks.h"
#include "app/payments/regional.h"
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

namespace {

constexpr char kObject[] = "ProcessCCForm";

constexpr char kAddToVaultOL[] =
    "Click this checkbox to update the Customer Vault with the information from this "
    "transaction, to be used as the default information for future transactions.";
constexpr char kAddToVaultQVZ[] =
    "Click this checkbox to save the Transaction ID from this credit card or ACH transaction as "
    "a VELT ID to be used as the default information for future transactions.";
constexpr char kAddToVaultCD[] =
    "Click this checkbox to save the Transaction ID from this credit card or ACH transaction as "
    "a Vault ID to be used as the default information for future transactions.";

using K = ui::ControlKind;
using ui::Bounds;

using kj::layout::AddressFrame;
using kj::layout::AddressFrameKind;
using kj::layout::AchFrame;
using kj::layout::CardFrame;
using kj::layout::CheckBox;
using kj::layout::Field;
using kj::layout::FieldCaption;
using kj::layout::kBoxFont;
using kj::layout::kFieldFont;
using kj::layout::kFrameFont;
using kj::layout::List;
using kj::layout::Logo;
using kj::layout::Star;

// The keyed window's buttons stand in one row at the foot.
ui::LayoutRow Button(std::string_view name, std::string_view caption, int left, unsigned state) {
  return kj::layout::Button(name, caption, left, 8280, state);
}

ui::LayoutRow HeaderCheckBox(std::string_view name, std::string_view caption, int top) {
  ui::LayoutRow row = CheckBox(name, caption);
  row.at = Bounds{4800, top, 3495, 255};
  return row;
}

constexpr std::string_view kSecCodes[] = {"CCD", "PPD", "TEL", "WEB"};

// clang-format off
const ui::LayoutRow kProcessTransactionLayout[] = {
    {.control = "HeaderLine", .kind = K::kLine, .at = Bounds{0, 1920, 13575, 1920}},
    Logo("KestrunOrvalisLogo", -1, "KestrunOrvalisLogo", 0),
    Logo("VantorLogo", -1, "VantorLogo", 0),
    Logo("TelmLogo", -1, "TelmLogo", 0),
    Logo("CindralLogo", -1, "CindralLogo", ui::kHidden),
    Logo("OstrelLogo", -1, "OstrelLogo", ui::kHidden),
    Logo("OtherLogo", 0, {}, ui::kHidden),
    Logo("OtherLogo", 1, {}, ui::kHidden),
    {.control = "RequiredNote", .kind = K::kLabel, .caption = "* = Required",
     .at = Bounds{4800, 240, 1455, 255}, .fore_color = ui::vbRed},
    {.control = "CompanyName", .kind = K::kTextBox, .state = ui::kHidden},
    {.control = "VaultIDLabel", .kind = K::kLabel, .caption = "Vault ID", .state = ui::kHidden},
    {.control = "VaultID", .kind = K::kTextBox, .state = ui::kHidden | ui::kLocked},
    // The header's customer-record boxes, one under another between the logos and ApplyFrame.
    HeaderCheckBox("CreateNewCustomer", "Create New KJ Customer", 600),
    HeaderCheckBox("UpdateCustRecord", "Update Existing KJ Customer", 960),
    HeaderCheckBox("UpdateBillingInfo", "Update KJ Customer Credit Card Info", 1320),

    // ApplyFrame holds the four options, topmost first: 1, 0, 2, 3.
    {.control = "ApplyFrame", .kind = K::kFrame, .at = Bounds{8400, 120, 4935, 1695}},
    {.control = "ApplyMethod", .index = ProcessTransaction::kApplyOpenInvoices,
     .kind = K::kOptionButton, .caption = "Apply To Customer's Open Invoices",
     .at = Bounds{240, 240, 4455, 255}, .container = "ApplyFrame", .state = ui::kChosen},
    {.control = "ApplyMethod", .index = ProcessTransaction::kApplySpecificInvoice,
     .kind = K::kOptionButton, .caption = "Apply To Specific Invoice",
     .at = Bounds{240, 600, 4455, 255}, .container = "ApplyFrame"},
    {.control = "ApplyMethod", .index = ProcessTransaction::kApplyNewSalesReceipt,
     .kind = K::kOptionButton, .caption = "Create New Sales Receipt (No Invoice)",
     .at = Bounds{240, 960, 4455, 255}, .container = "ApplyFrame"},
    {.control = "ApplyMethod", .index = ProcessTransaction::kApplyExistingReceipt,
     .kind = K::kOptionButton, .caption = "Apply to Existing Sales Receipt",
     .at = Bounds{240, 1320, 4455, 255}, .container = "ApplyFrame"},

    // Sale area.
    FieldCaption("CustomerLabel", "Customer", 240, 2160),
    List("CustomerList", 1800, 2160, 4095, {}, ui::kSorted),
    Field("NewCustName", 1800, 2160, 4095, {}, ui::kHidden),
    Star("Req", 0, 5940, 2160),
    FieldCaption("InvoicesLabel", "Open Invoices", 240, 2520, {}, ui::kHidden),
    FieldCaption("SRLabel", "Sales Receipts", 240, 2520, {}, ui::kHidden),
    FieldCaption("ItemLabel", "Item", 240, 2520, {}, ui::kHidden),
    List("OpenInvoices", 1800, 2520, 4095, {}, ui::kSorted | ui::kHidden),
    List("SalesReceipts", 1800, 2520, 4095, {}, ui::kHidden),
    List("ItemList", 1800, 2520, 4095, {}, ui::kHidden),
    Star("InvReq", -1, 5940, 2520, ui::kHidden),
    FieldCaption("AmountLabel", "Amount", 240, 2880),
    FieldCaption("DollarLabel", "$", 1620, 2880),
    Field("Amount", 1800, 2880, 1455),
    Star("AmountReq", -1, 3300, 2880),
    FieldCaption("Total_Due_Label", "Total Due", 3600, 2880),
    {.control = "TotalDue", .kind = K::kTextBox, .at = Bounds{4680, 2880, 1215, 285},
     .state = ui::kLocked, .font = &kFieldFont, .border_style = 0},
    FieldCaption("DescriptionLabel", "Description", 240, 3240),
    Field("OrderDescription", 1800, 3240, 4095),
    // Room for three lines: the offer with the account's last four wraps to three in the page.
    {.control = "UseVault", .kind = K::kCheckBox, .caption = kj::customer::kUseVaultCaption,
     .at = Bounds{240, 3600, 5655, 585}, .state = ui::kHidden, .fore_color = ui::vbRed},
    {.control = "PaymentType", .index = ProcessTransaction::kPayCard, .kind = K::kOptionButton,
     .caption = "Credit Card", .at = Bounds{240, 4230, 1455, 255}, .state = ui::kChosen},
    {.control = "PaymentType", .index = ProcessTransaction::kPayAch, .kind = K::kOptionButton,
     .caption = "ACH (E-Check)", .at = Bounds{1800, 4230, 1695, 255}},
    FieldCaption("PMLabel", "Payment Method", 3600, 4200),
    List("PaymentMethods", 3600, 4440, 2295, {}, ui::kSorted),
    Star("Req", 1, 5940, 4440),
};

// Under the card and bank-account frames.
const ui::LayoutRow kProcessTransactionFoot[] = {
    {.control = "AddToVault", .kind = K::kCheckBox, .caption = kAddToVaultOL,
     .at = Bounds{240, 7560, 5655, 615}},
    Button("Command1", "Process and Close", 240, 0),
    Button("Command2", "Process and New", 2160, ui::kDefault),
    Button("Cancelbutton", "Cancel", 4080, ui::kCancel),
};

// The right column under the address frames.
const ui::LayoutRow kProcessTransactionRight[] = {
    FieldCaption("PhoneLabel", "Phone", 6480, 7560),
    Field("Billing_Phone", 7200, 7560, 2055),
    FieldCaption("EMailLabel", "E-Mail", 9360, 7560),
    Field("Billing_EMail", 10080, 7560, 3255),
    {.control = "ARLabel", .kind = K::kLabel, .caption = "A/R Account",
     .at = Bounds{6480, 8160, 1575, 255}, .font = &kBoxFont},
    List("ARList", 9000, 8160, 4335),
    {.control = "Label5", .kind = K::kLabel, .caption = "Asset Account to Deposit To",
     .at = Bounds{6480, 8520, 2415, 255}, .font = &kBoxFont},
    List("AccountList", 9000, 8520, 4335),
};
// clang-format on

}  // namespace

ProcessTransaction::ProcessTransaction(ui::Runtime& runtime)
    : CardOrBankForm(runtime, "ProcessTransaction", kObject),
      build{a_GlobalFunctions::BrandName(), a_GlobalFunctions::GatewayKind()} {
  Move(0, 0, 13575, 9255);
  SetBackColor(ui::vbWhite);
  ui::ApplyLayout(*this, kProcessTransactionLayout);
  // The frames start below the payment-method list that stands above their right end.
  ui::ApplyLayout(*this, CardFrame(Bounds{240, 4800, 5655, 1335}));
  ui::ApplyLayout(*this, AchFrame(Bounds{240, 4800, 5655, 2655}, "TEL", kSecCodes));
  ui::ApplyLayout(*this, kProcessTransactionFoot);
  ui::ApplyLayout(*this, AddressFrame(AddressFrameKind::kBilling, Bounds{6480, 2040, 6975, 2655}));
  ui::ApplyLayout(*this, AddressFrame(AddressFrameKind::kShipping, Bounds{6480, 4800, 6975, 2655}));
  ui::ApplyLayout(*this, kProcessTransactionRight);
  TakeLayoutOrder();

  // Typing stops at the gateway field's length; validation catches what code or a paste put in.
  for (const GatewayEntry& entry : GatewayEntries()) {
    const int limit = a_PaymentFunctions::EntryMaxLength(entry.element);
    if (entry.box != nullptr && limit > 0) entry.box->SetMaxLength(limit);
  }

  // Events.
  for (ui::ComboBox* list : {&CustomerList, &PaymentMethods, &ItemList, &OpenInvoices,
                             &SalesReceipts, &AcctHolderType, &AccountType, &SecCode, &ARList,
                             &AccountList}) {
    list->OnKeyPress = [list](int& key) { kj::AutoCompleteDropDown(*list, key); };
  }
  CustomerList.OnClick = [this] { CustomerList_Click(); };
  OpenInvoices.OnClick = [this] { PopulateInvoiceData(OpenInvoices.Text()); };
  SalesReceipts.OnClick = [this] { PopulateSalesReceiptData(SalesReceipts.Text()); };
  PaymentMethods.OnClick = [this] { PaymentMethods_Click(); };
  SecCode.OnClick = [this] { SecCode_Click(); };
  PaymentType.ForEach([this](int, ui::OptionButton& b) { b.OnClick = [this] { HideShow(); }; });
  ApplyMethod.ForEach(
      [this](int, ui::OptionButton& b) { b.OnClick = [this] { ApplyMethod_Click(); }; });
  CreateNewCustomer.OnClick = [this] { ApplyMethod_Click(); };
  UseVault.OnClick = [this] { HideShow(); };
  CCNumber.OnChange = [this] { CCNumber_Change(); };
  ExpDate.OnChange = [this] { ExpDate_Change(); };
  Cancelbutton.OnClick = [this] { Cancelbutton_Click(); };
  Command1.OnClick = [this] { ProcessClick(/*close_after=*/true); };
  Command2.OnClick = [this] { ProcessClick(/*close_after=*/false); };
}

int ProcessTransaction::ChosenPaymentType() const { return ui::ChosenIndex(PaymentType); }

kj::engine::ApplyMethod ProcessTransaction::ChosenApply() const {
  using kj::engine::ApplyMethod;
  switch (ChosenApplyMethod()) {
    case kApplySpecificInvoice:
      return ApplyMethod::kSpecificInvoice;
    case kApplyNewSalesReceipt:
      return ApplyMethod::kNewSalesReceipt;
    case kApplyExistingReceipt:
      return ApplyMethod::kExistingReceipt;
    default:
      return ApplyMethod::kOpenInvoices;
  }
}

std::vector<ProcessTransaction::GatewayEntry> ProcessTransaction::GatewayEntries() {
  return {
      {&CCNumber, "Credit Card Number", "CCNumber"},
      {&ExpDate, "Exp Date", "CCExpDate"},
      {&CVV, "CVV2", "CVV"},
      {&RoutingNumber, "Routing Number", "CheckABA"},
      {&AccountNumber, "Account Number", "CheckAccount"},
      {&CheckName, "Name On Account", "CheckName"},
      {&AcctHolderType, "Acct Holder Type", "AccountHolderType"},
      {&AccountType, "Account Type", "AccountType"},
      {&SecCode, "SEC Code", "SecCode"},
      {&Amount, "Amount", "Amount"},
      {&OrderDescription, "Description", "OrderDescription"},
      {&NewCustName, "Customer name", ""},
      {&Billing_FirstName, "Billing First Name", "FirstName"},
      {&Billing_LastName, "Billing Last Name", "LastName"},
      {&Billing_Company, "Billing Company", "Company"},
      {&Billing_Address1, "Billing Address 1", "Address1"},
      {&Billing_Address2, "Billing Address 2", "Address2"},
      {&Billing_City, "Billing City", "City"},
      {&Billing_State, "Billing State", "State"},
      {&Billing_Zip, "Billing Zip", "Zip"},
      {&Billing_Country, "Billing Country", "Country"},
      {&Billing_Phone, "Phone", "Phone"},
      {&Billing_EMail, "E-Mail", "EMail"},
      {&Shipping_FirstName, "Shipping First Name", "ShippingFirstName"},
      {&Shipping_LastName, "Shipping Last Name", "ShippingLastName"},
      {&Shipping_Company, "Shipping Company", "ShippingCompany"},
      {&Shipping_Address1, "Shipping Address 1", "ShippingAddress1"},
      {&Shipping_Address2, "Shipping Address 2", "ShippingAddress2"},
      {&Shipping_City, "Shipping City", "ShippingCity"},
      {&Shipping_State, "Shipping State", "ShippingState"},
      {&Shipping_Zip, "Shipping Zip", "ShippingZip"},
      {&Shipping_Country, "Shipping Country", "ShippingCountry"},
  };
}

void ProcessTransaction::Form_Load() {
  Handled("Form_Load", [&] {
    switch (kj::GatewayProfileOf(build.gateway_kind).stored_records) {
      case kj::StoredRecords::kVelt: AddToVault.SetCaption(kAddToVaultQVZ); break;
      case kj::StoredRecords::kTokens: AddToVault.SetCaption(kAddToVaultCD); break;
      case kj::StoredRecords::kVault: break;  // the designed caption
    }
    ShowBrandLogos(build.brand);
    SetCaption(build.brand + " KJ - Process Payment");
    Trace("After FormLoad");
    ClearForm();
    AddToVault.SetValue(ui::vbUnchecked);
    UseVault.SetValue(ui::vbUnchecked);
    CCFrame.SetVisible(true);
    ACHFrame.SetVisible(false);
    Trace("Before BuildCustomerDropDown");
    BuildCustomerDropDown();
    Trace("Before BuildPaymentTypeDropDown");
    BuildPaymentTypeDropDown();
    Trace("Before BuildARDropDown");
    BuildARDropDown();
    Trace("Before BuildAccountDropDown");
    BuildAccountDropDown();
    Trace("Before HideShow");
    HideShow();
    Trace("After FormLoad");
  });
}

// --- Events ---

void ProcessTransaction::CustomerList_Click() {
  const std::string customer = CustomerList.Text();
  PopulateCustomerData(customer);
  RefillListForApplyMethod(customer);
  const std::string id = VaultID.Text();
  if (!id.empty() && kj::IsNumericText(id)) {
    UseVault.SetValue(ui::vbChecked);
    AddToVault.SetValue(ui::vbUnchecked);
  } else {
    UseVault.SetValue(ui::vbUnchecked);
    AddToVault.SetValue(ui::vbChecked);
  }
  HideShow();
}

void ProcessTransaction::PaymentMethods_Click() {
  const int type = kj::customer::IsAchMethodName(PaymentMethods.Text()) ? kPayAch : kPayCard;
  PaymentType[type].SetValue(true);
}

void ProcessTransaction::SecCode_Click() {
  SECDesc.SetText(a_GlobalFunctions::SECCodeDescription(SecCode.Text()));
}

void ProcessTransaction::CCNumber_Change() { kj::RemoveCharacters(CCNumber, " "); }

void ProcessTransaction::ExpDate_Change() { kj::RemoveCharacters(ExpDate, "/-"); }

void ProcessTransaction::Cancelbutton_Click() { CancelAndUnload({&AddToVault, &UseVault}); }

void ProcessTransaction::ProcessClick(bool close_after) {
  const std::string problems = ValidateClick();
  if (EntriesPass(problems, build.brand)) SubmitPayment(close_after);
}

// --- Field visibility ---

void ProcessTransaction::HideShow() {
  Handled("HideShow", [&] {
    Trace("Before HideShow");
    const auto show = [](bool visible, std::initializer_list<ui::Control*> controls) {
      for (ui::Control* c : controls) c->SetVisible(visible);
    };
    int method = kApplySpecificInvoice;
    for (int m : {kApplyOpenInvoices, kApplyNewSalesReceipt, kApplyExistingReceipt,
                  kApplySpecificInvoice}) {
      if (ApplyMethod[m].Value()) {
        method = m;
        break;
      }
    }
    show(method == kApplySpecificInvoice, {&OpenInvoices, &InvoicesLabel});
    show(method == kApplyExistingReceipt, {&SalesReceipts, &SRLabel});
    show(method == kApplyNewSalesReceipt, {&ItemList, &ItemLabel});
    show(method != kApplyOpenInvoices, {&InvReq});
    const bool invoices = method == kApplyOpenInvoices || method == kApplySpecificInvoice;
    show(invoices, {&TotalDue, &Total_Due_Label});
    show(invoices, {&ARLabel, &ARList});
    if (method == kApplyNewSalesReceipt) {
      CreateNewCustomer.SetVisible(true);
    } else {
      CreateNewCustomer.SetVisible(false);
      NewCustName.SetVisible(false);
      NewCustName.SetText("");
      CreateNewCustomer.SetValue(ui::vbUnchecked);  // its click runs when it was ticked
    }

    ShowChosenFrame();

    const bool stored = UseVault.Checked();
    if (stored) {
      CCFrame.SetVisible(false);
      ACHFrame.SetVisible(false);
    }
    show(!stored, {&PaymentType[kPayCard], &PaymentType[kPayAch], &AddToVault, &PaymentMethods,
                   &PMLabel, &Req[1]});

    ShowCustomerChoice(&UpdateBillingInfo);
    Trace("After HideShow");
  });
}

// --- Validation and reset ---

std::string ProcessTransaction::ValidateClick() {
  return CheckEntries([&] {
    kj::keyed::KeyedEntries k;
    k.customer = ChosenCustomer();
    k.apply = {ChosenApply(), OpenInvoices.Text(), TotalDue.Text(), ItemList.Text(),
               SalesReceipts.Text()};
    k.payment_method = PaymentMethods.Text();
    k.amount_text = Amount.Text();
    k.payment_type_chosen = ChosenPaymentType() != -1;
    k.entries = Entries();
    for (const GatewayEntry& entry : GatewayEntries()) {
      k.gateway_entries.push_back({entry.caption, entry.element, entry.Text()});
    }
    const kj::keyed::KeyedValidation v = kj::keyed::ValidateKeyedEntries(k);
    if (v.amount) Amount.SetText(kj::regional::Number2(*v.amount));
    return v.problems;
  });
}

namespace kj::keyed {

void OpenProcessTransaction(ui::Runtime& runtime, const std::string& company) {
  auto& f = runtime.Get<ProcessTransaction>();
  f.CompanyName.SetText(company);
  f.Show(ui::vbModeless);
  f.CustomerList.SetText("");
  f.PaymentMethods.SetText("");
  f.ARList.SetText("");
  f.UseVault.SetValue(ui::vbUnchecked);
  f.AddToVault.SetValue(ui::vbUnchecked);
  f.ClearForm();
}

}  // namespace kj::keyed

void ProcessTransaction::ClearForm() {
  Handled("ClearForm", [&] {
    for (ui::TextBox* box : {&RoutingNumber, &AccountNumber, &CheckName}) box->SetText("");
    UpdateCustRecord.SetValue(ui::vbUnchecked);
    UpdateBillingInfo.SetValue(ui::vbUnchecked);
    shown_ = {};
    for (ui::TextBox* box : {&CCNumber, &ExpDate, &CVV, &Amount, &TotalDue, &OrderDescription,
                             &Billing_FirstName, &Billing_LastName, &Billing_Company,
                             &Billing_Address1, &Billing_Address2, &Billing_City, &Billing_State,
                             &Billing_Zip, &Billing_Country, &Billing_Phone, &Billing_EMail,
                             &Shipping_FirstName, &Shipping_LastName, &Shipping_Company,
                             &Shipping_Address1, &Shipping_Address2, &Shipping_City,
                             &Shipping_State, &Shipping_Zip, &Shipping_Country, &VaultID,
                             &NewCustName}) {
      box->SetText("");
    }
    OpenInvoices.Clear();
    SalesReceipts.Clear();
    ItemList.Clear();
    BuildSECCodeDropDown();
    BuildARDropDown();
    BuildAccountDropDown();
  });
}
