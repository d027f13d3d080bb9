// The manual linking windows: the review window of one gateway record and the record list with
// its posting run.
#include "app/reconcile/manual_review.h"

#include <array>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "app/accounting/customer_writes.h"
#include "app/accounting/payment_postings.h"
#include "app/accounting/refunds.h"
#include "app/accounting/round_trip.h"
#include "app/accounting/sales_receipts.h"
#include "app/ledger/charge_ledger.h"
#include "app/payments/program_environment.h"
#include "app/payments/regional.h"
#include "app/reconcile/customer_directory.h"
#include "app/reconcile/gateway_sync_form.h"
#include "app/reconcile/held_records.h"
#include "app/reconcile/posting.h"
#include "app/reconcile/reviewed_posting.h"
#include "app/reconcile/sync_run.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/modFlexGridSort.h"
#include "app/shell/forms/payment_layout.h"
#include "app/shell/forms/type_ahead.h"
#include "app/shell/logs.h"
#include "app/sidedb/kept_review.h"
#include "platform/db/database.h"
#include "platform/db/transaction.h"
#include "platform/sdk/schema.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"
#include "platform/win/known_folders.h"

namespace ui = platform::ui;
namespace sdk = platform::sdk;
namespace db = platform::db;

namespace {

constexpr char kReview[] = "GatewaySyncManual";
constexpr char kList[] = "GatewaySyncManualList";
constexpr char kSalesKinds[] =
    "(action_type='sale' or action_type='offline' or action_type='capture' or "
    "action_type='refund' or action_type='credit') and amount<>''";
// A record the review gave a posting kind and a customer, and did not skip.
constexpr const char* kReviewed = kj::reconcile::kReviewedRows;
// A record the review skipped.
constexpr char kSkipped[] = "skip='X'";
// What the record list shows in "apply to" for a skipped record.
constexpr char kSkippedMark[] = "SKIPPED";
constexpr char kNoRecordsText[] =
    "No Unprocessed Sales, Captures or Offline Transactions have been found.  Click Continue "
    "Sync to process Voids, Returns and Settlements.";

using K = ui::ControlKind;
using ui::Bounds;

// The notice that the record is a refund or a credit.
const ui::Font kNoticeFont{"MS Sans Serif", 13.5, true};

// clang-format off
const ui::LayoutRow kReviewLayout[] = {
    {.control = "KestrunOrvalisLogo", .kind = K::kImage, .at = Bounds{120, 0, 3945, 1395}},
    {.control = "VantorLogo", .kind = K::kImage, .at = Bounds{120, 0, 2805, 1500}, .state = ui::kHidden},
    {.control = "TelmLogo", .kind = K::kImage, .at = Bounds{120, 240, 4500, 750}, .state = ui::kHidden},
    {.control = "OstrelLogo", .kind = K::kImage, .at = Bounds{120, 0, 3825, 1400}, .state = ui::kHidden},
    {.control = "CindralLogo", .kind = K::kImage, .at = Bounds{120, 120, 3885, 945}, .state = ui::kHidden},
    {.control = "OtherLogo", .index = 0, .kind = K::kImage, .at = Bounds{120, 120, 3885, 945}, .state = ui::kHidden},
    {.control = "OtherLogo", .index = 1, .kind = K::kImage, .at = Bounds{120, 120, 3885, 945}, .state = ui::kHidden},
    {.control = "TransactionID", .kind = K::kLabel, .caption = "Transaction ID:", .at = Bounds{4320, 120, 3600, 255}},
    {.control = "Amount_Label", .kind = K::kLabel, .caption = "Amount", .at = Bounds{4320, 420, 3600, 255}},
    {.control = "OrderDescription_Label", .kind = K::kLabel, .caption = "Description", .at = Bounds{4320, 720, 3600, 495}},
    {.control = "ReqMessage", .kind = K::kLabel, .caption = "* = Required", .at = Bounds{4320, 1260, 1600, 255}, .fore_color = ui::vbRed},
    {.control = "CustomerType", .index = 0, .kind = K::kOptionButton, .caption = "Select Existing Customer", .at = Bounds{240, 1560, 2400, 255}, .state = ui::kChosen},
    {.control = "CustomerType", .index = 1, .kind = K::kOptionButton, .caption = "Create New Customer", .at = Bounds{240, 2160, 2400, 255}},
    {.control = "CustomerList", .kind = K::kComboBox, .at = Bounds{480, 1860, 3600, 315}},
    {.control = "CreditNotice", .kind = K::kLabel, .caption = "Label1", .at = Bounds{4320, 1560, 3600, 495}, .font = &kNoticeFont, .fore_color = ui::vbRed},
    {.control = "ApplyFrame", .kind = K::kFrame, .at = Bounds{240, 2520, 3840, 1095}},
    {.control = "ApplyMethod", .index = 1, .kind = K::kOptionButton, .caption = "Apply To Open Invoices", .at = Bounds{120, 240, 3000, 255}, .container = "ApplyFrame", .state = ui::kChosen},
    {.control = "ApplyMethod", .index = 2, .kind = K::kOptionButton, .caption = "Create New Sales Receipt", .at = Bounds{120, 600, 3000, 255}, .container = "ApplyFrame"},
    {.control = "ApplyMethod", .index = 0, .kind = K::kOptionButton, .caption = "Credit Memo", .at = Bounds{120, 600, 3000, 255}, .container = "ApplyFrame", .state = ui::kHidden},
    {.control = "ItemLabel", .kind = K::kLabel, .caption = "Item", .at = Bounds{4320, 2640, 1455, 255}, .state = ui::kHidden},
    {.control = "ItemList", .kind = K::kComboBox, .at = Bounds{5820, 2640, 2460, 315}, .state = ui::kHidden},
    {.control = "InvReq", .kind = K::kLabel, .caption = "*", .at = Bounds{8340, 2640, 120, 255}, .state = ui::kHidden, .fore_color = ui::vbRed},
    {.control = "PMLabel", .kind = K::kLabel, .caption = "Payment Method", .at = Bounds{4320, 3120, 1455, 255}},
    {.control = "PaymentMethods", .kind = K::kComboBox, .at = Bounds{5820, 3120, 2460, 315}},
    {.control = "Req", .kind = K::kLabel, .caption = "*", .at = Bounds{8340, 3120, 120, 255}, .fore_color = ui::vbRed},
    {.control = "Skip", .kind = K::kCheckBox, .caption = "Skip", .at = Bounds{4320, 3600, 1200, 255}},
    {.control = "Frame1", .kind = K::kFrame, .at = Bounds{240, 3840, 4000, 375}, .border_style = 0},
    {.control = "AddressShow", .index = 0, .kind = K::kOptionButton, .caption = "Billing Info", .at = Bounds{0, 0, 1500, 255}, .container = "Frame1", .state = ui::kChosen},
    {.control = "AddressShow", .index = 1, .kind = K::kOptionButton, .caption = "Shipping Info", .at = Bounds{1800, 0, 1500, 255}, .container = "Frame1"},
};

// Under the address frames.
const ui::LayoutRow kReviewFoot[] = {
    {.control = "PhoneLabel", .kind = K::kLabel, .caption = "Phone", .at = Bounds{240, 6690, 795, 255}},
    {.control = "Billing_Phone", .kind = K::kTextBox, .at = Bounds{1080, 6660, 2400, 285}},
    {.control = "EMailLabel", .kind = K::kLabel, .caption = "E-Mail", .at = Bounds{3720, 6690, 795, 255}},
    {.control = "Billing_EMail", .kind = K::kTextBox, .at = Bounds{4560, 6660, 3720, 285}},
    {.control = "Command1", .kind = K::kCommandButton, .caption = "Previous", .at = Bounds{3960, 7080, 1335, 375}},
    {.control = "Command2", .kind = K::kCommandButton, .caption = "Next", .at = Bounds{5400, 7080, 1335, 375}},
    {.control = "Cancelbutton", .kind = K::kCommandButton, .caption = "Done", .at = Bounds{6840, 7080, 1335, 375}},
    {.control = "RowNum", .kind = K::kTextBox, .caption = "Text1", .at = Bounds{0, 7000, 600, 285}, .state = ui::kHidden},
    {.control = "RecordID", .kind = K::kTextBox, .caption = "Text1", .at = Bounds{600, 7000, 600, 285}, .state = ui::kHidden},
    {.control = "CompanyName", .kind = K::kTextBox, .at = Bounds{1200, 7000, 1200, 285}, .state = ui::kHidden},
    {.control = "XMLTEST", .kind = K::kTextBox, .caption = "Text1", .at = Bounds{2400, 7000, 600, 285}, .state = ui::kHidden},
};

const ui::LayoutRow kListLayout[] = {
    {.control = "KestrunOrvalisLogo", .kind = K::kImage, .at = Bounds{480, 0, 3945, 1395}},
    {.control = "VantorLogo", .kind = K::kImage, .at = Bounds{600, 0, 2805, 1500}, .state = ui::kHidden},
    {.control = "TelmLogo", .kind = K::kImage, .at = Bounds{360, 360, 4500, 750}, .state = ui::kHidden},
    {.control = "OstrelLogo", .kind = K::kImage, .at = Bounds{480, 0, 3825, 1400}, .state = ui::kHidden},
    {.control = "CindralLogo", .kind = K::kImage, .at = Bounds{480, 240, 3885, 945}, .state = ui::kHidden},
    {.control = "OtherLogo", .index = 0, .kind = K::kImage, .at = Bounds{480, 240, 3885, 945}, .state = ui::kHidden},
    {.control = "OtherLogo", .index = 1, .kind = K::kImage, .at = Bounds{480, 240, 3885, 945}, .state = ui::kHidden},
    {.control = "Label1", .kind = K::kLabel, .caption = "Click on a record to set the details.  Note, you must set details for every record to process them.  If you do not edit a record to set options, that record will not be imported into your tessaro file.", .at = Bounds{600, 1560, 11415, 735}},
    {.control = "BatchGrid", .kind = K::kGrid, .at = Bounds{120, 2160, 12255, 4815}},
    {.control = "NoRecords", .kind = K::kLabel, .at = Bounds{600, 2880, 11415, 2295}, .state = ui::kHidden},
    {.control = "Close", .kind = K::kCommandButton, .caption = "Cancel", .at = Bounds{9360, 7080, 1335, 375}},
    {.control = "RunSync", .kind = K::kCommandButton, .caption = "Continue Sync", .at = Bounds{10920, 7080, 1455, 375}},
    {.control = "CompanyName", .kind = K::kTextBox, .at = Bounds{5640, 240, 1935, 375}, .state = ui::kHidden},
};
// clang-format on

// The billing and shipping frames, one over the other (Billing Info / Shipping Info picks the
// one shown): nine captioned boxes each, as the payment windows draw them.
constexpr Bounds kAddressFrameAt{240, 4260, 8040, 2295};

// "Select ... where id=?" with the record id bound as an integer; a text that is not a whole
// number names no record.
std::optional<std::int64_t> RecordNumber(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

db::Database OpenSide(const kj::sidedb::SideDatabase& side, const std::string& company) {
  return db::Database::Open(platform::win::ToNativePath(side.CreateSQLiteDB(company)));
}

// The gateway's amount as the system shows money; nullopt when the text is no amount the
// gateway writes (read as the automatic run reads it, never rounded to a cent).
std::optional<std::string> CurrencyText(const std::string& amount) {
  const auto cents = kj::regional::GatewayCents(amount);
  if (!cents) return std::nullopt;
  return kj::regional::Currency(*cents);
}

}  // namespace

// ======================= review window =======================

GatewaySyncManual::GatewaySyncManual(ui::Runtime& runtime)
    : BrandedForm(runtime, "GatewaySyncManual", kReview), brand(a_GlobalFunctions::BrandName()) {
  Move(0, 0, 8640, 7800);
  SetBackColor(ui::vbWhite);
  for (ui::ComboBox* list : {&CustomerList, &ItemList, &PaymentMethods}) list->SetSorted(true);
  ui::ApplyLayout(*this, kReviewLayout);
  ui::ApplyLayout(*this, kj::layout::AddressFrame(kj::layout::AddressFrameKind::kBilling,
                                                  kAddressFrameAt));
  ui::ApplyLayout(*this, kj::layout::AddressFrame(kj::layout::AddressFrameKind::kShipping,
                                                  kAddressFrameAt));
  ShippingFrame.SetVisible(false);
  ui::ApplyLayout(*this, kReviewFoot);
  TakeLayoutOrder();  // the base's controls take their places in the table
  Command2.SetDefault(true);
  for (ui::ComboBox* list : {&CustomerList, &ItemList, &PaymentMethods}) {
    list->OnKeyPress = [list](int& key) { kj::AutoCompleteDropDown(*list, key); };
  }
  for (int i : ApplyMethod.Indexes()) ApplyMethod[i].OnClick = [this] { HideShow(); };
  CustomerList.OnClick = [this] { HideShow(); };
  for (int i : AddressShow.Indexes()) AddressShow[i].OnClick = [this] { AddressShow_Click(); };
  Cancelbutton.OnClick = [this] { Done_Click(); };
  Command2.OnClick = [this] { Move_Click(1, "Command2_Click"); };
  Command1.OnClick = [this] { Move_Click(-1, "Command1_Click"); };
}

kj::sidedb::SideDatabase GatewaySyncManual::Side() const {
  return side_ ? *side_ : kj::sidedb::ProgramSideDatabase();
}

void GatewaySyncManual::Form_Load() {
  Handled("Form_Load", [&] {
    ShowBrandLogos(brand);
    SetCaption(brand + " KJ - Process Payment");
    a_GlobalFunctions::WriteTrace("After FormLoad", CompanyName.Text());
    ClearForm();
    HideShow();
    a_GlobalFunctions::WriteTrace("After FormLoad", CompanyName.Text());
  });
}

void GatewaySyncManual::ClearForm() {
  Handled("ClearForm", [&] {
    for (ui::TextBox* box :
         {&Billing_FirstName, &Billing_LastName, &Billing_Company, &Billing_Address1,
          &Billing_Address2, &Billing_City, &Billing_State, &Billing_Zip, &Billing_Country,
          &Shipping_FirstName, &Shipping_LastName, &Shipping_Company, &Shipping_Address1,
          &Shipping_Address2, &Shipping_City, &Shipping_State, &Shipping_Zip, &Shipping_Country,
          &Billing_Phone, &Billing_EMail}) {
      box->SetText("");
    }
  });
}

void GatewaySyncManual::LoadRecordDetail(const std::string& record_id, const std::string&) {
  Handled("LoadRecordDetail", [&] {
    const auto id = RecordNumber(record_id);
    if (id) {
      db::Database side = OpenSide(Side(), CompanyName.Text());
      db::RecordSet r = side.OpenRecordset("select * from gatewaydata where id=?", {*id});
      if (!r.Eof()) {
        r.MoveFirst();
        const std::pair<ui::TextBox*, const char*> boxes[] = {
            {&Billing_FirstName, "first_name"}, {&Billing_LastName, "last_name"},
            {&Billing_Company, "company"}, {&Billing_Address1, "address_1"},
            {&Billing_Address2, "address_2"}, {&Billing_City, "city"},
            {&Billing_State, "state"}, {&Billing_Zip, "postal_code"},
            {&Billing_Country, "country"}, {&Shipping_FirstName, "shipping_first_name"},
            {&Shipping_LastName, "shipping_last_name"}, {&Shipping_Company, "shipping_company"},
            {&Shipping_Address1, "shipping_address_1"},
            {&Shipping_Address2, "shipping_address_2"}, {&Shipping_City, "shipping_city"},
            {&Shipping_State, "shipping_state"}, {&Shipping_Zip, "shipping_postal_code"},
            {&Shipping_Country, "shipping_country"}, {&Billing_Phone, "phone"},
            {&Billing_EMail, "email"}};
        for (const auto& [box, column] : boxes) box->SetText(r.Text(column));
        TransactionID.SetCaption("Transaction ID: " + r.Text("transaction_id"));
        const auto amount = CurrencyText(r.Text("amount"));
        if (!amount) throw kj::AppError(13, kReview, "Type mismatch");
        Amount_Label.SetCaption("Amount: " + *amount);
        OrderDescription_Label.SetCaption("Description: " + r.Text("order_description"));
        ItemList.SetText(r.Text("sritem"));
        Skip.SetValue(r.Text("skip") == "X" ? ui::vbChecked : ui::vbUnchecked);
        if (r.Text("newcustomer") == "X") {
          CustomerType[1].SetValue(true);
          CustomerList.SetText("");
        } else {
          CustomerType[0].SetValue(true);
          CustomerList.SetText(r.Text("customername"));
        }
        if (r.Text("actiontype") == "SALES RECEIPT") {
          ApplyMethod[2].SetValue(true);
        } else {
          ApplyMethod[1].SetValue(true);
        }
        const std::string card = r.Text("cc_number");
        if (!r.Text("check_account").empty()) {
          PaymentMethods.SetText("Check");
        } else if (!card.empty() && card[0] == '5') {
          PaymentMethods.SetText("Mastercard");
        } else if (!card.empty() && card[0] == '4') {
          PaymentMethods.SetText("Visa");
        } else if (!card.empty() && card[0] == '3') {
          PaymentMethods.SetText("American Express");
        }
        const std::string action = r.Text("action_type");
        const bool credit = action == "refund" || action == "credit";
        if (credit) {
          std::string upper = action;
          for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          CreditNotice.SetCaption("THIS IS A " + upper);
        } else {
          CreditNotice.SetCaption("");
        }
        PMLabel.SetVisible(!credit);
        PaymentMethods.SetVisible(!credit);
        ApplyMethod[1].SetVisible(!credit);
        ApplyMethod[2].SetVisible(!credit);
        ApplyMethod[0].SetVisible(credit);
        if (credit) ApplyMethod[0].SetValue(true);
        ItemList.SetVisible(true);
        if (!r.Text("paymentmethod").empty()) PaymentMethods.SetText(r.Text("paymentmethod"));
      }
    }
    HideShow();
  });
}

void GatewaySyncManual::HideShow() {
  Handled("HideShow", [&] {
    a_GlobalFunctions::WriteTrace("Before HideShow", CompanyName.Text());
    const bool invoices = ApplyMethod[1].Value();
    const bool memo = !invoices && ApplyMethod[0].Value();
    for (ui::Control* c : std::initializer_list<ui::Control*>{&ItemLabel, &ItemList, &InvReq}) {
      c->SetVisible(!invoices);
    }
    for (ui::Control* c : std::initializer_list<ui::Control*>{&PMLabel, &PaymentMethods, &Req}) {
      c->SetVisible(!memo);
    }
    a_GlobalFunctions::WriteTrace("After HideShow", CompanyName.Text());
  });
}

void GatewaySyncManual::AddressShow_Click() {
  const bool shipping = AddressShow[1].Value();
  BillingFrame.SetVisible(!shipping);
  ShippingFrame.SetVisible(shipping);
}

std::string GatewaySyncManual::ValidateClick() {
  std::string result;
  Handled("ValidateClick", [&] {
    std::string message;
    auto add = [&](const char* text) { message += std::string(text) + "\r\n"; };
    if (CustomerType[0].Value() && CustomerList.Text().empty()) {
      add("If selecting an existing customer, you must select a customer.  ");
    }
    if (CustomerType[1].Value() &&
        (Billing_FirstName.Text().empty() || Billing_LastName.Text().empty()) &&
        Billing_Company.Text().empty()) {
      add("If are creating a new customer, you must specify either a first name and last name, "
          "or a company name.  ");
    }
    if (ApplyMethod[2].Value() && ItemList.Text().empty()) {
      add("When creating a new sales receipt, you must select an item.  ");
    }
    if (ApplyMethod[0].Value() && ItemList.Text().empty()) {
      add("When creating a new credit memo, you must select an item.  ");
    }
    if (PaymentMethods.Text().empty()) add("You must select a payment method.  ");
    result = std::move(message);
  });
  return result;
}

void GatewaySyncManual::SaveChanges() {
  const auto id = RecordNumber(RecordID.Text());
  if (!id) return;
  db::Database side = OpenSide(Side(), CompanyName.Text());
  if (side.OpenRecordset("select id from gatewaydata where id=?", {*id}).Eof()) return;
  const bool existing = CustomerType[0].Value();
  const char* apply = ApplyMethod[1].Value()   ? "INVOICES"
                      : ApplyMethod[0].Value() ? "CREDIT MEMO"
                                               : "SALES RECEIPT";
  // The kept review takes the record's review with it, in the same transaction: a program
  // stopped after this Done, Previous or Next reopens the review as it is now.
  kj::reconcile::HeldRecords kept(side, kj::sidedb::kReviewRecords);
  platform::db::InImmediateTransaction(side, [&] {
    // Every value is bound, so names with apostrophes are stored as typed.
    side.Execute(
        "UPDATE gatewaydata SET newcustomer=?, customername=?, actiontype=?, skip=?, "
        "paymentmethod=?, first_name=?, last_name=?, address_1=?, address_2=?, company=?, city=?, "
        "state=?, postal_code=?, country=?, email=?, phone=?, shipping_first_name=?, "
        "shipping_last_name=?, shipping_address_1=?, shipping_address_2=?, shipping_company=?, "
        "shipping_city=?, shipping_state=?, shipping_postal_code=?, shipping_country=?, sritem=? "
        "WHERE ID=?",
        {existing ? "" : "X",
         existing ? CustomerList.Text() : "",
         apply,
         Skip.Value() == ui::vbChecked ? "X" : "",
         PaymentMethods.Text(),
         Billing_FirstName.Text(),
         Billing_LastName.Text(),
         Billing_Address1.Text(),
         Billing_Address2.Text(),
         Billing_Company.Text(),
         Billing_City.Text(),
         Billing_State.Text(),
         Billing_Zip.Text(),
         Billing_Country.Text(),
         Billing_EMail.Text(),
         Billing_Phone.Text(),
         Shipping_FirstName.Text(),
         Shipping_LastName.Text(),
         Shipping_Address1.Text(),
         Shipping_Address2.Text(),
         Shipping_Company.Text(),
         Shipping_City.Text(),
         Shipping_State.Text(),
         Shipping_Zip.Text(),
         Shipping_Country.Text(),
         ItemList.Text(),
         *id});
    kept.TakeRowOf(*id);
  });
}

void GatewaySyncManual::UpdateGrid(const std::string& row_text, const std::string& record_id) {
  Handled("UpdateGrid", [&] {
    ui::Grid& grid = runtime().Get<GatewaySyncManualList>().BatchGrid;
    const auto row = RecordNumber(row_text);
    if (!row || *row < 1 || *row >= grid.Rows()) return;
    const int r = static_cast<int>(*row);
    if (grid.TextMatrix(r, GatewaySyncManualList::kColId) != record_id) return;
    if (CustomerType[0].Value()) {
      grid.SetTextMatrix(r, GatewaySyncManualList::kColNewCust, "");
      grid.SetTextMatrix(r, GatewaySyncManualList::kColKJName, CustomerList.Text());
    } else {
      grid.SetTextMatrix(r, GatewaySyncManualList::kColNewCust, "X");
      grid.SetTextMatrix(r, GatewaySyncManualList::kColKJName, "");
      const std::array<std::string, 6> cells{Billing_FirstName.Text(), Billing_LastName.Text(),
                                             Billing_Company.Text(),   Billing_City.Text(),
                                             Billing_State.Text(),     Billing_EMail.Text()};
      for (int i = 0; i < 6; ++i) grid.SetTextMatrix(r, 3 + i, cells[i]);
    }
    grid.SetTextMatrix(r, GatewaySyncManualList::kColApplyTo,
                       Skip.Value() == ui::vbChecked ? kSkippedMark
                       : ApplyMethod[1].Value()      ? "INVOICES"
                       : ApplyMethod[2].Value()      ? "SALES RECEIPT"
                                                     : "CREDIT MEMO");
  });
}

void GatewaySyncManual::Done_Click() {
  Handled("CancelButton_Click", [&] {
    const std::string message = Skip.Value() == ui::vbChecked ? "" : ValidateClick();
    if (message.empty()) {
      SaveChanges();
      Hide();
      UpdateGrid(RowNum.Text(), RecordID.Text());
      ClearForm();
      runtime().Get<GatewaySyncManualList>().Show();
    } else {
      runtime().MsgBox(message, ui::vbOKOnly, brand + " KJ");
    }
    HideShow();
  });
}

void GatewaySyncManual::Move_Click(int step, const char* procedure) {
  Handled(procedure, [&] {
    const std::string message = Skip.Value() == ui::vbChecked ? "" : ValidateClick();
    if (!message.empty()) {
      runtime().MsgBox(message, ui::vbOKOnly, brand + " KJ");
      HideShow();
      return;
    }
    SaveChanges();
    UpdateGrid(RowNum.Text(), RecordID.Text());
    const ui::Grid& grid = runtime().Get<GatewaySyncManualList>().BatchGrid;
    const auto row = RecordNumber(RowNum.Text());
    const int target = static_cast<int>(row.value_or(0)) + step;
    if (step > 0 && target >= grid.Rows()) {
      runtime().MsgBox("You have reached the last record", ui::vbOKOnly);
    } else if (step < 0 && target <= 0) {
      runtime().MsgBox("You are on the first record", ui::vbOKOnly);
    } else {
      const std::string id = grid.TextMatrix(target, GatewaySyncManualList::kColId);
      RecordID.SetText(id);
      RowNum.SetText(std::to_string(target));
      LoadRecordDetail(id, std::to_string(target));
    }
    HideShow();
  });
}

// --- lists ---

void GatewaySyncManual::BuildCustomerDropDown(const std::string& company) {
  Handled("BuildCustomerDropDown", [&] {
    a_GlobalFunctions::WriteTrace("Before BuildCustomerDropDown", company);
    db::Database side = OpenSide(Side(), company);
    db::RecordSet r = side.OpenRecordset(
        "select distinct customername from kjcustomers ORDER BY customername");
    // A second manual start on the same window lists each name once.
    CustomerList.Clear();
    for (; !r.Eof(); r.MoveNext()) {
      std::string name = r.Text("customername");
      for (std::size_t at = 0; (at = name.find("''", at)) != std::string::npos; ++at) {
        name.erase(at, 1);
      }
      CustomerList.AddItem(name);
    }
    a_GlobalFunctions::WriteTrace("After BuildCustomerDropDown", company);
  });
}

namespace {

// Fills `list` with one empty entry and `element` of every record the queries return.
void FillFromApplication(ui::ComboBox& list, const std::string& company, const char* procedure,
                         std::initializer_list<sdk::RequestKind> kinds, const char* element,
                         bool active_only, const char* left_out) {
  list.Clear();
  list.AddItem("");
  a_KJFunctions::Session s(company);
  try {
    s.Open();
    for (sdk::RequestKind kind : kinds) {
      sdk::MsgSetRequest set = s.NewMessageSet();
      sdk::Request& q = set.Append(kind);
      if (active_only) q.fields().SetInt("ActiveStatus", sdk::values::kActiveOnly);
      q.Include(element);
      const sdk::MsgSetResponse rs = s.Execute(set, procedure);
      if (rs.responses().empty()) continue;
      const auto* records = rs.at(0).list();
      if (records == nullptr) continue;
      for (const auto& rec : *records) {
        const auto value = rec.Get(element);
        if (value && (left_out == nullptr || *value != left_out)) list.AddItem(*value);
      }
    }
    s.End();
  } catch (...) {
    s.End();
    throw;
  }
}

}  // namespace

void GatewaySyncManual::BuildPaymentTypeDropDown() {
  Handled("BuildPaymentTypeDropDown", [&] {
    FillFromApplication(PaymentMethods, CompanyName.Text(), "BuildPaymentTypeDropDown",
                        {sdk::RequestKind::kPaymentMethodQuery}, "Name", false, "Cash");
  });
}

void GatewaySyncManual::BuildItemListDropDown() {
  Handled("BuildItemListDropDown", [&] {
    FillFromApplication(ItemList, CompanyName.Text(), "BuildItemListDropDown",
                        {sdk::RequestKind::kItemServiceQuery,
                         sdk::RequestKind::kItemNonInventoryQuery,
                         sdk::RequestKind::kItemOtherChargeQuery,
                         sdk::RequestKind::kItemInventoryQuery},
                        "FullName", true, nullptr);
  });
}

// ======================= record list =======================

GatewaySyncManualList::GatewaySyncManualList(ui::Runtime& runtime)
    : BrandedForm(runtime, "GatewaySyncManualList", kList), brand(a_GlobalFunctions::BrandName()) {
  Move(0, 0, 12585, 7470);
  SetBackColor(ui::vbWhite);
  ui::ApplyLayout(*this, kListLayout);
  TakeLayoutOrder();  // the base's controls take their places in the table
  BatchGrid.OnClick = [this] { BatchGrid_Click(); };
  Close.OnClick = [this] { Hide(); };
  RunSync.OnClick = [this] { RunSync_Click(); };
}

kj::sidedb::SideDatabase GatewaySyncManualList::Side() const {
  return side_ ? *side_ : kj::sidedb::ProgramSideDatabase();
}

void GatewaySyncManualList::Form_Load() {
  Handled("Form_Load", [&] {
    SetCaption(brand + " KJ - Gateway Sync");
    ShowBrandLogos(brand);
    SetHeadings();
    FillGrid(runtime().Get<GatewaySyncForm>().CompanyName.Text());
  });
}

void GatewaySyncManualList::SetHeadings() {
  Handled("SetHeadings", [&] {
    static constexpr std::array<const char*, 16> kHeadings{
        "trans_id", "action", "order_description", "first_name", "last_name", "company",
        "city",     "state",  "email",             "amount",     "cc_number", "check_account",
        "apply to", "KJ Name", "New Cust",         ""};
    static constexpr std::array<int, 16> kWidths{1150, 1000, 2500, 1200, 1500, 1800, 1500, 700,
                                                 1500, 1100, 1500, 1500, 1500, 2000, 1200, 0};
    BatchGrid.SetCols(16);
    if (BatchGrid.Rows() < 1) BatchGrid.SetRows(1);
    BatchGrid.SetFixedRows(1);
    BatchGrid.SetFixedCols(0);
    for (int col = 0; col < 16; ++col) {
      BatchGrid.SetTextMatrix(0, col, kHeadings[col]);
      BatchGrid.SetRow(0);
      BatchGrid.SetCol(col);
      BatchGrid.SetCellFontBold(true);
      BatchGrid.SetColWidth(col, kWidths[col]);
    }
    BatchGrid.SetColAlignment(9, ui::flexAlignRightTop);
  });
}

void GatewaySyncManualList::FillGrid(const std::string& company) {
  BatchGrid.Clear();
  BatchGrid.SetRows(1);
  int rows = 0;
  try {
    db::Database side = OpenSide(Side(), company);
    // A record posted before (or with nothing to post) is not listed again.
    side.Execute(kj::reconcile::kCreatePostedActions);
    db::RecordSet r = side.OpenRecordset(std::string("select * from gatewaydata where ") +
                                         kSalesKinds + " and " + kj::reconcile::kNotPostedYet);
    static constexpr std::array<const char*, 16> kColumns{
        "transaction_id", "action_type", "order_description", "first_name", "last_name",
        "company",        "city",        "state",             "email",      "amount",
        "cc_number",      "check_account", "actiontype",      "customername", "newcustomer",
        "id"};
    for (; !r.Eof(); r.MoveNext()) {
      ++rows;
      BatchGrid.SetRows(rows + 1);
      for (int col = 0; col < 16; ++col) {
        const std::string value = r.Text(kColumns[col]);
        BatchGrid.SetTextMatrix(rows, col,
                                col == 9 ? CurrencyText(value).value_or("") : value);
      }
      if (r.Text("skip") == "X") BatchGrid.SetTextMatrix(rows, kColApplyTo, kSkippedMark);
    }
  } catch (...) {
    // A side database that cannot be read lists nothing.
    kj::ReportHandledError(kList, "FillGrid", company, std::current_exception());
  }
  BatchGrid.SetVisible(rows > 0);
  NoRecords.SetVisible(rows == 0);
  if (rows == 0) NoRecords.SetCaption(kNoRecordsText);
  SetHeadings();
}

void GatewaySyncManualList::BatchGrid_Click() {
  Handled("BatchGrid_Click", [&] {
    const int col = BatchGrid.Col();
    const int row = BatchGrid.MouseRow();
    if (row == 0) {
      if (BatchGrid.Rows() > 2) {
        modFlexGridSort::SortGrid(BatchGrid, {col}, {false}, {col == 9});
      }
      return;
    }
    if (row >= 1 && row < BatchGrid.Rows()) GoToRecordDetail(row);
  });
}

void GatewaySyncManualList::GoToRecordDetail(int row) {
  Handled("GoToRecordDetail", [&] {
    GatewaySyncManual& review = runtime().Get<GatewaySyncManual>();
    const std::string id = BatchGrid.TextMatrix(row, kColId);
    review.LoadRecordDetail(id, std::to_string(row));
    review.RecordID.SetText(id);
    review.RowNum.SetText(std::to_string(row));
    review.Show();
  });
}

// --- Continue Sync ---

// What one Continue Sync works with, from its first record to its end.
struct GatewaySyncManualList::ContinueSync {
  std::string company;
  kj::sidedb::SideDatabase side;
  kj::reconcile::SyncMessages& messages;
  db::Database& data;
  kj::reconcile::HeldRecords& held;
  kj::reconcile::Posting& ledger_view;  // the charge ledger as read at the start
  kj::GatewayKind kind;
  std::int64_t batch_id = 0;
  std::string ar;
  std::string asset;
};

void GatewaySyncManualList::RunSync_Click() {
  const std::string company = CompanyName.Text();
  const kj::sidedb::SideDatabase side = Side();
  kj::reconcile::SyncMessages& messages =
      messages_ ? *messages_ : kj::reconcile::ProgramSyncMessages();
  // The accounting application gone ends the run with one report that names what is held.
  auto report_lost = [&](const std::string& description) {
    std::int64_t held = 0;
    try {
      db::Database data = OpenSide(side, company);
      held = kj::reconcile::HeldRecords(data).TransactionsToPost();
    } catch (...) {
    }
    kj::reconcile::ReportApplicationLost(kList, "RunSync", company, description, held, messages);
  };
  try {
    if (ledger_ == nullptr) {
      throw kj::AppError(kj::ledger::LedgerError::kNumber, kList,
                         "the list was opened without the charge ledger; nothing was posted");
    }
    db::Database data = OpenSide(side, company);
    // The run the review belongs to: the kept review's (a review reopened after a stop
    // continues its own run), else the newest.
    const std::optional<kj::sidedb::KeptReviewRun> kept = kj::sidedb::ReadKeptReview(data);
    const std::int64_t batch_id =
        kept && kept->batch_id > 0 ? kept->batch_id : side.ReturnLastBatchID(company);
    // The review is posted from here on: held for posting and no longer kept, in one
    // transaction, so a stop leaves it either kept or held.
    platform::db::InImmediateTransaction(data, [&] {
      HoldTheReview(data);
      kj::sidedb::EndKeptReview(data);
    });
    data.Execute(kj::reconcile::kCreatePostedActions);
    db::RecordSet r =
        data.OpenRecordset(std::string("select * from gatewaydata where ") + kSalesKinds + " and " +
                           kReviewed + " and " + kj::reconcile::kNotPostedYet + " order by id");
    Hide();
    const kj::GatewayKind kind =
        kind_ ? *kind_ : a_PaymentFunctions::ProgramGatewayEnvironment{}.GatewayKind();
    messages.Show("SYNC:  Processing Manual Sync");
    // The gateway's list read into the ledger as every run reads it before it posts: a review
    // reopened in another program, or listed while the list could not be read, is otherwise
    // held, not posted.
    {
      a_PaymentFunctions::ProgramGatewayEnvironment program_gateway;
      kj::reconcile::ReadTheLedgersPast(*ledger_, gateway_ ? *gateway_ : program_gateway, company,
                                        messages);
    }
    kj::reconcile::Posting posting(side, messages, company, kind, *ledger_);
    posting.HoldWhatIsToPost(false);
    if (r.Eof()) {
      messages.Show("No records selected for import.");
    } else {
      const GatewaySyncForm& sync = runtime().Get<GatewaySyncForm>();
      // What the company file refuses, or what a failure stops the run before, is kept for the
      // next run as the automatic run keeps it: retried first, whatever its start date, and its
      // voids and settlements wait for it. A record posted now is no longer held.
      kj::reconcile::HeldRecords held(data);
      // A charge whose sender still runs is left to it, as the automatic run leaves it.
      kj::reconcile::Posting ledger_view(side, messages, company, kind, *ledger_);
      ledger_view.ReadLedger(data);
      ContinueSync run{company,     side, messages,   data, held, ledger_view, kind, batch_id,
                       sync.ARList.Text(), sync.AssetAccountList.Text()};
      const int total = r.RecordCount();
      int counter = 0;
      std::int64_t unresolved = 0;
      try {
        for (r.MoveFirst(); !r.Eof(); r.MoveNext()) {
          unresolved = r.Field("id").Integer();
          ++counter;
          messages.Show("Processing Manual Record #" + std::to_string(counter) + " of " +
                        std::to_string(total));
          PostOneRecord(r, run);
        }
      } catch (...) {
        // The reviewed records from the one that failed on: none of them was posted.
        try {
          held.HoldWhere(std::string(kSalesKinds) + " and " + kReviewed + " and id>=?",
                         {unresolved});
        } catch (...) {
        }
        throw;
      }
      messages.Show(
          "SYNC:  Manual Sync Process - Refunds, Credits, Sales, Captures, Offline COMPLETED.");
    }
    if (!FinishRun(posting, data, batch_id, company, messages)) {
      return report_lost(posting.application_lost());
    }
  } catch (...) {
    if (kj::reconcile::IsApplicationGone(std::current_exception())) {
      return report_lost(kj::AppErrorFrom(std::current_exception()).description());
    }
    ReportFailure("RunSync");
  }
}

void GatewaySyncManualList::HoldTheReview(db::Database& data) {
  // A skipped record is the person's to post: released from the held records, listed among
  // the skipped ones, which an automatic run leaves out and a manual run shows marked. A
  // record reviewed for posting leaves that list. The reviewed records and the voids and
  // settlements are held until posted, so a run that dies midway leaves them for the next.
  // A reviewed record is held with the review and the accounts it is posted to: a run that
  // stops before posting it leaves everything the next run needs to post it as reviewed.
  const std::string sales(kSalesKinds);
  const GatewaySyncForm& sync = runtime().Get<GatewaySyncForm>();
  kj::reconcile::HeldRecords held(data);
  kj::reconcile::HeldRecords skipped(data, kj::reconcile::kSkippedRecords);
  held.ReleaseWhere(sales + " and " + kSkipped, {});
  skipped.HoldWhere(sales + " and " + kSkipped, {});
  skipped.ReleaseWhere(sales + " and " + kReviewed, {});
  held.HoldReviewed(sales + " and " + kReviewed, sync.ARList.Text(),
                    sync.AssetAccountList.Text());
  // The records nobody reviewed are not posted by this run, which moves the next run's
  // default start date past them: a run stopped midway keeps them from the automatic run
  // that follows (which reads their period again) as well. A record held by an earlier run
  // stays the held records' own.
  kj::reconcile::HeldRecords unreviewed(data, kj::reconcile::kUnreviewedRecords);
  unreviewed.Clear();
  unreviewed.HoldWhereNotIn(
      sales + " and ifnull((" + kReviewed + "),0)=0 and ifnull(skip,'')<>'X'", held);
}

void GatewaySyncManualList::PostOneRecord(const db::RecordSet& r, ContinueSync& run) {
  const std::int64_t row_id = r.Field("id").Integer();
  const std::string trans = r.Text("transaction_id");
  if (const auto left = run.ledger_view.LeftToItsSender(trans)) {
    run.messages.Show(*left);
    run.held.Hold(row_id);
    return;
  }
  // Nothing is posted twice: a record the company file already holds under "G<id>" (a
  // payment window's, or a run's whose side-database row was never written) is recorded
  // under the TxnID found, so voids and settlements find it.
  std::optional<kj::reconcile::GatewayRecord> found;
  try {
    found = kj::reconcile::FindGatewayRecord(run.company, trans);
  } catch (const kj::AppError&) {
    // No application to ask: the run ends here, the rest held.
    if (kj::reconcile::IsApplicationGone(std::current_exception())) throw;
    run.held.Hold(row_id);
    kj::ReportHandledError(kList, "RunSync", run.company, std::current_exception());
    run.messages.Show("The company file could not be asked for transaction " + trans +
                      "; it is kept for the next run.");
    return;
  }
  // What was made, recorded with the release of the held record in one transaction.
  auto record = [&](const std::vector<kj::reconcile::PostedEntry>& entries, bool detail) {
    kj::reconcile::RecordPosted(run.data, run.held, row_id, trans, r.Text("action_type"),
                                r.Text("amount"), r.Text("date"), entries, run.batch_id, detail);
  };
  if (found) {
    run.messages.Show(kj::reconcile::AlreadyPostedLine(*found, trans));
    record({{found->reftype, found->txn_id}}, false);
    return;
  }
  const std::string amount = r.Text("amount");
  // The gateway's amount, read once as the automatic run reads it: a text that is no
  // amount, or one whole cents cannot hold, is not posted as a guess.
  const std::optional<std::int64_t> cents = kj::regional::GatewayCents(amount);
  if (!cents) {
    run.messages.Show("The amount \"" + amount + "\" of Transaction ID:" + trans +
                      " is not an amount in whole cents; the record is skipped.");
    run.held.Release(row_id);
    return;
  }
  if (*cents == 0) {
    // As the automatic run: an entry that moves nothing is not made, and the record is
    // done (no later run lists it again).
    run.messages.Show(kj::reconcile::NothingToPostLine(trans));
    record({}, false);
    return;
  }
  const kj::reconcile::ReviewedOutcome out = kj::reconcile::PostReviewedRecord(
      r, run.data, run.company, run.kind, *cents, run.ar, run.asset, brand, run.messages);
  if (!out.refused.empty()) {
    run.held.Hold(row_id);
    kj::ReportHandledError(
        kList, "RunSync", run.company,
        std::make_exception_ptr(kj::AppError(
            0, "Tessaro",
            "Tessaro did not record the " + out.refused + " of Transaction ID:" + trans +
                ". The gateway transaction is left to be posted by the next run.")));
    run.messages.Show("The " + out.refused + " of transaction " + trans +
                      " was refused; it is kept for the next run.");
    return;
  }
  record(out.posted, true);
}

bool GatewaySyncManualList::FinishRun(kj::reconcile::Posting& posting, db::Database& data,
                                      std::int64_t batch_id, const std::string& company,
                                      kj::reconcile::SyncMessages& messages) {
  messages.Show("SYNC:  Processing Voids, Returns and Late Returns.");
  posting.ProcessVoids(batch_id);
  if (!posting.application_lost().empty()) return false;
  messages.Show("SYNC:  Processing Settlements.");
  posting.ProcessSettlesOuter(batch_id, runtime().Get<GatewaySyncForm>().BankAccountList.Text());
  if (!posting.application_lost().empty()) return false;
  kj::reconcile::CloseRun(data, batch_id, company);
  messages.Show("SYNC:  MANUAL PROCESS COMPLETE.");
  Unload();
  runtime().Get<GatewaySyncManual>().Unload();
  runtime().Get<GatewaySyncForm>().Unload();
  return true;
}
