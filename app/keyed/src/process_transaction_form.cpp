// The keyed payment window: its design, load step, event handlers, field visibility, entry
// validation and reset. List builders: process_transaction_lists.cpp; record reads:
// process_transaction_data.cpp; the submit step: process_transaction_submit.cpp.
#include "app/keyed/process_transaction_form.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <functional>

#include "app/accounting/customer_lookups.h"
#include "app/keyed/keyed_validation.h"
#include "app/payments/customer_record.h"
#include "app/payments/entry_checks.h"
#include "app/payments/regional.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/logs.h"
#include "app/shell/message_form.h"
#include "app/shell/text_helpers.h"
#include "app/shell/type_ahead.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"

namespace ui = platform::ui;

namespace {

constexpr char kObject[] = "ProcessCCForm";
constexpr char kCrLf[] = "\r\n";

const ui::Font kFrameFont{"Arial", 14.25, true};
const ui::Font kCaptionFont{"Arial", 8.25, true};
const ui::Font kFieldFont{"Arial", 8.25, false};
const ui::Font kButtonFont{"Arial", 9.75, true};
const ui::Font kBoxFont{"MS Sans Serif", 8.25, true};
const ui::Font kStarFont{"MS Sans Serif", 12, true};

constexpr char kAddToVaultOL[] =
    "Click this checkbox to update the Customer Vault with the information from this "
    "transaction, to be used as the default information for future transactions.";
constexpr char kAddToVaultQVZ[] =
    "Click this checkbox to save the Transaction ID from this credit card or ACH transaction as "
    "a VELT ID to be used as the default information for future transactions.";
constexpr char kAddToVaultCD[] =
    "Click this checkbox to save the Transaction ID from this credit card or ACH transaction as "
    "a Vault ID to be used as the default information for future transactions.";

void Star(ui::Label& star, int left, int top) {
  star.SetCaption("*");
  star.SetForeColor(ui::vbRed);
  star.SetFont(kStarFont);
  star.Move(left, top, 135, 255);
}

void FieldCaption(ui::Label& label, const char* text, int left, int top) {
  label.SetCaption(text);
  label.SetFont(kCaptionFont);
  label.Move(left, top, 1575, 255);
}

void Field(ui::TextBox& box, int left, int top, int width = 2775) {
  box.SetFont(kFieldFont);
  box.Move(left, top, width, 285);
}

// The nine address boxes of a frame, in their rows.
void AddressBoxes(ui::Frame& frame, std::initializer_list<ui::TextBox*> boxes) {
  int row = 0;
  for (ui::TextBox* box : boxes) {
    box->SetContainer(frame);
    Field(*box, (row % 2) ? 3600 : 1200, 360 + (row / 2) * 360, 2175);
    ++row;
  }
}

}  // namespace

ProcessTransaction::ProcessTransaction(ui::Runtime& runtime)
    : Form(runtime, "ProcessTransaction"),
      build{a_GlobalFunctions::BrandName(), a_GlobalFunctions::GatewayKind()} {
  Move(0, 0, 13575, 9015);
  SetBackColor(ui::vbWhite);
  HeaderLine.SetEnds(0, 1920, 13575, 1920);

  for (ui::Image* logo : {&KestrunOrvalisLogo, &VantorLogo, &TelmLogo}) logo->SetVisible(true);
  for (ui::Image* logo : {&CindralLogo, &OstrelLogo, &OtherLogo[0], &OtherLogo[1]}) {
    logo->SetVisible(false);
  }
  KestrunOrvalisLogo.SetPicture("KestrunOrvalisLogo");
  VantorLogo.SetPicture("VantorLogo");
  TelmLogo.SetPicture("TelmLogo");
  CindralLogo.SetPicture("CindralLogo");
  OstrelLogo.SetPicture("OstrelLogo");
  RequiredNote.SetCaption("* = Required");
  RequiredNote.SetForeColor(ui::vbRed);

  CompanyName.SetVisible(false);
  VaultIDLabel.SetCaption("Vault ID");
  VaultIDLabel.SetVisible(false);
  VaultID.SetVisible(false);
  VaultID.SetLocked(true);
  CreateNewCustomer.SetCaption("Create New KJ Customer");
  UpdateCustRecord.SetCaption("Update Existing KJ Customer");
  UpdateBillingInfo.SetCaption("Update KJ Customer Credit Card Info");
  for (ui::CheckBox* box : {&CreateNewCustomer, &UpdateCustRecord, &UpdateBillingInfo}) {
    box->SetFont(kBoxFont);
  }

  // ApplyFrame holds the four options, topmost first: 1, 0, 2, 3.
  ApplyFrame.SetCaption("");
  ApplyFrame.Move(8400, 120, 4935, 1695);
  const std::pair<int, const char*> apply[] = {
      {kApplyOpenInvoices, "Apply To Customer's Open Invoices"},
      {kApplySpecificInvoice, "Apply To Specific Invoice"},
      {kApplyNewSalesReceipt, "Create New Sales Receipt (No Invoice)"},
      {kApplyExistingReceipt, "Apply to Existing Sales Receipt"}};
  int top = 240;
  for (const auto& [value, text] : apply) {
    ApplyMethod[value].SetContainer(ApplyFrame);
    ApplyMethod[value].SetCaption(text);
    ApplyMethod[value].Move(240, top, 4455, 255);
    top += 360;
  }
  ApplyMethod[kApplyOpenInvoices].SetValue(true);

  // Sale area.
  FieldCaption(CustomerLabel, "Customer", 240, 2160);
  CustomerList.SetSorted(true);
  CustomerList.Move(1800, 2160, 4095, 315);
  NewCustName.SetVisible(false);
  Field(NewCustName, 1800, 2160, 4095);
  Star(Req[0], 5940, 2160);
  FieldCaption(InvoicesLabel, "Open Invoices", 240, 2520);
  FieldCaption(SRLabel, "Sales Receipts", 240, 2520);
  FieldCaption(ItemLabel, "Item", 240, 2520);
  OpenInvoices.SetSorted(true);
  for (ui::ComboBox* list : {&OpenInvoices, &SalesReceipts, &ItemList}) {
    list->Move(1800, 2520, 4095, 315);
  }
  for (ui::Control* c : std::initializer_list<ui::Control*>{
           &InvoicesLabel, &OpenInvoices, &SRLabel, &SalesReceipts, &ItemLabel, &ItemList}) {
    c->SetVisible(false);
  }
  Star(InvReq, 5940, 2520);
  InvReq.SetVisible(false);
  FieldCaption(AmountLabel, "Amount", 240, 2880);
  FieldCaption(DollarLabel, "$", 1620, 2880);
  Field(Amount, 1800, 2880, 1455);
  Star(AmountReq, 3300, 2880);
  FieldCaption(Total_Due_Label, "Total Due", 3600, 2880);
  Field(TotalDue, 4680, 2880, 1215);
  TotalDue.SetLocked(true);
  TotalDue.SetBorderStyle(0);
  FieldCaption(DescriptionLabel, "Description", 240, 3240);
  Field(OrderDescription, 1800, 3240, 4095);
  UseVault.SetCaption(kj::customer::kUseVaultCaption);
  UseVault.SetForeColor(ui::vbRed);
  UseVault.Move(240, 3600, 5655, 435);
  UseVault.SetVisible(false);
  PaymentType[kPayCard].SetCaption("Credit Card");
  PaymentType[kPayCard].Move(240, 4080, 1455, 255);
  PaymentType[kPayAch].SetCaption("ACH (E-Check)");
  PaymentType[kPayAch].Move(1800, 4080, 1695, 255);
  PaymentType[kPayCard].SetValue(true);
  FieldCaption(PMLabel, "Payment Method", 3600, 4200);
  PaymentMethods.SetSorted(true);
  PaymentMethods.Move(3600, 4200 + 240, 2295, 315);
  Star(Req[1], 5940, 4440);

  CCFrame.SetCaption("Credit Card Info");
  CCFrame.SetFont(kFrameFont);
  CCFrame.Move(240, 4560, 5655, 1335);
  FieldCaption(CCNumberLabel, "Credit Card Number", 120, 360);
  FieldCaption(ExpDateLabel, "Exp Date (MMYY)", 120, 720);
  FieldCaption(CVVLabel, "CVV2", 3000, 720);
  for (ui::Control* c : std::initializer_list<ui::Control*>{
           &CCNumberLabel, &CCNumber, &ExpDateLabel, &ExpDate, &CVVLabel, &CVV}) {
    c->SetContainer(CCFrame);
  }
  Field(CCNumber, 1800, 360);
  CCNumber.SetSensitive(true);
  Field(ExpDate, 1800, 720, 735);
  Field(CVV, 3600, 720, 735);
  CVV.SetSensitive(true);

  ACHFrame.SetCaption("ACH Info");
  ACHFrame.SetFont(kFrameFont);
  ACHFrame.Move(240, 4560, 5655, 2655);
  const std::pair<ui::Label*, const char*> ach_captions[] = {
      {&RoutingNumberLabel, "Routing Number"}, {&AccountNumberLabel, "Account Number"},
      {&CheckNameLabel, "Name On Account"},    {&AcctHolderTypeLabel, "Acct Holder Type"},
      {&AccountTypeLabel, "Account Type"},     {&SecCodeLabel, "SEC Code"}};
  top = 360;
  for (const auto& [label, text] : ach_captions) {
    label->SetContainer(ACHFrame);
    FieldCaption(*label, text, 120, top);
    top += 360;
  }
  for (ui::TextBox* box : {&RoutingNumber, &AccountNumber, &CheckName}) box->SetContainer(ACHFrame);
  Field(RoutingNumber, 1800, 360);
  Field(AccountNumber, 1800, 720);
  AccountNumber.SetSensitive(true);
  Field(CheckName, 1800, 1080);
  for (ui::ComboBox* list : {&AcctHolderType, &AccountType, &SecCode}) list->SetContainer(ACHFrame);
  AcctHolderType.AddItem("business");
  AcctHolderType.AddItem("personal");
  AcctHolderType.SetText("business");
  AcctHolderType.Move(1800, 1440, 1455, 315);
  AccountType.AddItem("checking");
  AccountType.AddItem("savings");
  AccountType.SetText("checking");
  AccountType.Move(1800, 1800, 1455, 315);
  for (const char* code : {"CCD", "PPD", "TEL", "WEB"}) SecCode.AddItem(code);
  SecCode.SetText("TEL");
  SecCode.Move(1800, 2160, 855, 315);
  SECDesc.SetContainer(ACHFrame);
  Field(SECDesc, 2760, 2160, 2775);
  SECDesc.SetLocked(true);
  SECDesc.SetBorderStyle(0);

  AddToVault.SetCaption(kAddToVaultOL);
  AddToVault.Move(240, 7320, 5655, 615);
  Command1.SetCaption("Process and Close");
  Command2.SetCaption("Process and New");
  Cancelbutton.SetCaption("Cancel");
  for (ui::CommandButton* b : {&Command1, &Command2, &Cancelbutton}) b->SetFont(kButtonFont);
  Command1.Move(240, 8040, 1815, 495);
  Command2.Move(2160, 8040, 1815, 495);
  Cancelbutton.Move(4080, 8040, 1815, 495);
  Command2.SetDefault(true);
  Cancelbutton.SetCancel(true);

  // Right column.
  BillingFrame.SetCaption("Billing Info");
  BillingFrame.SetFont(kFrameFont);
  BillingFrame.Move(6480, 2040, 6975, 2655);
  AddressBoxes(BillingFrame,
               {&Billing_FirstName, &Billing_LastName, &Billing_Company, &Billing_Address1,
                &Billing_Address2, &Billing_City, &Billing_State, &Billing_Zip, &Billing_Country});
  ShippingFrame.SetCaption("Shipping Info");
  ShippingFrame.SetFont(kFrameFont);
  ShippingFrame.Move(6480, 4800, 6975, 2655);
  AddressBoxes(ShippingFrame, {&Shipping_FirstName, &Shipping_LastName, &Shipping_Company,
                               &Shipping_Address1, &Shipping_Address2, &Shipping_City,
                               &Shipping_State, &Shipping_Zip, &Shipping_Country});
  for (ui::TextBox* country : {&Billing_Country, &Shipping_Country}) {
    country->SetMaxLength(2);
    country->SetToolTipText("2 Character Country Code");
  }
  FieldCaption(PhoneLabel, "Phone", 6480, 7560);
  Field(Billing_Phone, 7200, 7560, 2055);
  FieldCaption(EMailLabel, "E-Mail", 9360, 7560);
  Field(Billing_EMail, 10080, 7560, 3255);
  FieldCaption(ARLabel, "A/R Account", 6480, 8160);
  ARLabel.SetFont(kBoxFont);
  ARList.Move(9000, 8160, 4335, 315);
  FieldCaption(Label5, "Asset Account to Deposit To", 6480, 8520);
  Label5.SetFont(kBoxFont);
  Label5.SetWidth(2415);
  AccountList.Move(9000, 8520, 4335, 315);

  // Typing stops at the gateway field's length; validation catches what code or a paste put in.
  for (const GatewayEntry& entry : GatewayEntries()) {
    const int limit = a_PaymentFunctions::GatewayFieldMaxLength(entry.element);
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

int ProcessTransaction::ChosenApplyMethod() const { return ui::ChosenIndex(ApplyMethod); }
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

void ProcessTransaction::Trace(const std::string& text) {
  a_GlobalFunctions::WriteTrace(text, CompanyName.Text());
}

void ProcessTransaction::ReportFailure(const char* procedure) {
  kj::ReportHandledError(kObject, procedure, CompanyName.Text(), std::current_exception());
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
  try {
    switch (kj::GatewayProfileOf(build.gateway_kind).stored_records) {
      case kj::StoredRecords::kVelt: AddToVault.SetCaption(kAddToVaultQVZ); break;
      case kj::StoredRecords::kTokens: AddToVault.SetCaption(kAddToVaultCD); break;
      case kj::StoredRecords::kVault: break;  // the designed caption
    }
    kj::BrandLogos{KestrunOrvalisLogo, VantorLogo, TelmLogo,   CindralLogo,
                   OstrelLogo,         OtherLogo[0], OtherLogo[1]}
        .ShowFor(build.brand);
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
  } catch (...) {
    ReportFailure("Form_Load");
  }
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

void ProcessTransaction::RefillListForApplyMethod(const std::string& customer) {
  switch (ChosenApplyMethod()) {
    case kApplySpecificInvoice: BuildInvoiceDropDown(customer); break;
    case kApplyExistingReceipt: BuildSalesReceiptDropDown(customer); break;
    case kApplyNewSalesReceipt: BuildItemListDropDown(); break;
    default: break;
  }
}

void ProcessTransaction::PaymentMethods_Click() {
  const int type = kj::customer::IsAchMethodName(PaymentMethods.Text()) ? kPayAch : kPayCard;
  PaymentType[type].SetValue(true);
}

void ProcessTransaction::ApplyMethod_Click() {
  ClearForm();
  const std::string customer = CustomerList.Text();
  if (!CreateNewCustomer.Checked()) PopulateCustomerData(customer);
  RefillListForApplyMethod(customer);
  HideShow();
}

void ProcessTransaction::SecCode_Click() {
  SECDesc.SetText(a_GlobalFunctions::SECCodeDescription(SecCode.Text()));
}

void ProcessTransaction::CCNumber_Change() {
  std::string text = CCNumber.Text();
  std::erase(text, ' ');
  if (text == CCNumber.Text()) return;
  // Keep the caret where the user was typing, less the blanks removed before it.
  const int caret = CCNumber.SelStart();
  const std::string before = CCNumber.Text().substr(0, static_cast<std::size_t>(caret));
  const auto removed = static_cast<int>(std::count(before.begin(), before.end(), ' '));
  CCNumber.SetText(text);
  CCNumber.SetSelStart(caret - removed);
}

void ProcessTransaction::ExpDate_Change() {
  std::string text = ExpDate.Text();
  std::erase(text, '/');
  std::erase(text, '-');
  if (text == ExpDate.Text()) return;
  const int caret = ExpDate.SelStart();
  const std::string before = ExpDate.Text().substr(0, static_cast<std::size_t>(caret));
  const auto removed = static_cast<int>(std::count(before.begin(), before.end(), '/') +
                                        std::count(before.begin(), before.end(), '-'));
  ExpDate.SetText(text);
  ExpDate.SetSelStart(caret - removed);
}

void ProcessTransaction::Cancelbutton_Click() {
  Hide();
  ClearForm();
  AddToVault.SetValue(ui::vbUnchecked);
  UseVault.SetValue(ui::vbUnchecked);
  Unload();
}

void ProcessTransaction::ProcessClick(bool close_after) {
  const std::string problems = ValidateClick();
  if (validation_failed_) return;  // already reported; nothing is sent unchecked
  if (!problems.empty()) {
    runtime().MsgBox(problems, ui::vbOKOnly, build.brand + " KJ");
    return;
  }
  SubmitPayment(close_after);
}

// --- Field visibility ---

void ProcessTransaction::HideShow() {
  try {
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

    const bool card = PaymentType[kPayCard].Value();
    CCFrame.SetVisible(card);
    ACHFrame.SetVisible(!card);

    const bool stored = UseVault.Checked();
    if (stored) {
      CCFrame.SetVisible(false);
      ACHFrame.SetVisible(false);
    }
    show(!stored, {&PaymentType[kPayCard], &PaymentType[kPayAch], &AddToVault, &PaymentMethods,
                   &PMLabel, &Req[1]});

    if (CreateNewCustomer.Checked()) {
      NewCustName.SetVisible(true);
      CustomerList.SetVisible(false);
      UpdateCustRecord.SetVisible(false);
      UpdateCustRecord.SetValue(ui::vbUnchecked);
      UpdateBillingInfo.SetVisible(false);
      UpdateBillingInfo.SetValue(ui::vbUnchecked);
    } else {
      NewCustName.SetVisible(false);
      CustomerList.SetVisible(true);
      UpdateCustRecord.SetVisible(true);
      UpdateBillingInfo.SetVisible(true);
    }
    Trace("After HideShow");
  } catch (...) {
    ReportFailure("HideShow");
  }
}

// --- Validation and reset ---

std::string ProcessTransaction::ValidateClick() {
  validation_failed_ = false;
  try {
    kj::keyed::KeyedEntries k;
    k.customer = {CreateNewCustomer.Checked(), NewCustName.Text(), false, CustomerList.Text()};
    if (k.customer.create_new && !k.customer.new_name.empty()) {
      k.customer.new_name_in_use =
          !a_KJFunctions::DoesCustomerExistByKJCustName(CompanyName.Text(), k.customer.new_name)
               .EqualsZero();
    }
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
  } catch (...) {
    ReportFailure("ValidateClick");
    validation_failed_ = true;
    return "";
  }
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
  try {
    for (ui::TextBox* box : {&RoutingNumber, &AccountNumber, &CheckName}) box->SetText("");
    UpdateCustRecord.SetValue(ui::vbUnchecked);
    UpdateBillingInfo.SetValue(ui::vbUnchecked);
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
  } catch (...) {
    ReportFailure("ClearForm");
  }
}
