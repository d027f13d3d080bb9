// The application side of a request set: read it with the DOM reader, check it as strictly as
// the application's schema does, apply it to the store and write the response set.
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>

#include "platform/net/xml_dom.h"
#include "sim/pos/pos_processor.h"

namespace sim::pos {

using platform::net::XmlNode;
using platform::net::XmlNodeType;

namespace {

enum class Type {
  kString, kAmount, kQuan, kInt, kId, kFloat, kBool, kDateTime, kPercent, kDate, kWord, kOwner
};

// The fields of each record in the application's schema order: a record's elements must come
// in this order.

struct Rule {
  std::string_view name;
  Type type;
  std::size_t max;  // strings: the longest value
  bool required;    // on Add
  std::string_view since = "1.0";  // the first kjposXML version that has the field
  std::span<const std::string_view> words = {};  // kWord: the words the field takes
  bool repeated = false;                         // may stand several times in a row
  std::string_view inner = {};  // a reference: the value is the text of this one child element
};

constexpr Rule kCustomerFields[] = {
    {"FirstName", Type::kString, 25, false},   {"LastName", Type::kString, 25, true},
    {"CompanyName", Type::kString, 41, false}, {"EMail", Type::kString, 99, false},
    {"Phone", Type::kString, 21, false},       {"AccountLimit", Type::kAmount, 0, false},
    {"Notes", Type::kString, 4095, false},
};
// What the store keeps of a customer itself: a client reads and filters it, never sets it.
constexpr Rule kCustomerKept[] = {
    {"AccountBalance", Type::kAmount, 0, false},
};
// An item's fields as ItemInventoryAdd lists them (its unit-of-measure and vendor aggregates are
// not kept here and are refused); the quantity on hand is the store's: receipts and adjustments
// change it.
constexpr std::string_view kItemTypes[] = {"Inventory", "NonInventory", "Service", "Assembly",
                                           "Group", "SpecialOrder"};
constexpr std::string_view kSerialFlags[] = {"Optional", "Prompt"};
constexpr Rule kItemFields[] = {
    {"ALU", Type::kString, 20, false},          {"Attribute", Type::kString, 12, false},
    {"COGSAccount", Type::kString, 4095, false}, {"Cost", Type::kAmount, 0, false},
    {"DepartmentListID", Type::kId, 36, true},  {"Desc1", Type::kString, 30, false},
    {"Desc2", Type::kString, 30, false},        {"IncomeAccount", Type::kString, 4095, false},
    {"IsEligibleForCommission", Type::kBool, 0, false},
    {"IsPrintingTags", Type::kBool, 0, false},  {"IsUnorderable", Type::kBool, 0, false},
    {"ItemType", Type::kWord, 0, false, "1.0", kItemTypes},
    {"MarginPercent", Type::kInt, 0, false},    {"MarkupPercent", Type::kInt, 0, false},
    {"MSRP", Type::kAmount, 0, false},
    {"OnHandStore01", Type::kQuan, 0, false},   {"OnHandStore02", Type::kQuan, 0, false},
    {"OnHandStore03", Type::kQuan, 0, false},   {"OnHandStore04", Type::kQuan, 0, false},
    {"OnHandStore05", Type::kQuan, 0, false},   {"OnHandStore06", Type::kQuan, 0, false},
    {"OnHandStore07", Type::kQuan, 0, false},   {"OnHandStore08", Type::kQuan, 0, false},
    {"OnHandStore09", Type::kQuan, 0, false},   {"OnHandStore10", Type::kQuan, 0, false},
    {"OrderByUnit", Type::kString, 20, false, "2.0"},
    {"OrderCost", Type::kAmount, 0, false},     {"Price1", Type::kAmount, 0, false},
    {"Price2", Type::kAmount, 0, false},        {"Price3", Type::kAmount, 0, false},
    {"Price4", Type::kAmount, 0, false},        {"Price5", Type::kAmount, 0, false, "1.1"},
    {"ReorderPoint", Type::kQuan, 0, false},
    {"SellByUnit", Type::kString, 20, false, "2.0"},
    {"SerialFlag", Type::kWord, 0, false, "1.0", kSerialFlags},
    {"Size", Type::kString, 12, false},         {"TaxCode", Type::kString, 4095, false},
    {"UnitOfMeasure", Type::kString, 20, false, "1.1"},
    {"UPC", Type::kString, 18, false},          {"VendorListID", Type::kId, 36, false},
};
constexpr Rule kItemKept[] = {
    {"QuantityOnHand", Type::kQuan, 0, false},
};
// Margin and markup are whole numbers of either sign; the code names the department.
constexpr Rule kDepartmentFields[] = {
    {"DefaultMarginPercent", Type::kInt, 0, false},
    {"DefaultMarkupPercent", Type::kInt, 0, false},
    {"DepartmentCode", Type::kString, 3, true},
    {"DepartmentName", Type::kString, 30, false},
    {"TaxCode", Type::kString, 3, false},
};
// Employees, time entries, tax categories and tax codes, as their Add requests list them.
constexpr Rule kEmployeeFields[] = {
    {"City", Type::kString, 31, false},        {"CommissionPercent", Type::kFloat, 0, false},
    {"Country", Type::kString, 31, false},     {"EMail", Type::kString, 99, false},
    {"FirstName", Type::kString, 30, false},   {"IsTrackingHours", Type::kBool, 0, false, "2.0"},
    {"LastName", Type::kString, 30, false},    {"LoginName", Type::kString, 20, true},
    {"Notes", Type::kString, 245, false},      {"Phone", Type::kString, 40, false},
    {"Phone2", Type::kString, 40, false},      {"Phone3", Type::kString, 40, false},
    {"Phone4", Type::kString, 40, false},      {"PostalCode", Type::kString, 13, false},
    {"State", Type::kString, 21, false},       {"Street", Type::kString, 41, false},
};
constexpr Rule kTimeEntryFields[] = {
    {"ClockInTime", Type::kDateTime, 0, false}, {"ClockOutTime", Type::kDateTime, 0, false},
    {"CreatedBy", Type::kString, 40, false},    {"EmployeeListID", Type::kId, 36, false},
    {"StoreNumber", Type::kInt, 0, false},
};
constexpr Rule kTaxCategoryFields[] = {
    {"TaxCategory", Type::kString, 20, true},
    {"ShippingTaxCode", Type::kString, 3, false},
};
constexpr Rule kTaxCodeFields[] = {
    {"POSTaxCode", Type::kString, 3, true},
    {"POSTaxCodeName", Type::kString, 31, false},
    {"POSTaxCodeMark", Type::kString, 1, false},
};
// A tax record names its category and code; its rates are repeated TaxRate elements.
constexpr Rule kTaxRecordFields[] = {
    {"TaxCategoryListID", Type::kId, 36, true}, {"TaxCategory", Type::kString, 20, false},
    {"POSTaxCodeListID", Type::kId, 36, true},  {"POSTaxCode", Type::kString, 3, false},
    {"TaxPercent", Type::kPercent, 0, false},   {"KJTaxGroup", Type::kString, 4095, false},
    {"KJTaxCode", Type::kString, 4095, false},
};
constexpr Rule kTaxRateFields[] = {
    {"TaxPercent", Type::kPercent, 0, false},    {"TaxRateName", Type::kString, 31, false},
    {"TaxAgency", Type::kString, 4095, false},   {"TaxLowRange", Type::kAmount, 0, false},
    {"TaxHighRange", Type::kAmount, 0, false},   {"IsTaxAppliedOnlyWithinRange", Type::kBool, 0, false},
    {"KJTaxGroup", Type::kString, 4095, false},
};
// The kinds of list record a ListDel names.
constexpr std::string_view kListDelTypes[] = {"Department", "Customer", "Vendor", "Employee",
                                              "ItemInventory", "SalesOrder", "PurchaseOrder",
                                              "TimeEntry", "TaxCategory", "TaxCode"};
// Inventory adjustments: the transaction's fields, and per line the item and its new cost or
// quantity, which the item takes.
constexpr std::string_view kAdjustmentSources[] = {"Manual", "PhysicalInventory", "Assembly"};
constexpr std::string_view kTessaroFlags[] = {"NotPosted", "Completed", "Error", "UnbilledPurchases"};
constexpr std::string_view kTxnStates[] = {"Normal", "Held"};
// The documents: sales receipts with their tenders, sales and purchase orders, vouchers and
// transfer slips, their fields and the fields of their lines as their Add requests list them, and
// vendors. A sale's line (of a receipt or an order) has the same fields either way.
constexpr std::string_view kPriceLevels[] = {"1", "2", "3", "4"};
constexpr std::string_view kSalesOrderTypes[] = {"SalesOrder", "Layaway", "WorkOrder"};
constexpr std::string_view kSalesReceiptTypes[] = {"Sales", "Return", "Deposit", "Refund", "Payout", "Payin"};
constexpr std::string_view kVoucherTypes[] = {"Receiving", "Return"};
constexpr Rule kReceiptFields[] = {
    {"Associate", Type::kString, 40, false},
    {"Cashier", Type::kString, 16, false},
    {"Comments", Type::kString, 300, false},
    {"CustomerListID", Type::kId, 36, false},
    {"Discount", Type::kAmount, 0, false},
    {"DiscountPercent", Type::kFloat, 0, false},
    {"PriceLevelNumber", Type::kWord, 0, false, "1.0", kPriceLevels},
    {"PromoCode", Type::kString, 10, false},
    {"TessaroFlag", Type::kWord, 0, false, "1.0", kTessaroFlags},
    {"SalesOrderTxnID", Type::kId, 36, false},
    {"SalesReceiptType", Type::kWord, 0, false, "1.0", kSalesReceiptTypes},
    {"ShipDate", Type::kDate, 0, false},
    {"StoreNumber", Type::kInt, 0, false},
    {"TaxCategory", Type::kString, 20, false},
    {"TipReceiver", Type::kString, 40, false, "2.0"},
    {"TrackingNumber", Type::kString, 50, false},
    {"TxnDate", Type::kDate, 0, false},
    {"TxnState", Type::kWord, 0, false, "1.1", kTxnStates},
    {"Workstation", Type::kInt, 0, false},
};
constexpr Rule kSaleLineFields[] = {
    {"ListID", Type::kId, 36, true},
    {"ALU", Type::kString, 20, false},
    {"Associate", Type::kString, 40, false},
    {"Attribute", Type::kString, 12, false},
    {"Commission", Type::kAmount, 0, false},
    {"Desc1", Type::kString, 30, false},
    {"Desc2", Type::kString, 30, false},
    {"Discount", Type::kAmount, 0, false},
    {"DiscountPercent", Type::kFloat, 0, false},
    {"DiscountType", Type::kString, 16, false},
    {"ExtendedPrice", Type::kAmount, 0, false},
    {"Price", Type::kAmount, 0, false},
    {"Qty", Type::kQuan, 0, false},
    {"SerialNumber", Type::kString, 25, false},
    {"Size", Type::kString, 12, false},
    {"TaxCode", Type::kString, 4095, false},
    {"UnitOfMeasure", Type::kString, 20, false, "2.0"},
    {"UPC", Type::kString, 18, false},
};
constexpr Rule kSalesOrderFields[] = {
    {"Associate", Type::kString, 40, false},
    {"Cashier", Type::kString, 16, false},
    {"CustomerListID", Type::kId, 36, true},
    {"Discount", Type::kAmount, 0, false},
    {"DiscountPercent", Type::kFloat, 0, false},
    {"Instructions", Type::kString, 2000, false},
    {"PriceLevelNumber", Type::kWord, 0, false, "1.0", kPriceLevels},
    {"PromoCode", Type::kString, 10, false},
    {"SalesOrderStatusDesc", Type::kString, 4095, false},
    {"SalesOrderType", Type::kWord, 0, false, "1.0", kSalesOrderTypes},
    {"TaxCategory", Type::kString, 20, false},
    {"TxnDate", Type::kDate, 0, false},
};
constexpr Rule kPurchaseOrderFields[] = {
    {"Associate", Type::kString, 40, false},
    {"CancelDate", Type::kDate, 0, false},
    {"Discount", Type::kAmount, 0, false},
    {"DiscountPercent", Type::kFloat, 0, false},
    {"Fee", Type::kAmount, 0, false},
    {"Instructions", Type::kString, 2000, false},
    {"PurchaseOrderNumber", Type::kString, 20, false},
    {"PurchaseOrderStatusDesc", Type::kString, 4095, false},
    {"ShipToStoreNumber", Type::kInt, 0, false, "2.0"},
    {"StartShipDate", Type::kDate, 0, false},
    {"StoreNumber", Type::kInt, 0, false},
    {"TermsDiscount", Type::kFloat, 0, false, "1.1"},
    {"TermsDiscountDays", Type::kInt, 0, false, "1.1"},
    {"TermsNetDays", Type::kInt, 0, false, "1.1"},
    {"TxnDate", Type::kDate, 0, false},
    {"VendorListID", Type::kId, 36, true},
};
constexpr Rule kPurchaseOrderLineFields[] = {
    {"ListID", Type::kId, 36, true},
    {"ALU", Type::kString, 20, false},
    {"Attribute", Type::kString, 12, false},
    {"Cost", Type::kAmount, 0, false},
    {"Desc1", Type::kString, 30, false},
    {"Desc2", Type::kString, 30, false},
    {"ExtendedCost", Type::kAmount, 0, false},
    {"Qty", Type::kQuan, 0, false},
    {"Size", Type::kString, 12, false},
    {"UnitOfMeasure", Type::kString, 20, false, "2.0"},
    {"UPC", Type::kString, 18, false},
};
constexpr Rule kVoucherFields[] = {
    {"Associate", Type::kString, 40, false},
    {"Comments", Type::kString, 300, false},
    {"Discount", Type::kAmount, 0, false},
    {"DiscountPercent", Type::kFloat, 0, false},
    {"Fee", Type::kAmount, 0, false},
    {"Freight", Type::kAmount, 0, false},
    {"InvoiceDate", Type::kDate, 0, false},
    {"InvoiceDueDate", Type::kDate, 0, false, "1.1"},
    {"InvoiceNumber", Type::kString, 15, false},
    {"PayeeListID", Type::kId, 36, false},
    {"PurchaseOrderTxnID", Type::kId, 36, false},
    {"TessaroFlag", Type::kWord, 0, false, "1.0", kTessaroFlags},
    {"StoreNumber", Type::kInt, 0, false},
    {"TermsDiscount", Type::kFloat, 0, false, "1.1"},
    {"TermsDiscountDays", Type::kInt, 0, false, "1.1"},
    {"TermsNetDays", Type::kInt, 0, false, "1.1"},
    {"TxnDate", Type::kDate, 0, false},
    {"TxnState", Type::kWord, 0, false, "1.1", kTxnStates},
    {"VendorListID", Type::kId, 36, true},
    {"VoucherType", Type::kWord, 0, false, "1.0", kVoucherTypes},
    {"Workstation", Type::kInt, 0, false},
};
constexpr Rule kVoucherLineFields[] = {
    {"ListID", Type::kId, 36, true},
    {"ALU", Type::kString, 20, false},
    {"Attribute", Type::kString, 12, false},
    {"Cost", Type::kAmount, 0, false},
    {"Desc1", Type::kString, 30, false},
    {"Desc2", Type::kString, 30, false},
    {"ExtendedCost", Type::kAmount, 0, false},
    {"QtyReceived", Type::kQuan, 0, false},
    {"SerialNumber", Type::kString, 25, false},
    {"Size", Type::kString, 12, false},
    {"UnitOfMeasure", Type::kString, 20, false, "2.0"},
    {"UPC", Type::kString, 18, false},
};
constexpr Rule kTransferSlipFields[] = {
    {"Associate", Type::kString, 40, false},
    {"Carrier", Type::kString, 15, false},
    {"Comments", Type::kString, 300, false},
    {"Freight", Type::kAmount, 0, false},
    {"FromStoreNumber", Type::kInt, 0, true},
    {"TessaroFlag", Type::kWord, 0, false, "1.0", kTessaroFlags},
    {"SlipETA", Type::kDate, 0, false},
    {"ToStoreNumber", Type::kInt, 0, true},
    {"TxnDate", Type::kDate, 0, false},
    {"TxnState", Type::kWord, 0, false, "1.1", kTxnStates},
    {"Workstation", Type::kInt, 0, false},
};
constexpr Rule kTransferSlipLineFields[] = {
    {"ListID", Type::kId, 36, true},
    {"Qty", Type::kQuan, 0, false},
    {"SerialNumber", Type::kString, 25, false},
    {"UnitOfMeasure", Type::kString, 20, false, "2.0"},
};
constexpr Rule kVendorFields[] = {
    {"AccountNumber", Type::kString, 99, false},
    {"City", Type::kString, 31, false},
    {"CompanyName", Type::kString, 41, false},
    {"Country", Type::kString, 31, false, "1.1"},
    {"EMail", Type::kString, 99, false},
    {"FirstName", Type::kString, 30, false},
    {"IsInactive", Type::kBool, 0, false},
    {"LastName", Type::kString, 30, false},
    {"Notes", Type::kString, 245, false},
    {"Phone", Type::kString, 40, false},
    {"Phone2", Type::kString, 40, false},
    {"Phone3", Type::kString, 40, false, "1.1"},
    {"Phone4", Type::kString, 40, false, "1.1"},
    {"PostalCode", Type::kString, 13, false},
    {"Salutation", Type::kString, 15, false},
    {"State", Type::kString, 21, false},
    {"Street", Type::kString, 41, false},
    {"TermsDiscount", Type::kFloat, 0, false},
    {"TermsDiscountDays", Type::kInt, 0, false},
    {"TermsNetDays", Type::kInt, 0, false},
    {"VendorCode", Type::kString, 3, true},
};
// The tenders of a receipt, each kind with its own fields.
constexpr Rule kTenderAccountFields[] = {
    {"TenderAmount", Type::kAmount, 0, true},
    {"TipAmount", Type::kAmount, 0, false, "2.0"},
};
constexpr Rule kTenderCashFields[] = {
    {"TenderAmount", Type::kAmount, 0, true},
};
constexpr Rule kTenderCheckFields[] = {
    {"CheckNumber", Type::kString, 32, false},
    {"TenderAmount", Type::kAmount, 0, true},
};
constexpr Rule kTenderCreditCardFields[] = {
    {"CardName", Type::kString, 16, true, "1.1"},
    {"TenderAmount", Type::kAmount, 0, true},
    {"TipAmount", Type::kAmount, 0, false, "2.0"},
};
constexpr Rule kTenderDebitCardFields[] = {
    {"Cashback", Type::kAmount, 0, false},
    {"TenderAmount", Type::kAmount, 0, true},
};
constexpr Rule kTenderDepositFields[] = {
    {"TenderAmount", Type::kAmount, 0, true},
};
constexpr Rule kTenderGiftFields[] = {
    {"GiftCertificateNumber", Type::kString, 32, false},
    {"TenderAmount", Type::kAmount, 0, true},
};
constexpr Rule kTenderGiftCardFields[] = {
    {"TenderAmount", Type::kAmount, 0, true},
    {"TipAmount", Type::kAmount, 0, false},
};
// The shipping block of an order or a receipt.
constexpr Rule kShippingFields[] = {
    {"City", Type::kString, 31, false},     {"CompanyName", Type::kString, 41, false},
    {"Country", Type::kString, 32, false, "1.1"}, {"FullName", Type::kString, 4095, false},
    {"Phone", Type::kString, 40, false},    {"Phone2", Type::kString, 40, false},
    {"Phone3", Type::kString, 40, false, "1.1"}, {"Phone4", Type::kString, 40, false, "1.1"},
    {"PostalCode", Type::kString, 10, false}, {"ShipBy", Type::kString, 50, false},
    {"Shipping", Type::kAmount, 0, false},  {"State", Type::kString, 21, false},
    {"Street", Type::kString, 41, false},
};
constexpr Rule kAdjustmentFields[] = {
    {"Associate", Type::kString, 40, false},
    {"Comments", Type::kString, 300, false},
    {"InventoryAdjustmentSource", Type::kWord, 0, false, "1.0", kAdjustmentSources},
    {"TessaroFlag", Type::kWord, 0, false, "1.0", kTessaroFlags},
    {"Reason", Type::kString, 8, true},
    {"StoreNumber", Type::kInt, 0, false},
    {"TxnDate", Type::kDate, 0, false},
    {"TxnState", Type::kWord, 0, false, "1.1", kTxnStates},
    {"Workstation", Type::kInt, 0, false},
};
constexpr Rule kCostLineFields[] = {
    {"ListID", Type::kId, 36, true},
    {"NewCost", Type::kAmount, 0, true},
    {"UnitOfMeasure", Type::kString, 20, false, "2.0"},
};
constexpr Rule kQtyLineFields[] = {
    {"ListID", Type::kId, 36, true},
    {"NewQuantity", Type::kQuan, 0, true},
    {"SerialNumber", Type::kString, 25, false},
    {"UnitOfMeasure", Type::kString, 20, false, "2.0"},
};
// Data-extension definitions and values. An owner is "0" (the company's own fields) or a GUID.
constexpr std::string_view kDataExtTypes[] = {"INTTYPE", "AMTTYPE", "PRICETYPE", "QUANTYPE",
                                              "PERCENTTYPE", "DATETIMETYPE", "STR255TYPE",
                                              "STR1024TYPE"};
constexpr std::string_view kDataExtObjects[] = {
    "Department", "Customer", "Vendor", "Employee", "ItemInventory", "SalesReceipt", "Voucher",
    "InventoryQtyAdjustment", "InventoryCostAdjustment", "TransferSlip", "SalesOrder",
    "PurchaseOrder", "TimeEntry", "Company"};
// The list records an extension value may belong to: the objects but Company.
constexpr std::span<const std::string_view> kDataExtLists{kDataExtObjects, std::size(kDataExtObjects) - 1};
constexpr std::string_view kOtherDataExtTypes[] = {"Company"};
constexpr Rule kDataExtDefAddFields[] = {
    {"OwnerID", Type::kOwner, 38, true},
    {"DataExtName", Type::kString, 31, true},
    {"DataExtType", Type::kWord, 0, true, "1.0", kDataExtTypes},
    {"AssignToObject", Type::kWord, 0, false, "1.0", kDataExtObjects, true},
};
constexpr Rule kDataExtDefModFields[] = {
    {"OwnerID", Type::kOwner, 38, true},
    {"DataExtName", Type::kString, 31, true},
    {"DataExtNewName", Type::kString, 31, false},
    {"AssignToObject", Type::kWord, 0, false, "1.0", kDataExtObjects, true},
    {"RemoveFromObject", Type::kWord, 0, false, "1.0", kDataExtObjects, true},
};
constexpr Rule kDataExtDefDelFields[] = {
    {"OwnerID", Type::kOwner, 38, true},
    {"DataExtName", Type::kString, 31, true},
};
// A value: its definition, then its record (ListDataExtType and ListObjRef, or OtherDataExtType),
// then the value itself (not in a deletion).
constexpr Rule kDataExtFields[] = {
    {"OwnerID", Type::kOwner, 38, true},
    {"DataExtName", Type::kString, 31, true},
    {"ListDataExtType", Type::kWord, 0, false, "1.0", kDataExtLists},
    {"ListObjRef", Type::kId, 36, false, "1.0", {}, false, "ListID"},
    {"OtherDataExtType", Type::kWord, 0, false, "1.0", kOtherDataExtTypes},
    {"DataExtValue", Type::kString, 1024, true},
};

// Amounts have at most 13 integer digits.
constexpr long long kMaxCents = 999'9999'9999'9999;

// A part of a document after its fields: a kind of line (items, tenders), or a block that stands
// at most once (`once`: the shipping block). `add` is its element in an Add request, `ret` in the
// record, `mod` in a Mod request (empty: a Mod cannot change it); parts stand in this order,
// after the fields or, where `before` names one, before that field.
struct Part {
  std::string_view add;
  std::string_view ret;
  std::span<const Rule> fields;
  std::string_view mod = {};
  bool once = false;
  std::string_view since = "1.0";
  std::string_view before = {};
};

constexpr Part kShippingPart = {"ShippingInformation", "ShippingInformation", kShippingFields,
                                "ShippingInformation", true};
constexpr Part kReceiptParts[] = {
    kShippingPart,
    {"SalesReceiptItemAdd", "SalesReceiptItemRet", kSaleLineFields},
    {"TenderAccountAdd", "TenderAccountRet", kTenderAccountFields},
    {"TenderCashAdd", "TenderCashRet", kTenderCashFields},
    {"TenderCheckAdd", "TenderCheckRet", kTenderCheckFields},
    {"TenderCreditCardAdd", "TenderCreditCardRet", kTenderCreditCardFields},
    {"TenderDebitCardAdd", "TenderDebitCardRet", kTenderDebitCardFields, {}, false, "1.2"},
    {"TenderDepositAdd", "TenderDepositRet", kTenderDepositFields},
    {"TenderGiftAdd", "TenderGiftRet", kTenderGiftFields},
    {"TenderGiftCardAdd", "TenderGiftCardRet", kTenderGiftCardFields, {}, false, "2.0"},
};
constexpr Part kSalesOrderParts[] = {
    kShippingPart,
    {"SalesOrderItemAdd", "SalesOrderItemRet", kSaleLineFields, "SalesOrderItemMod"},
};
constexpr Part kPurchaseOrderParts[] = {
    {"PurchaseOrderItemAdd", "PurchaseOrderItemRet", kPurchaseOrderLineFields, "PurchaseOrderItemMod"},
};
constexpr Part kVoucherParts[] = {{"VoucherItemAdd", "VoucherItemRet", kVoucherLineFields}};
constexpr Part kTransferSlipParts[] = {{"TransferSlipItemAdd", "TransferSlipItemRet", kTransferSlipLineFields}};
constexpr Part kCostAdjustmentParts[] = {
    {"InventoryCostAdjustmentItemAdd", "InventoryCostAdjustmentItemRet", kCostLineFields}};
constexpr Part kQtyAdjustmentParts[] = {
    {"InventoryQtyAdjustmentItemAdd", "InventoryQtyAdjustmentItemRet", kQtyLineFields}};

struct Noun {
  std::string_view name;     // Customer
  std::string_view id_name;  // ListID or TxnID
  std::span<const Rule> fields;
  std::span<const Part> parts;  // a document's lines and blocks
  bool modifiable;
  std::span<const Rule> kept = {};  // written in the record and filtered on, not set by a client
  std::string_view since = "1.0";   // the first kjposXML version with these requests
  bool queryable = true;
  std::string_view number = {};     // the number the store gives each new record, counted from 1
};

constexpr Noun kNouns[] = {
    {"Customer", "ListID", kCustomerFields, {}, true, kCustomerKept},
    {"Vendor", "ListID", kVendorFields, {}, true},
    {"ItemInventory", "ListID", kItemFields, {}, true, kItemKept},
    {"Department", "ListID", kDepartmentFields, {}, true},
    {"SalesReceipt", "TxnID", kReceiptFields, kReceiptParts, false, {}, "1.0", true, "SalesReceiptNumber"},
    {"SalesOrder", "TxnID", kSalesOrderFields, kSalesOrderParts, true, {}, "1.0", true, "SalesOrderNumber"},
    {"PurchaseOrder", "TxnID", kPurchaseOrderFields, kPurchaseOrderParts, true},
    {"Voucher", "TxnID", kVoucherFields, kVoucherParts, false, {}, "1.0", true, "VoucherNumber"},
    {"TransferSlip", "TxnID", kTransferSlipFields, kTransferSlipParts, false, {}, "1.0", true, "SlipNumber"},
    {"Employee", "ListID", kEmployeeFields, {}, true, {}, "1.1"},
    {"TimeEntry", "ListID", kTimeEntryFields, {}, true, {}, "2.0"},
    {"TaxCategory", "TaxCategoryListID", kTaxCategoryFields, {}, true, {}, "2.0", false},
    {"TaxCode", "POSTaxCodeListID", kTaxCodeFields, {}, true, {}, "2.0", false},
    {"InventoryCostAdjustment", "TxnID", kAdjustmentFields, kCostAdjustmentParts, false},
    {"InventoryQtyAdjustment", "TxnID", kAdjustmentFields, kQtyAdjustmentParts, false},
};

const Noun* FindNoun(std::string_view name) {
  for (const auto& n : kNouns) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

// The noun of an Add, Mod or Query request's name without "Rq", or null.
const Noun* NounOf(std::string_view base) {
  for (std::string_view verb : {"Add", "Mod", "Query"}) {
    if (base.ends_with(verb)) return FindNoun(base.substr(0, base.size() - verb.size()));
  }
  return nullptr;
}

const Rule* FindRule(std::span<const Rule> rules, std::string_view name) {
  for (const auto& r : rules) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// A status to answer with: the code, and its message.
struct Status {
  int code = kStatusOk;
  std::string message = "Status OK";
  bool error() const { return code >= 3000; }
};

Status Refuse(int code, std::string message) { return Status{code, std::move(message)}; }

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// [-]digits[.fraction] with at most `decimals` fraction digits and 13 integer digits.
bool IsDecimal(std::string_view s, std::size_t decimals) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  auto dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  if (!IsDigits(whole) || whole.size() > 13) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view fraction = s.substr(dot + 1);
  return IsDigits(fraction) && fraction.size() <= decimals;
}

// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in hexadecimal digits.
bool IsGuid(std::string_view s) {
  static constexpr std::string_view kForm = "{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}";
  if (s.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool ok = kForm[i] != 'h' ? s[i] == kForm[i] : std::isxdigit(static_cast<unsigned char>(s[i])) != 0;
    if (!ok) return false;
  }
  return true;
}

// YYYY-MM-DDThh:mm:ss, optionally followed by a zone +hh:mm or -hh:mm.
bool IsDateTime(std::string_view s) {
  static constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:dd";
  if (s.size() != kForm.size() && s.size() != kForm.size() + 6) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char want = i < kForm.size() ? kForm[i] : "+dd:dd"[i - kForm.size()];
    const bool ok = want == 'd' ? (s[i] >= '0' && s[i] <= '9')
                    : want == '+' ? (s[i] == '+' || s[i] == '-')
                                  : s[i] == want;
    if (!ok) return false;
  }
  return true;
}

// The application counts a text's length in UTF-16 units, as its clients hand text over; the
// document's text is UTF-8, where a character takes one to four bytes.
std::size_t CharacterCount(const std::string& utf8) {
  std::size_t units = 0;
  for (char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

Status CheckValue(const Rule& rule, const std::string& value) {
  switch (rule.type) {
    case Type::kString:
    case Type::kId:
      if (CharacterCount(value) > rule.max) {
        return Refuse(kStatusTooLong, "The value of " + std::string(rule.name) +
                                          " is longer than " + std::to_string(rule.max) +
                                          " characters.");
      }
      break;
    case Type::kAmount:
      if (!IsDecimal(value, 2)) {
        return Refuse(kStatusBadValue, "The value of " + std::string(rule.name) +
                                           " is not a valid amount.");
      }
      break;
    case Type::kPercent:
    case Type::kQuan:
      // A percent has at most seven integer digits.
      if (!IsDecimal(value, 5) ||
          (rule.type == Type::kPercent &&
           std::min(value.find('.'), value.size()) > 7 + std::size_t{value.starts_with('-')})) {
        return Refuse(kStatusBadValue, "The value of " + std::string(rule.name) + " is not a valid " +
                                           (rule.type == Type::kPercent ? "percent." : "quantity."));
      }
      break;
    case Type::kFloat: {
      char* end = nullptr;
      const double v = std::strtod(value.c_str(), &end);
      if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(v)) {
        return Refuse(kStatusBadValue, "The value of " + std::string(rule.name) +
                                           " is not a valid number.");
      }
      break;
    }
    case Type::kBool:
      if (value != "1" && value != "0" && value != "true" && value != "false") {
        return Refuse(kStatusBadValue, "The value of " + std::string(rule.name) +
                                           " is not a valid boolean.");
      }
      break;
    case Type::kOwner:
      if (value != "0" && !IsGuid(value)) {
        return Refuse(kStatusBadValue, "The value of " + std::string(rule.name) +
                                           " is neither 0 nor a GUID.");
      }
      break;
    case Type::kDate:
      if (!IsDateTime(value + "T00:00:00")) {
        return Refuse(kStatusBadValue, "The value of " + std::string(rule.name) +
                                           " is not a valid date.");
      }
      break;
    case Type::kWord:
      if (std::find(rule.words.begin(), rule.words.end(), value) == rule.words.end()) {
        return Refuse(kStatusBadValue, "The value of " + std::string(rule.name) +
                                           " is not one of its words.");
      }
      break;
    case Type::kDateTime:
      if (!IsDateTime(value)) {
        return Refuse(kStatusBadValue, "The value of " + std::string(rule.name) +
                                           " is not a valid date and time.");
      }
      break;
    case Type::kInt:
      if (const std::string_view digits = std::string_view(value).substr(value.starts_with('-'));
          !IsDigits(digits) || digits.size() > 9) {
        return Refuse(kStatusBadValue, "The value of " + std::string(rule.name) +
                                           " is not a valid number.");
      }
      break;
  }
  return {};
}

std::vector<XmlNode> Elements(const XmlNode& node) {
  std::vector<XmlNode> out;
  for (std::size_t i = 0; i < node.ChildCount(); ++i) {
    XmlNode c = node.ChildNode(i);
    if (c.type() == XmlNodeType::kElement) out.push_back(c);
  }
  return out;
}

// The first required rule without a field, as a refusal (`of`: the element the fields belong
// to, named in the message when it is not the request's own).
Status RequireFields(std::span<const Rule> rules, const std::vector<Field>& fields,
                     const std::string& of = {}) {
  for (const Rule& r : rules) {
    if (r.required && std::none_of(fields.begin(), fields.end(),
                                   [&](const Field& f) { return f.name == r.name; })) {
      return Refuse(kStatusMissing, "The required element " + std::string(r.name) +
                                        (of.empty() ? "" : " of " + of) + " is missing.");
    }
  }
  return {};
}

// The rules of a line that a Mod request changes: the line's number first, then the line's
// fields, none of them required.
std::vector<Rule> LineModRules(const Part& part) {
  std::vector<Rule> rules = {Rule{"TxnLineID", Type::kInt, 0, true}};
  for (Rule r : part.fields) {
    r.required = false;
    rules.push_back(r);
  }
  return rules;
}

// Reads the fields of `parent` in the order of `rules`, then the document's `parts` in their
// order (`modify`: by their Mod elements), each line into `lines`.
Status ReadFields(const XmlNode& parent, std::span<const Rule> rules, std::vector<Field>& fields,
                  std::span<const Part> parts, std::vector<Line>* lines,
                  std::string_view version, bool modify = false) {
  const Rule* last = nullptr;  // the schema orders the fields as `rules` lists them
  const Part* last_part = nullptr;  // and the parts after them, as `parts` lists them
  for (const XmlNode& child : Elements(parent)) {
    const std::string name = child.NodeName();
    const Part* part = nullptr;
    for (const Part& p : parts) {
      if (name == (modify ? p.mod : p.add)) part = &p;
    }
    if (part != nullptr) {
      const Rule* follows = part->before.empty() ? nullptr : FindRule(rules, part->before);
      if ((last_part != nullptr && part < last_part) ||
          (follows != nullptr && last != nullptr && last >= follows)) {
        return Refuse(kStatusUnknownElement, "The element " + name + " is out of order in " +
                                                 parent.NodeName() + ".");
      }
      if (part->once && part == last_part) {
        return Refuse(kStatusDuplicate, "The element " + name + " is given more than once.");
      }
      if (part->since > version) {
        return Refuse(kStatusUnsupported, "The element " + name + " is not supported in kjposXML " +
                                              std::string(version) + ".");
      }
      last_part = part;
      const std::vector<Rule> mod_rules = modify && !part->once ? LineModRules(*part) : std::vector<Rule>{};
      const std::span<const Rule> line_rules = modify && !part->once ? std::span<const Rule>(mod_rules)
                                                                      : part->fields;
      Line line{std::string(part->add), {}};
      if (Status s = ReadFields(child, line_rules, line.fields, {}, nullptr, version); s.error()) {
        return s;
      }
      if (Status s = RequireFields(line_rules, line.fields, name); s.error()) return s;
      lines->push_back(std::move(line));
      continue;
    }
    if (const Rule* r = FindRule(rules, name);
        last_part != nullptr && r != nullptr &&
        (last_part->before.empty() || r < FindRule(rules, last_part->before))) {
      return Refuse(kStatusUnknownElement, "The element " + name + " is out of order in " +
                                               parent.NodeName() + ".");
    }
    const Rule* rule = FindRule(rules, name);
    const std::vector<XmlNode> inside = Elements(child);
    const bool shape_ok = rule != nullptr && (rule->inner.empty()
                                                  ? inside.empty()
                                                  : inside.size() == 1 && inside[0].NodeName() == rule->inner &&
                                                        Elements(inside[0]).empty());
    if (!shape_ok) {
      return Refuse(kStatusUnknownElement, "The element " + name + " is not allowed in " +
                                               parent.NodeName() + ".");
    }
    if (!rule->repeated &&
        std::any_of(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; })) {
      return Refuse(kStatusDuplicate, "The element " + name + " is given more than once.");
    }
    if (last != nullptr && rule < last) {
      return Refuse(kStatusUnknownElement, "The element " + name + " is out of order in " +
                                               parent.NodeName() + ".");
    }
    if (rule->since > version) {
      return Refuse(kStatusUnsupported, "The element " + name + " is not supported in kjposXML " +
                                            std::string(version) + ".");
    }
    last = rule;
    std::string value = rule->inner.empty() ? child.Text() : inside[0].Text();
    if (Status s = CheckValue(*rule, value); s.error()) return s;
    fields.push_back(Field{name, std::move(value)});
  }
  return {};
}

std::string LineValue(const std::vector<Field>& line, std::string_view name) {
  for (const Field& f : line) {
    if (f.name == name) return f.value;
  }
  return {};
}

void SetField(std::vector<Field>& fields, const std::string& name, const std::string& value) {
  for (auto& f : fields) {
    if (f.name == name) {
      f.value = value;
      return;
    }
  }
  fields.push_back(Field{name, value});
}

void SetField(Record& r, const std::string& name, const std::string& value) {
  SetField(r.fields, name, value);
}

std::string Now() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

std::string FormatCents(long long cents) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "", std::llabs(cents) / 100,
                std::llabs(cents) % 100);
  return buf;
}

// An amount or quantity in hundred-thousandths, for sums that must not drift.
long long Fixed(const std::string& text, int decimals) {
  bool negative = !text.empty() && text[0] == '-';
  std::string_view s(text);
  if (negative) s.remove_prefix(1);
  auto dot = s.find('.');
  long long whole = std::stoll(std::string(s.substr(0, dot)));
  long long fraction = 0;
  int digits = 0;
  if (dot != std::string_view::npos) {
    for (char c : s.substr(dot + 1)) {
      if (digits == decimals) break;
      fraction = fraction * 10 + (c - '0');
      ++digits;
    }
  }
  for (; digits < decimals; ++digits) fraction *= 10;
  long long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  long long v = whole * scale + fraction;
  return negative ? -v : v;
}

class Writer {
 public:
  void Open(std::string_view name) { out_ += "<" + std::string(name) + ">\r\n"; }
  void Close(std::string_view name) { out_ += "</" + std::string(name) + ">\r\n"; }
  void Value(std::string_view name, const std::string& value) {
    out_ += "<" + std::string(name) + ">" + platform::net::XmlEscape(value) + "</" +
            std::string(name) + ">\r\n";
  }
  std::string& text() { return out_; }

 private:
  std::string out_;
};

void WriteRecord(Writer& w, const Noun& noun, const Record& r,
                 const std::vector<std::string>& include) {
  auto wanted = [&](std::string_view name) {
    return include.empty() || std::find(include.begin(), include.end(), name) != include.end();
  };
  const std::string ret = std::string(noun.name) + "Ret";
  w.Open(ret);
  if (wanted(noun.id_name)) w.Value(noun.id_name, r.id);
  if (wanted("TimeCreated")) w.Value("TimeCreated", r.time_created);
  if (wanted("TimeModified")) w.Value("TimeModified", r.time_modified);
  for (const Rule& rule : noun.fields) {
    if (const std::string* v = r.Get(std::string(rule.name)); v && wanted(rule.name)) {
      w.Value(rule.name, *v);
    }
  }
  for (const Field& f : r.fields) {  // the values the store computes
    if (FindRule(noun.fields, f.name) == nullptr && wanted(f.name)) w.Value(f.name, f.value);
  }
  for (const Part& part : noun.parts) {  // kind by kind in the document's order
    if (!wanted(part.ret)) continue;
    for (const Line& line : r.lines) {
      if (line.kind != part.add) continue;
      w.Open(part.ret);
      for (const Field& f : line.fields) w.Value(f.name, f.value);
      w.Close(part.ret);
    }
  }
  w.Close(ret);
}

struct Answer {
  Status status;
  std::vector<const Record*> records;  // written as the response's detail
  std::vector<std::string> include;
  std::string detail;  // or the detail's text itself
  std::size_t count = 0;  // a query's records in `detail`
};

std::vector<std::string> IncludeRet(const XmlNode& envelope) {
  std::vector<std::string> names;
  for (const XmlNode& c : Elements(envelope)) {
    if (c.NodeName() == "IncludeRetElement") names.push_back(c.Text());
  }
  return names;
}

// The one record element of an Add or Mod envelope ("CustomerAdd"), beside which only
// IncludeRetElement may stand; a refusal otherwise.
Status FindBody(const XmlNode& envelope, const std::string& name, std::optional<XmlNode>& body) {
  for (const XmlNode& c : Elements(envelope)) {
    const std::string n = c.NodeName();
    if (n == name && !body) {
      body = c;
    } else if (n != "IncludeRetElement") {
      return Refuse(kStatusUnknownElement, "The element " + n + " is not allowed in " +
                                               envelope.NodeName() + ".");
    }
  }
  if (!body) return Refuse(kStatusMissing, "The required element " + name + " is missing.");
  return {};
}

// The records that a document's fields name; a line's ListID names an inventory item.
constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
    {"CustomerListID", "Customer"},   {"VendorListID", "Vendor"},
    {"PayeeListID", "Vendor"},        {"SalesOrderTxnID", "SalesOrder"},
    {"PurchaseOrderTxnID", "PurchaseOrder"}, {"ListID", "ItemInventory"},
};

Status CheckReferences(PosStore& store, const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    for (auto [field, noun] : kReferences) {
      if (f.name != field) continue;
      auto& list = store.records[std::string(noun)];
      if (std::none_of(list.begin(), list.end(), [&](const Record& r) { return r.id == f.value; })) {
        return Refuse(kStatusBadId, "The given object ID \"" + f.value + "\" in the field \"" +
                                        f.name + "\" is invalid.");
      }
    }
  }
  return {};
}

Status CheckDocumentReferences(PosStore& store, const std::vector<Field>& fields,
                               const std::vector<Line>& lines) {
  if (Status s = CheckReferences(store, fields); s.error()) return s;
  for (const Line& line : lines) {
    if (Status s = CheckReferences(store, line.fields); s.error()) return s;
  }
  return {};
}

std::string FormatQuantity(long long hundred_thousandths) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%lld.%05lld", hundred_thousandths < 0 ? "-" : "",
                std::llabs(hundred_thousandths) / 100000, std::llabs(hundred_thousandths) % 100000);
  return buf;
}

// A sale: each line takes its item's price unless given and one unit unless a quantity is
// given; the receipt's total, in cents with 128-bit intermediates, and the shelf loses what was
// sold.
Status Sell(PosStore& store, Record& receipt) {
  auto& items = store.records["ItemInventory"];
  auto item_of = [&](const Line& line) {
    const std::string id = LineValue(line.fields, "ListID");
    return std::find_if(items.begin(), items.end(), [&](const Record& i) { return i.id == id; });
  };
  __int128 total = 0;
  for (Line& line : receipt.lines) {
    if (line.kind != "SalesReceiptItemAdd") continue;
    if (LineValue(line.fields, "Price").empty()) {
      const std::string* p = item_of(line)->Get("Price1");
      line.fields.push_back(Field{"Price", p ? *p : "0.00"});
    }
    if (LineValue(line.fields, "Qty").empty()) line.fields.push_back(Field{"Qty", "1"});
    // cents = price (hundredths) * qty (hundred-thousandths) / 100000, rounded half up
    total += (static_cast<__int128>(Fixed(LineValue(line.fields, "Price"), 2)) *
                  Fixed(LineValue(line.fields, "Qty"), 5) +
              50000) /
             100000;
    if (total > kMaxCents || total < -kMaxCents) {
      return Refuse(kStatusBadValue, "The total of the receipt is out of range.");
    }
  }
  for (const Line& line : receipt.lines) {
    if (line.kind != "SalesReceiptItemAdd") continue;
    auto item = item_of(line);
    const std::string* on_hand = item->Get("QuantityOnHand");
    SetField(*item, "QuantityOnHand",
             FormatQuantity((on_hand ? Fixed(*on_hand, 5) : 0) - Fixed(LineValue(line.fields, "Qty"), 5)));
  }
  receipt.fields.push_back(Field{"Total", FormatCents(static_cast<long long>(total))});
  return {};
}

// The number of each line of a kind that a Mod may change, from 1 in the document's order,
// after the line's item.
void NumberLines(const Noun& noun, Record& r) {
  for (const Part& part : noun.parts) {
    if (part.mod.empty() || part.once) continue;
    int n = 0;
    for (Line& line : r.lines) {
      if (line.kind != part.add) continue;
      auto at = line.fields.begin() + (!line.fields.empty() && line.fields[0].name == "ListID");
      line.fields.insert(at, Field{"TxnLineID", std::to_string(++n)});
    }
  }
}

Answer Add(PosStore& store, const Noun& noun, const XmlNode& envelope, std::string_view version) {
  Answer a;
  const std::string add = std::string(noun.name) + "Add";
  std::optional<XmlNode> body;
  if (a.status = FindBody(envelope, add, body); a.status.error()) return a;
  Record r;
  if (a.status = ReadFields(*body, noun.fields, r.fields, noun.parts, &r.lines, version); a.status.error()) {
    return a;
  }
  if (a.status = RequireFields(noun.fields, r.fields); a.status.error()) return a;
  if (!noun.parts.empty()) {
    if (a.status = CheckDocumentReferences(store, r.fields, r.lines); a.status.error()) return a;
  }
  if (noun.name.starts_with("Inventory")) {
    // An adjustment: each line's item takes the line's new cost or quantity.
    auto& items = store.records["ItemInventory"];
    for (const Line& line : r.lines) {
      const std::string id = LineValue(line.fields, "ListID");
      auto item = std::find_if(items.begin(), items.end(), [&](const Record& i) { return i.id == id; });
      for (const Field& f : line.fields) {
        if (f.name == "NewCost") SetField(*item, "Cost", f.value);
        if (f.name == "NewQuantity") SetField(*item, "QuantityOnHand", f.value);
      }
    }
  }
  if (noun.name == "SalesReceipt") {
    if (a.status = Sell(store, r); a.status.error()) return a;
  }
  if (!noun.number.empty()) {
    r.fields.push_back(Field{std::string(noun.number), std::to_string(++store.next_numbers[std::string(noun.number)])});
  }
  NumberLines(noun, r);
  for (const Rule& kept : noun.kept) {  // what the store keeps starts at nothing
    r.fields.push_back(Field{std::string(kept.name), kept.type == Type::kQuan ? "0" : "0.00"});
  }
  const int serial = store.next_id++;
  r.id = std::to_string(serial) + "-" + std::to_string(1700000000 + serial);
  r.time_created = r.time_modified = Now();
  auto& list = store.records[std::string(noun.name)];
  list.push_back(std::move(r));
  a.records.push_back(&list.back());
  a.include = IncludeRet(envelope);
  return a;
}

Answer Mod(PosStore& store, const Noun& noun, const XmlNode& envelope, std::string_view version) {
  Answer a;
  const std::string mod = std::string(noun.name) + "Mod";
  std::optional<XmlNode> body;
  if (a.status = FindBody(envelope, mod, body); a.status.error()) return a;
  std::vector<Rule> rules = {Rule{noun.id_name, Type::kId, 36, true}};  // names the record first
  rules.insert(rules.end(), noun.fields.begin(), noun.fields.end());
  std::vector<Field> fields;
  std::vector<Line> lines;
  if (a.status = ReadFields(*body, rules, fields, noun.parts, &lines, version, true); a.status.error()) {
    return a;
  }
  auto id = std::find_if(fields.begin(), fields.end(),
                         [&](const Field& f) { return f.name == noun.id_name; });
  if (id == fields.end()) {
    a.status = Refuse(kStatusMissing, "The required element " + std::string(noun.id_name) +
                                          " is missing.");
    return a;
  }
  auto& list = store.records[std::string(noun.name)];
  auto record = std::find_if(list.begin(), list.end(), [&](const Record& r) { return r.id == id->value; });
  if (record == list.end()) {
    a.status = Refuse(kStatusBadId, "The given object ID \"" + id->value + "\" in the field \"" +
                                        std::string(noun.id_name) + "\" is invalid.");
    return a;
  }
  // A document's changed lines name lines it has, by kind and number; a block replaces its own.
  auto line_of = [&](const Line& change) {
    const std::string n = LineValue(change.fields, "TxnLineID");
    return std::find_if(record->lines.begin(), record->lines.end(), [&](const Line& l) {
      return l.kind == change.kind && (n.empty() || LineValue(l.fields, "TxnLineID") == n);
    });
  };
  if (!noun.parts.empty()) {
    if (a.status = CheckDocumentReferences(store, fields, lines); a.status.error()) return a;
    for (const Line& change : lines) {
      if (change.kind != kShippingPart.add && line_of(change) == record->lines.end()) {
        a.status = Refuse(kStatusBadId, "The given line \"" + LineValue(change.fields, "TxnLineID") +
                                            "\" in the field \"TxnLineID\" is not a line of " +
                                            id->value + ".");
        return a;
      }
    }
  }
  for (const Field& f : fields) {
    if (f.name != noun.id_name) SetField(*record, f.name, f.value);
  }
  for (const Line& change : lines) {
    auto line = line_of(change);
    if (line == record->lines.end()) {
      record->lines.push_back(change);
    } else {
      for (const Field& f : change.fields) SetField(line->fields, f.name, f.value);
    }
  }
  record->time_modified = Now();
  a.records.push_back(&*record);
  a.include = IncludeRet(envelope);
  return a;
}

bool MatchesText(const std::string& value, const std::string& criterion, const std::string& wanted) {
  if (criterion == "Equal") return value == wanted;
  if (criterion == "StartsWith") return value.rfind(wanted, 0) == 0;
  if (criterion == "EndsWith") {
    return value.size() >= wanted.size() &&
           value.compare(value.size() - wanted.size(), wanted.size(), wanted) == 0;
  }
  return value.find(wanted) != std::string::npos;  // Contains
}

// A number of the field's type as a whole count of its smallest unit, for exact comparison;
// floats compare as the nearest double, scaled to millionths.
long long Scaled(Type type, const std::string& text) {
  switch (type) {
    case Type::kAmount:
      return Fixed(text, 2);
    case Type::kQuan:
      return Fixed(text, 5);
    case Type::kFloat:
      return std::llround(std::strtod(text.c_str(), nullptr) * 1e6);
    default:
      return std::stoll(text);
  }
}

bool IsText(Type type) { return type == Type::kString || type == Type::kId || type == Type::kWord; }

// The order of two values of a field that a numeric criterion compares: numbers by value, date
// and time texts (all of one form) and booleans by their text.
int Compare(Type type, const std::string& a, const std::string& b) {
  if (type == Type::kDateTime || type == Type::kDate || type == Type::kBool) return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  const long long x = Scaled(type, a), y = Scaled(type, b);
  return x < y ? -1 : x == y ? 0 : 1;
}

// One filter of a query: a value filter (criterion and value) or a range filter (either bound).
struct Filter {
  const Rule* rule;
  std::string criterion, value;
  std::optional<std::string> from, to;

  bool Matches(const std::string* v) const {
    if (v == nullptr) return false;
    if (IsText(rule->type)) {
      if (!criterion.empty()) return MatchesText(*v, criterion, value);
      return (!from || *v >= *from) && (!to || *v <= *to);
    }
    if (!criterion.empty()) {
      const int c = Compare(rule->type, *v, value);
      if (criterion == "LessThan") return c < 0;
      if (criterion == "LessThanEqual") return c <= 0;
      if (criterion == "Equal") return c == 0;
      if (criterion == "GreaterThan") return c > 0;
      return c >= 0;  // GreaterThanEqual
    }
    return (!from || Compare(rule->type, *v, *from) >= 0) && (!to || Compare(rule->type, *v, *to) <= 0);
  }
};

const Rule* FilteredField(const Noun& noun, std::string_view field) {
  if (const Rule* r = FindRule(noun.fields, field)) return r;
  return FindRule(noun.kept, field);
}

// Reads "<Field>Filter" (the criterion, then the value, both required) or "<Field>RangeFilter"
// ("From<Field>" then "To<Field>", at least one), as the application's schema has them.
Status ReadFilter(const Noun& noun, const XmlNode& element, std::optional<Filter>& out) {
  const std::string n = element.NodeName();
  const bool range = n.ends_with("RangeFilter");
  const std::string field = n.substr(0, n.size() - (range ? 11 : 6));
  const Rule* rule = FilteredField(noun, field);
  if (rule == nullptr) return {};
  Filter f{rule, {}, {}, {}, {}};
  const std::string criterion = IsText(rule->type) ? "MatchStringCriterion" : "MatchNumericCriterion";
  int step = 0;  // the parts read so far, in schema order
  for (const XmlNode& part : Elements(element)) {
    const std::string pn = part.NodeName();
    std::string* into = nullptr;
    int at = 0;
    if (!range && pn == criterion && step < 1) {
      into = &f.criterion, at = 1;
    } else if (!range && pn == field && step < 2) {
      into = &f.value, at = 2;
    } else if (range && pn == "From" + field && step < 1) {
      f.from.emplace(), into = &*f.from, at = 1;
    } else if (range && pn == "To" + field && step < 2) {
      f.to.emplace(), into = &*f.to, at = 2;
    }
    if (into == nullptr || !Elements(part).empty()) {
      return Refuse(kStatusUnknownElement, "The element " + pn + " is not allowed in " + n + ".");
    }
    *into = part.Text();
    step = at;
    if (at == 1 && !range) continue;
    if (Status s = CheckValue(*rule, *into); s.error()) return s;
  }
  if (!range) {
    static constexpr std::string_view kText[] = {"Equal", "StartsWith", "Contains", "EndsWith"};
    static constexpr std::string_view kNumber[] = {"LessThan", "LessThanEqual", "Equal",
                                                   "GreaterThan", "GreaterThanEqual"};
    std::span<const std::string_view> words = IsText(rule->type) ? std::span<const std::string_view>(kText)
                                                                 : std::span<const std::string_view>(kNumber);
    if (std::find(words.begin(), words.end(), f.criterion) == words.end()) {
      return Refuse(kStatusBadValue, "The value of " + criterion + " in " + n + " is not valid.");
    }
    if (step < 2) return Refuse(kStatusMissing, "The required element " + field + " of " + n + " is missing.");
  } else if (!f.from && !f.to) {
    return Refuse(kStatusMissing, "The element " + n + " names no bound.");
  }
  out = std::move(f);
  return {};
}

Answer Query(PosStore& store, const Noun& noun, const XmlNode& envelope) {
  Answer a;
  std::optional<long> max;
  std::optional<std::string> id;
  std::vector<Filter> filters;
  std::vector<std::string> seen;
  for (const XmlNode& c : Elements(envelope)) {
    const std::string n = c.NodeName();
    if (n != "IncludeRetElement" && std::find(seen.begin(), seen.end(), n) != seen.end()) {
      a.status = Refuse(kStatusDuplicate, "The element " + n + " is given more than once.");
      return a;
    }
    seen.push_back(n);
    std::optional<Filter> filter;
    if (n == "MaxReturned") {
      if (!IsDigits(c.Text()) || c.Text().size() > 9) {
        a.status = Refuse(kStatusBadValue, "The value of MaxReturned is not a valid number.");
        return a;
      }
      max = std::stol(c.Text());
    } else if (n == noun.id_name) {
      id = c.Text();
    } else if (n == "IncludeRetElement") {
      a.include.push_back(c.Text());
    } else if (n.ends_with("Filter") &&
               (a.status = ReadFilter(noun, c, filter), a.status.error() || filter)) {
      if (a.status.error()) return a;
      filters.push_back(std::move(*filter));
    } else if (const Rule* field = FilteredField(noun, n); field != nullptr && Elements(c).empty()) {
      // A plain field of the record (a query's CustomerListID, TxnState ...) selects its value.
      if (a.status = CheckValue(*field, c.Text()); a.status.error()) return a;
      filters.push_back(Filter{field, "Equal", c.Text(), {}, {}});
    } else {
      a.status = Refuse(kStatusUnknownElement, "The element " + n + " is not allowed in " +
                                                   envelope.NodeName() + ".");
      return a;
    }
  }
  for (const Record& r : store.records[std::string(noun.name)]) {
    if (max && static_cast<long>(a.records.size()) >= *max) break;
    if (id && r.id != *id) continue;
    bool ok = std::all_of(filters.begin(), filters.end(), [&](const Filter& f) {
      return f.Matches(r.Get(std::string(f.rule->name)));
    });
    if (ok) a.records.push_back(&r);
  }
  if (a.records.empty()) {
    a.status = Status{kStatusNoMatch, "A query request did not find a matching object in the store."};
  }
  return a;
}

// A tax record's rates stand between its percent and its group.
constexpr Part kTaxRateParts[] = {{"TaxRate", "TaxRate", kTaxRateFields, {}, false, "1.0", "KJTaxGroup"}};

// TaxRecordMod: one TaxRecord naming an existing category and code; the record of that pair is
// replaced (or made), its rates with it.
Answer TaxRecordMod(PosStore& store, const XmlNode& envelope, std::string_view version) {
  Answer a;
  std::optional<XmlNode> body;
  if (a.status = FindBody(envelope, "TaxRecordMod", body); a.status.error()) return a;
  std::vector<XmlNode> parts = Elements(*body);
  if (parts.size() != 1 || parts[0].NodeName() != "TaxRecord") {
    a.status = parts.empty() ? Refuse(kStatusMissing, "The required element TaxRecord is missing.")
                             : Refuse(kStatusUnknownElement, "The element " + parts[parts[0].NodeName() == "TaxRecord"].NodeName() +
                                                                 " is not allowed in TaxRecordMod.");
    return a;
  }
  Record r;
  if (Status s = ReadFields(parts[0], kTaxRecordFields, r.fields, kTaxRateParts, &r.lines, version);
      s.error()) {
    a.status = s;
    return a;
  }
  for (auto [field, noun] : {std::pair{"TaxCategoryListID", "TaxCategory"},
                             std::pair{"POSTaxCodeListID", "TaxCode"}}) {
    const std::string* id = r.Get(field);
    if (id == nullptr) {
      a.status = Refuse(kStatusMissing, std::string("The required element ") + field + " is missing.");
      return a;
    }
    auto& list = store.records[noun];
    if (std::none_of(list.begin(), list.end(), [&](const Record& x) { return x.id == *id; })) {
      a.status = Refuse(kStatusBadId, "The given object ID \"" + *id + "\" in the field \"" + field +
                                          "\" is invalid.");
      return a;
    }
  }
  auto& records = store.records["TaxRecord"];
  auto same = std::find_if(records.begin(), records.end(), [&](const Record& x) {
    return *x.Get("TaxCategoryListID") == *r.Get("TaxCategoryListID") &&
           *x.Get("POSTaxCodeListID") == *r.Get("POSTaxCodeListID");
  });
  r.time_created = r.time_modified = Now();
  const Record& kept = same == records.end() ? records.emplace_back(std::move(r)) : (*same = std::move(r));
  Writer w;
  w.Open("TaxRecordRet");
  w.Open("TaxRecord");
  for (const Rule& rule : kTaxRecordFields) {
    if (rule.name == "KJTaxGroup") {  // the rates stand before the group
      for (const auto& rate : kept.lines) {
        w.Open("TaxRate");
        for (const Field& f : rate.fields) w.Value(f.name, f.value);
        w.Close("TaxRate");
      }
    }
    if (const std::string* v = kept.Get(std::string(rule.name))) w.Value(rule.name, *v);
  }
  w.Close("TaxRecord");
  w.Close("TaxRecordRet");
  a.detail = std::move(w.text());
  return a;
}

// The ListDelType word and then ListID, directly in the envelope; the record leaves its list
// and is remembered as deleted.
Answer ListDel(PosStore& store, const XmlNode& envelope) {
  Answer a;
  std::vector<XmlNode> parts = Elements(envelope);
  const char* names[] = {"ListDelType", "ListID"};
  for (std::size_t i = 0; i < parts.size() || i < 2; ++i) {
    if (i >= parts.size()) {
      a.status = Refuse(kStatusMissing, std::string("The required element ") + names[i] + " is missing.");
      return a;
    }
    if (i >= 2 || parts[i].NodeName() != names[i] || !Elements(parts[i]).empty()) {
      a.status = Refuse(kStatusUnknownElement, "The element " + parts[i].NodeName() +
                                                   " is not allowed here in ListDelRq.");
      return a;
    }
  }
  const std::string type = parts[0].Text(), id = parts[1].Text();
  if (std::find(std::begin(kListDelTypes), std::end(kListDelTypes), type) == std::end(kListDelTypes)) {
    a.status = Refuse(kStatusBadValue, "The value of ListDelType is not valid.");
    return a;
  }
  auto& list = store.records[type];
  auto record = std::find_if(list.begin(), list.end(), [&](const Record& r) { return r.id == id; });
  if (record == list.end()) {
    a.status = Refuse(kStatusBadId, "The given object ID \"" + id + "\" in the field \"ListID\" is invalid.");
    return a;
  }
  DeletedRecord gone{type, id, record->time_created, Now()};
  list.erase(record);
  store.deleted.push_back(gone);
  Writer w;
  w.Value("ListDelType", gone.type);
  w.Value("ListID", gone.id);
  w.Value("TimeDeleted", gone.time_deleted);
  a.detail = std::move(w.text());
  return a;
}

// The ListDelType word, then an optional DeletedDateRangeFilter with either bound or both.
Answer ListDeletedQuery(PosStore& store, const XmlNode& envelope) {
  Answer a;
  std::vector<XmlNode> parts = Elements(envelope);
  if (parts.empty() || parts[0].NodeName() != "ListDelType") {
    a.status = Refuse(kStatusMissing, "The required element ListDelType is missing.");
    return a;
  }
  const std::string type = parts[0].Text();
  if (std::find(std::begin(kListDelTypes), std::end(kListDelTypes), type) == std::end(kListDelTypes)) {
    a.status = Refuse(kStatusBadValue, "The value of ListDelType is not valid.");
    return a;
  }
  std::optional<std::string> from, to;
  if (parts.size() > 2 || (parts.size() == 2 && parts[1].NodeName() != "DeletedDateRangeFilter")) {
    a.status = Refuse(kStatusUnknownElement, "The element " + parts.back().NodeName() +
                                                 " is not allowed here in ListDeletedQueryRq.");
    return a;
  }
  if (parts.size() == 2) {
    int step = 0;
    for (const XmlNode& bound : Elements(parts[1])) {
      const std::string n = bound.NodeName();
      std::optional<std::string>* into = n == "FromDeletedDate" && step < 1 ? &from
                                         : n == "ToDeletedDate" && step < 2 ? &to
                                                                            : nullptr;
      if (into == nullptr || !IsDateTime(bound.Text())) {
        a.status = Refuse(into == nullptr ? kStatusUnknownElement : kStatusBadValue,
                          "The element " + n + " is not valid in DeletedDateRangeFilter.");
        return a;
      }
      *into = bound.Text();
      step = into == &from ? 1 : 2;
    }
  }
  Writer w;
  for (const DeletedRecord& d : store.deleted) {
    if (d.type != type || (from && d.time_deleted < *from) || (to && d.time_deleted > *to)) continue;
    w.Open("ListDeletedRet");
    w.Value("ListDelType", d.type);
    w.Value("ListID", d.id);
    w.Value("TimeCreated", d.time_created);
    w.Value("TimeDeleted", d.time_deleted);
    w.Close("ListDeletedRet");
    ++a.count;
  }
  a.detail = std::move(w.text());
  if (a.count == 0) {
    a.status = Status{kStatusNoMatch, "A query request did not find a matching object in the store."};
  }
  return a;
}

std::string FieldOf(const std::vector<Field>& fields, std::string_view name) {
  for (const Field& f : fields) {
    if (f.name == name) return f.value;
  }
  return {};
}

void WriteFields(Writer& w, const std::vector<Field>& fields, std::span<const Rule> order) {
  for (const Rule& r : order) {
    for (const Field& f : fields) {
      if (f.name != r.name) continue;
      if (r.inner.empty()) {
        w.Value(f.name, f.value);
      } else {
        w.Open(f.name);
        w.Value(r.inner, f.value);
        w.Close(f.name);
      }
    }
  }
}

// The definition named by (OwnerID, DataExtName), or end.
std::vector<Record>::iterator FindDataExtDef(std::vector<Record>& defs, const std::vector<Field>& f) {
  return std::find_if(defs.begin(), defs.end(), [&](const Record& d) {
    return FieldOf(d.fields, "OwnerID") == FieldOf(f, "OwnerID") &&
           FieldOf(d.fields, "DataExtName") == FieldOf(f, "DataExtName");
  });
}

// Definitions: Add (new name per owner), Mod (rename, assign and remove kinds), Del (with its
// values) and Query (by owners or by assigned kinds, not both).
Answer DataExtDef(PosStore& store, const std::string& verb, const XmlNode& envelope,
                  std::string_view version) {
  Answer a;
  auto& defs = store.records["DataExtDef"];
  std::vector<Field> fields;
  const bool whole = verb == "Add" || verb == "Mod";
  std::span<const Rule> rules = verb == "Add" ? std::span<const Rule>(kDataExtDefAddFields)
                                : verb == "Mod" ? std::span<const Rule>(kDataExtDefModFields)
                                                : std::span<const Rule>(kDataExtDefDelFields);
  if (verb == "Query") {
    static constexpr Rule kQuery[] = {
        {"OwnerID", Type::kOwner, 38, false, "1.0", {}, true},
        {"AssignToObject", Type::kWord, 0, false, "1.0", kDataExtObjects, true},
    };
    if (a.status = ReadFields(envelope, kQuery, fields, {}, nullptr, version); a.status.error()) return a;
    const bool owners = !FieldOf(fields, "OwnerID").empty(), kinds = !FieldOf(fields, "AssignToObject").empty();
    if (owners && kinds) {
      a.status = Refuse(kStatusUnknownElement, "DataExtDefQueryRq takes owners or kinds, not both.");
      return a;
    }
    Writer w;
    for (const Record& d : defs) {
      bool match = fields.empty() || std::any_of(fields.begin(), fields.end(), [&](const Field& f) {
        return f.name == "OwnerID" ? FieldOf(d.fields, "OwnerID") == f.value
                                   : std::any_of(d.fields.begin(), d.fields.end(), [&](const Field& g) {
                                       return g.name == "AssignToObject" && g.value == f.value;
                                     });
      });
      if (!match) continue;
      w.Open("DataExtDefRet");
      WriteFields(w, d.fields, kDataExtDefAddFields);
      w.Close("DataExtDefRet");
      ++a.count;
    }
    a.detail = std::move(w.text());
    if (a.count == 0) a.status = Status{kStatusNoMatch, "A query request did not find a matching object in the store."};
    return a;
  }
  std::optional<XmlNode> body;
  if (whole) {
    if (a.status = FindBody(envelope, "DataExtDef" + verb, body); a.status.error()) return a;
  } else {
    body = envelope;  // the deletion's fields stand in the envelope itself
  }
  if (a.status = ReadFields(*body, rules, fields, {}, nullptr, version); a.status.error()) return a;
  if (a.status = RequireFields(rules, fields); a.status.error()) return a;
  auto def = FindDataExtDef(defs, fields);
  if ((verb == "Add") != (def == defs.end())) {
    a.status = verb == "Add" ? Refuse(kStatusDuplicate, "The data extension " + FieldOf(fields, "DataExtName") +
                                                            " is defined already.")
                             : Refuse(kStatusBadId, "The data extension " + FieldOf(fields, "DataExtName") +
                                                        " is not defined.");
    return a;
  }
  Writer w;
  if (verb == "Add") {
    Record r;
    r.fields = std::move(fields);
    def = defs.insert(defs.end(), std::move(r));
  } else if (verb == "Mod") {
    for (const Field& f : fields) {
      auto& kept = def->fields;
      if (f.name == "DataExtNewName") {  // the values follow their definition's new name
        for (Record& v : store.records["DataExt"]) {
          if (FieldOf(v.fields, "OwnerID") == FieldOf(kept, "OwnerID") &&
              FieldOf(v.fields, "DataExtName") == FieldOf(kept, "DataExtName")) {
            SetField(v, "DataExtName", f.value);
          }
        }
        SetField(*def, "DataExtName", f.value);
      } else if (f.name == "AssignToObject" &&
                 std::none_of(kept.begin(), kept.end(), [&](const Field& g) { return g.name == f.name && g.value == f.value; })) {
        kept.push_back(f);
      } else if (f.name == "RemoveFromObject") {
        std::erase_if(kept, [&](const Field& g) { return g.name == "AssignToObject" && g.value == f.value; });
      }
    }
  } else {  // Del: the definition and its values
    std::erase_if(store.records["DataExt"], [&](const Record& v) {
      return FieldOf(v.fields, "OwnerID") == FieldOf(def->fields, "OwnerID") &&
             FieldOf(v.fields, "DataExtName") == FieldOf(def->fields, "DataExtName");
    });
    w.Open("DataExtDefDelRet");
    WriteFields(w, def->fields, kDataExtDefDelFields);
    w.Value("TimeDeleted", Now());
    w.Close("DataExtDefDelRet");
    defs.erase(def);
    a.detail = std::move(w.text());
    return a;
  }
  w.Open("DataExtDefRet");
  WriteFields(w, def->fields, kDataExtDefAddFields);
  w.Close("DataExtDefRet");
  a.detail = std::move(w.text());
  return a;
}

// Values: of a defined extension, on a record of a kind the definition is assigned to (a list
// record that exists, or the company); Add makes, Mod changes, Del removes.
Answer DataExt(PosStore& store, const std::string& verb, const XmlNode& envelope,
               std::string_view version) {
  Answer a;
  std::optional<XmlNode> body;
  if (a.status = FindBody(envelope, "DataExt" + verb, body); a.status.error()) return a;
  std::vector<Field> fields;
  std::span<const Rule> rules = kDataExtFields;
  if (verb == "Del") rules = rules.first(rules.size() - 1);  // no value
  if (a.status = ReadFields(*body, rules, fields, {}, nullptr, version); a.status.error()) return a;
  if (a.status = RequireFields(rules, fields); a.status.error()) return a;
  const std::string list = FieldOf(fields, "ListDataExtType"), ref = FieldOf(fields, "ListObjRef"),
                    other = FieldOf(fields, "OtherDataExtType");
  if (!other.empty() && !(list + ref).empty()) {  // the schema's choice: one record or the other
    a.status = Refuse(kStatusUnknownElement, "The element OtherDataExtType is not allowed beside ListObjRef.");
    return a;
  }
  if (other.empty() && (list.empty() || ref.empty())) {
    a.status = Refuse(kStatusMissing, "The record of the data extension is missing.");
    return a;
  }
  auto& defs = store.records["DataExtDef"];
  auto def = FindDataExtDef(defs, fields);
  const std::string kind = other.empty() ? list : other;
  if (def == defs.end() ||
      std::none_of(def->fields.begin(), def->fields.end(),
                   [&](const Field& f) { return f.name == "AssignToObject" && f.value == kind; })) {
    a.status = Refuse(kStatusBadId, "The data extension " + FieldOf(fields, "DataExtName") +
                                        " is not defined for " + kind + ".");
    return a;
  }
  if (!ref.empty()) {
    auto& records = store.records[list];
    if (std::none_of(records.begin(), records.end(), [&](const Record& r) { return r.id == ref; })) {
      a.status = Refuse(kStatusBadId, "The given object ID \"" + ref + "\" in the field \"ListID\" is invalid.");
      return a;
    }
  }
  auto& values = store.records["DataExt"];
  auto value = std::find_if(values.begin(), values.end(), [&](const Record& v) {
    return FieldOf(v.fields, "OwnerID") == FieldOf(fields, "OwnerID") &&
           FieldOf(v.fields, "DataExtName") == FieldOf(fields, "DataExtName") &&
           FieldOf(v.fields, "ListObjRef") == ref && FieldOf(v.fields, "OtherDataExtType") == other;
  });
  if ((verb == "Add") != (value == values.end())) {
    a.status = verb == "Add" ? Refuse(kStatusDuplicate, "The record has this data extension already.")
                             : Refuse(kStatusBadId, "The record has no such data extension.");
    return a;
  }
  Writer w;
  if (verb == "Del") {
    w.Open("DataExtDelRet");
    WriteFields(w, value->fields, rules);
    w.Value("TimeDeleted", Now());
    w.Close("DataExtDelRet");
    values.erase(value);
  } else {
    if (verb == "Add") {
      value = values.insert(values.end(), Record{});
    }
    value->fields = fields;
    w.Open("DataExtRet");
    w.Value("OwnerID", FieldOf(fields, "OwnerID"));
    w.Value("DataExtName", FieldOf(fields, "DataExtName"));
    w.Value("DataExtType", FieldOf(def->fields, "DataExtType"));
    w.Value("DataExtValue", FieldOf(fields, "DataExtValue"));
    w.Close("DataExtRet");
  }
  a.detail = std::move(w.text());
  return a;
}

Answer CompanyQuery(PosStore& store, const XmlNode& envelope) {
  Answer a;
  if (!Elements(envelope).empty()) {
    a.status = Refuse(kStatusUnknownElement, "The element " + Elements(envelope)[0].NodeName() +
                                                 " is not allowed in CompanyQueryRq.");
  }
  (void)store;
  return a;
}

std::string Attr(std::string_view name, const std::string& value) {
  return " " + std::string(name) + "=\"" + platform::net::XmlEscape(value, true) + "\"";
}

}  // namespace

const std::string* Record::Get(const std::string& name) const {
  for (const auto& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

HRESULT AnswerRequestSet(PosStore& store, const std::vector<std::string>& versions,
                         const std::string& request, std::string& reply, std::string& error) {
  platform::net::XmlDocument doc;
  if (!doc.LoadXml(request)) {
    const auto& e = doc.ParseError();
    error = "The request is not well-formed: " + e.reason + " (line " + std::to_string(e.line) +
            ", column " + std::to_string(e.column) + ").";
    return kPosNotWellFormed;
  }
  std::string version;
  for (std::size_t i = 0; i < doc.Root().ChildCount(); ++i) {
    XmlNode c = doc.Root().ChildNode(i);
    if (c.type() == XmlNodeType::kProcessingInstruction && c.NodeName() == "kjposxml") {
      std::string data = c.RawText();
      auto open = data.find('"');
      auto close = open == std::string::npos ? open : data.find('"', open + 1);
      if (data.rfind("version", 0) == 0 && close != std::string::npos) {
        version = data.substr(open + 1, close - open - 1);
      }
    }
  }
  if (version.empty()) {
    error = "The request declares no kjposXML version.";
    return kPosVersionNotSupported;
  }
  if (std::find(versions.begin(), versions.end(), version) == versions.end()) {
    error = "kjposXML version " + version + " is not supported by this point-of-sale application.";
    return kPosVersionNotSupported;
  }
  XmlNode root = doc.DocumentElement();
  std::vector<XmlNode> sets = Elements(root);
  if (root.NodeName() != "KJPOSXML" || sets.size() != 1 || sets[0].NodeName() != "KJPOSXMLMsgsRq") {
    error = "The request is not a kjposXML request set (KJPOSXML holding one KJPOSXMLMsgsRq).";
    return kPosNotWellFormed;
  }
  const std::string on_error = sets[0].Attribute("onError");
  if (on_error != "stopOnError" && on_error != "continueOnError") {
    error = "The onError attribute of KJPOSXMLMsgsRq is missing or not valid.";
    return kPosNotWellFormed;
  }

  Writer w;
  w.text() = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"" + version +
             "\"?>\r\n";
  w.Open("KJPOSXML");
  w.Open("KJPOSXMLMsgsRs");
  std::vector<std::string> ids;
  for (const XmlNode& rq : Elements(sets[0])) {
    const std::string name = rq.NodeName();
    const std::string base = name.ends_with("Rq") ? name.substr(0, name.size() - 2) : name;
    const std::string request_id = rq.Attribute("requestID");
    Answer a;
    const Noun* noun = nullptr;
    if (!IsDigits(request_id) || request_id.size() > 9) {
      a.status = Refuse(kStatusBadAttribute, "The requestID attribute is missing or not a number.");
    } else if (std::find(ids.begin(), ids.end(), request_id) != ids.end()) {
      a.status = Refuse(kStatusBadAttribute, "The requestID " + request_id + " is used twice.");
    } else if (!name.ends_with("Rq")) {
      a.status = Refuse(kStatusUnknownElement, "The element " + name + " is not a request.");
    } else if (base == "CompanyQuery") {
      a = CompanyQuery(store, rq);
    } else if (base == "ListDel") {
      a = ListDel(store, rq);
    } else if (base.starts_with("DataExtDef") &&
               (base == "DataExtDefAdd" || base == "DataExtDefMod" || base == "DataExtDefDel" ||
                base == "DataExtDefQuery")) {
      a = DataExtDef(store, base.substr(10), rq, version);
    } else if (base == "DataExtAdd" || base == "DataExtMod" || base == "DataExtDel") {
      a = DataExt(store, base.substr(7), rq, version);
    } else if ((base == "ListDeletedQuery" || base == "TaxRecordMod") && version < "2.0") {
      a.status = Refuse(kStatusUnsupported, "The request " + name + " is not supported in kjposXML " +
                                                version + ".");
    } else if (base == "ListDeletedQuery") {
      a = ListDeletedQuery(store, rq);
    } else if (base == "TaxRecordMod") {
      a = TaxRecordMod(store, rq, version);
    } else if (const Noun* n = NounOf(base); n != nullptr && n->since > version) {
      a.status = Refuse(kStatusUnsupported, "The request " + name + " is not supported in kjposXML " +
                                                version + ".");
    } else if (base.ends_with("Add") && (noun = FindNoun(base.substr(0, base.size() - 3)))) {
      a = Add(store, *noun, rq, version);
    } else if (base.ends_with("Mod") && (noun = FindNoun(base.substr(0, base.size() - 3))) &&
               noun->modifiable) {
      a = Mod(store, *noun, rq, version);
    } else if (base.ends_with("Query") && (noun = FindNoun(base.substr(0, base.size() - 5))) &&
               noun->queryable) {
      a = Query(store, *noun, rq);
    } else {
      a.status = Refuse(kStatusUnsupported, "The request " + name + " is not supported.");
    }
    ids.push_back(request_id);
    std::string head = "<" + base + "Rs" + Attr("requestID", request_id) +
                       Attr("statusCode", std::to_string(a.status.code)) +
                       Attr("statusSeverity", a.status.error() ? "Error" : a.status.code == 0 ? "Info" : "Warn") +
                       Attr("statusMessage", a.status.message);
    if (base == "CompanyQuery" && !a.status.error()) {
      w.text() += head + ">\r\n";
      w.Open("CompanyRet");
      w.Value("CompanyName", store.company_file);
      w.Close("CompanyRet");
      w.Close(base + "Rs");
    } else if (!a.detail.empty()) {
      if (base.ends_with("Query")) head += Attr("retCount", std::to_string(a.count));
      w.text() += head + ">\r\n" + a.detail;
      w.Close(base + "Rs");
    } else if (a.records.empty()) {
      w.text() += head + "/>\r\n";
    } else {
      if (base.ends_with("Query")) head += Attr("retCount", std::to_string(a.records.size()));
      w.text() += head + ">\r\n";
      for (const Record* r : a.records) WriteRecord(w, *noun, *r, a.include);
      w.Close(base + "Rs");
    }
    if (a.status.error() && on_error == "stopOnError") break;
  }
  w.Close("KJPOSXMLMsgsRs");
  w.Close("KJPOSXML");
  reply = std::move(w.text());
  return platform::com::S_OK;
}

void SeedDemoStore(PosStore& store) {
  auto add = [&](std::string_view noun, std::vector<Field> fields) {
    Record r;
    r.id = std::to_string(store.next_id++) + "-1700000000";
    r.time_created = r.time_modified = "2026-01-02T09:00:00";
    r.fields = std::move(fields);
    store.records[std::string(noun)].push_back(std::move(r));
  };
  add("Customer", {{"FirstName", "Ada"}, {"LastName", "Byron"}, {"Phone", "555-0101"},
                   {"AccountBalance", "100.00"}});
  add("Customer", {{"FirstName", "Alan"}, {"LastName", "Turing"}, {"CompanyName", "Bletchley"},
                   {"AccountBalance", "0.00"}});
  add("Customer", {{"FirstName", "Grace"}, {"LastName", "Hopper"}, {"AccountLimit", "2500.00"},
                   {"AccountBalance", "100.01"}});
  add("Department", {{"DepartmentCode", "GEN"}, {"DepartmentName", "General"}});
  const std::string general = store.records["Department"].back().id;
  add("ItemInventory", {{"DepartmentListID", general}, {"Desc1", "Blue pen"}, {"Price1", "1.25"},
                        {"QuantityOnHand", "100"}});
  add("ItemInventory", {{"DepartmentListID", general}, {"Desc1", "Notebook A5"}, {"Price1", "3.40"},
                        {"QuantityOnHand", "20"}});
}

}  // namespace sim::pos
