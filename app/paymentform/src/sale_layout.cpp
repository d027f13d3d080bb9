// The sale windows' shared design (swipe and check-scan): the upper left of the window, from the
// logos to the description, and the stored-record box's caption by kind.
#include "app/paymentform/sale_layout.h"

#include "app/paymentform/payment_form.h"
#include "app/shell/forms/payment_layout.h"

namespace kj::forms {
namespace {

namespace ui = platform::ui;
using K = ui::ControlKind;
using ui::Bounds;
using kj::layout::Field;
using kj::layout::FieldCaption;
using kj::layout::kBoxFont;
using kj::layout::kFieldFont;
using kj::layout::Logo;
using kj::layout::Star;

// A caption; `width` narrows it to end before the control beside it.
ui::LayoutRow Caption(std::string_view name, std::string_view text, int left, int top,
                      unsigned state = 0, int width = 0) {
  ui::LayoutRow row = FieldCaption(name, text, left, top, {}, state);
  if (width > 0) row.at->width = width;
  return row;
}

ui::LayoutRow List(std::string_view name, int left, int top, int width, unsigned state = 0) {
  return kj::layout::List(name, left, top, width, {}, state);
}

ui::LayoutRow Option(int index, std::string_view caption, int top, unsigned state = 0) {
  return {.control = "ApplyMethod", .index = index, .kind = K::kOptionButton, .caption = caption,
          .at = Bounds{240, top, 4455, 255}, .container = "ApplyFrame", .state = state};
}

// clang-format off
const ui::LayoutRow kSaleArea[] = {
    Logo("KestrunOrvalisLogo", -1, "KestrunOrvalisLogo", 0),
    Logo("VantorLogo", -1, "VantorLogo", 0),
    Logo("TelmLogo", -1, "TelmLogo", 0),
    Logo("CindralLogo", -1, "CindralLogo", ui::kHidden),
    Logo("OstrelLogo", -1, "OstrelLogo", ui::kHidden),
    Logo("OtherLogo", 0, {}, ui::kHidden),
    Logo("OtherLogo", 1, {}, ui::kHidden),
    {.control = "ReqMessage", .kind = K::kLabel, .caption = "* = Required",
     .fore_color = ui::vbRed},
    {.control = "CompanyName", .kind = K::kTextBox, .state = ui::kHidden},

    {.control = "ApplyFrame", .kind = K::kFrame, .at = Bounds{8400, 120, 4935, 1695}},
    Option(SalePaymentForm::kApplyOpenInvoices, "Apply To Customer's Open Invoices", 240, ui::kChosen),
    Option(SalePaymentForm::kApplySpecificInvoice, "Apply To Specific Invoice", 600),
    Option(SalePaymentForm::kApplyNewSalesReceipt, "Create New Sales Receipt (No Invoice)", 960),
    Option(SalePaymentForm::kApplyExistingReceipt, "Apply to Existing Sales Receipt", 1320),
    {.control = "CreateNewCustomer", .kind = K::kCheckBox, .caption = "Create New KJ Customer",
     .at = Bounds{240, 1560, 2775, 255}, .font = &kBoxFont},
    {.control = "UpdateCustRecord", .kind = K::kCheckBox,
     .caption = "Update Existing KJ Customer", .at = Bounds{3120, 1560, 2775, 255},
     .font = &kBoxFont},

    Caption("CustomerLabel", "Customer", 240, 2160),
    List("CustomerList", 1800, 2160, 4095, ui::kSorted),
    Field("NewCustName", 1800, 2160, 4095, {}, ui::kHidden),
    Star("Req", 0, 5940, 2160),
    Caption("InvoicesLabel", "Open Invoices", 240, 2520, ui::kHidden),
    Caption("SRLabel", "Sales Receipts", 240, 2520, ui::kHidden),
    Caption("ItemLabel", "Item", 240, 2520, ui::kHidden),
    List("OpenInvoices", 1800, 2520, 4095, ui::kSorted | ui::kHidden),
    List("SalesReceipts", 1800, 2520, 4095, ui::kHidden),
    List("ItemList", 1800, 2520, 4095, ui::kHidden),
    Star("InvReq", -1, 5940, 2520, ui::kHidden),
    Caption("AmountLabel", "Amount", 240, 2880),
    Caption("DollarLabel", "$", 1620, 2880, 0, 135),
    Field("Amount", 1800, 2880, 1455),
    Star("AmountReq", -1, 3300, 2880),
    Caption("Total_Due_Label", "Total Due", 3600, 2880, 0, 1035),
    {.control = "TotalDue", .kind = K::kTextBox, .at = Bounds{4680, 2880, 1215, 285},
     .state = ui::kLocked, .font = &kFieldFont, .border_style = 0},
    Caption("DescriptionLabel", "Description", 240, 3240),
    Field("OrderDescription", 1800, 3240, 4095),
};
// clang-format on

constexpr char kAddToVaultOL[] =
    "Click this checkbox to update the Customer Vault with the information from this "
    "transaction, to be used as the default information for future transactions.";
constexpr char kAddToVaultQVZ[] =
    "Click this checkbox to save the Transaction ID from this credit card or ACH transaction as "
    "a Velt ID to be used as the default information for future transactions.";
constexpr char kAddToVaultCD[] =
    "Click this checkbox to save the Transaction ID from this credit card or ACH transaction as "
    "a Vault ID to be used as the default information for future transactions.";

}  // namespace

std::span<const ui::LayoutRow> SaleAreaLayout() { return kSaleArea; }

const char* AddToVaultCaption(kj::StoredRecords records) {
  switch (records) {
    case kj::StoredRecords::kVelt: return kAddToVaultQVZ;
    case kj::StoredRecords::kTokens: return kAddToVaultCD;
    case kj::StoredRecords::kVault: break;
  }
  return kAddToVaultOL;
}

}  // namespace kj::forms
