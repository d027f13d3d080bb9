// The vocabulary of the accounting SDK: record kinds, their fields, the request kinds and the
// numbered values (enumerations, response types) that callers send and compare.
//
// Everything here is data, declared once in schema.cpp: records, requests, filters, responses,
// the XML renderer and parser, and the simulator all walk these tables instead of carrying one
// class per request. A field name in this file is also its XML element name.
//
// The tables are immutable and safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sdk {

// How a field's text is written and checked.
enum class FieldType {
  kText,       // any text
  kId,         // ListID, TxnID, TxnLineID, EditSequence
  kAmount,     // decimal money, written with two decimals ("125.50")
  kQuantity,   // decimal number, as few decimals as needed ("2", "1.5")
  kInt,        // integer, also the numbered enumerations
  kBool,       // "true" / "false"
  kDate,       // "YYYY-MM-DD"
  kRepeated,   // a text element that may appear many times (a list of names, of values)
  kAggregate,  // one nested record of another kind
  kList,       // any number of nested records of another kind
};

// The three shapes in which a record travels: filled by a caller to add or to change, or
// returned by the application. The form picks the element names (CustomerAdd, CustomerMod,
// CustomerRet) and which fields a caller may set.
enum class Form { kAdd, kMod, kRet, kPlain };

std::string_view FormSuffix(Form form);

struct FieldDef {
  std::string_view name;
  FieldType type;
  std::string_view kind = {};  // the nested record kind of an aggregate or a list
  bool secret = false;         // card and account numbers: masked in every dump
  bool suffixed = false;       // a list whose element name takes the form (InvoiceLineAdd)
  bool ret_only = false;       // set by the application, never by a caller (Balance, TxnID)
};

// A record kind: a customer, an invoice line, a filter block, a void request's payload.
struct KindDef {
  std::string_view name;
  std::vector<FieldDef> fields;
  bool is_transaction = false;  // identified by TxnID, otherwise (lists) by ListID
  std::string_view entity_ref;  // the field naming the customer or vendor (CustomerRef)

  const FieldDef* Find(std::string_view field) const;
};

const KindDef& Kind(std::string_view name);       // throws SdkError for an unknown kind
const KindDef* FindKind(std::string_view name);   // nullptr for an unknown kind

// What a request does.
enum class Verb {
  kQuery,
  kAdd,
  kMod,
  kVoid,
  kDelete,
  kDisplay,
  kDataExtMod,
  kDataExtDefAdd,
  kSubscriptionAdd,
  kSubscriptionDel,
};

// Every request kind that the program sends. The numbering is this library's own.
enum class RequestKind {
  kCustomerQuery,
  kCustomerAdd,
  kCustomerMod,
  kVendorQuery,
  kVendorAdd,
  kVendorMod,
  kAccountQuery,
  kAccountAdd,
  kPaymentMethodQuery,
  kPaymentMethodAdd,
  kItemServiceQuery,
  kItemServiceAdd,
  kItemNonInventoryQuery,
  kItemNonInventoryAdd,
  kItemOtherChargeQuery,
  kItemOtherChargeAdd,
  kItemInventoryQuery,
  kItemInventoryAdd,
  kInvoiceQuery,
  kInvoiceAdd,
  kInvoiceMod,
  kBillQuery,
  kBillAdd,
  kSalesReceiptQuery,
  kSalesReceiptAdd,
  kSalesReceiptMod,
  kReceivePaymentQuery,
  kReceivePaymentAdd,
  kReceivePaymentMod,
  kReceivePaymentToDepositQuery,
  kBillPaymentQuery,
  kBillPaymentAdd,
  kJournalEntryQuery,
  kJournalEntryAdd,
  kDepositQuery,
  kDepositAdd,
  kCreditMemoQuery,
  kCreditMemoAdd,
  kRefundQuery,
  kRefundAdd,
  kSalesOrderQuery,
  kSalesOrderAdd,
  kDataExtDefQuery,
  kDataExtDefAdd,
  kDataExtMod,
  kTxnVoid,
  kTxnDel,
  kTxnDisplay,
  kMenuSubscriptionAdd,
  kCompanyFileEventSubscriptionAdd,
  kSubscriptionDel,
};

struct RequestDef {
  RequestKind kind;
  std::string_view name;        // element stem: "CustomerQuery" gives CustomerQueryRq / Rs
  Verb verb;
  std::string_view payload;     // kind of the fields the caller fills
  std::string_view wrapper;     // element around the payload inside the Rq, empty = none
  std::string_view target;      // kind of the record(s) returned, empty = no detail
  int response_type;            // the number Response::response_type() answers
  bool subscription = false;    // belongs in a subscription message set
};

std::span<const RequestDef> AllRequests();
const RequestDef& DefOf(RequestKind kind);
const RequestDef* FindRequest(std::string_view name);  // by element stem

// How the caller's fields of a request are checked: adds and changes take only what a caller
// may set, the other requests take their filters as they are.
Form PayloadForm(const RequestDef& def);

// Numbered values that the callers send or compare. The numbers named by the program's
// callers are fixed; the others are this library's own.
// The longest texts the application takes in a field, by the field's name wherever it stands
// (an address line inside a bill-to address too); an add or change with a longer text is
// refused with status 3070 and changes nothing. The defaults are the application's own limits;
// an edition that takes shorter texts is described by other values.
struct TextLimits {
  std::size_t name = 41;          // Name of a list element (customer, vendor, item, account)
  std::size_t ref_number = 11;    // RefNumber of a transaction
  std::size_t memo = 4095;
  std::size_t company_name = 41;
  std::size_t person_name = 25;   // FirstName, LastName
  std::size_t address_line = 41;  // Addr1 to Addr5
  std::size_t city = 31;
  std::size_t state = 21;
  std::size_t postal_code = 13;
  std::size_t country = 31;
  std::size_t phone = 21;         // Phone, AltPhone, Fax
  std::size_t email = 1023;
  // The limit of a field name, or nullopt when the name has none.
  std::optional<std::size_t> For(std::string_view field) const;
};

namespace values {

inline constexpr int kOpenModeDoNotCare = 2;  // BeginSession: whatever mode the file is open in
inline constexpr int kEventMsgSetMajor = 4;   // event parse arguments used by the listener

inline constexpr int kResponseCustomerQuery = 1015;
inline constexpr int kResponseInvoiceQuery = 1069;

// Message-set on-error attribute.
inline constexpr int kStopOnError = 0;
inline constexpr int kContinueOnError = 1;

// Active-status filter.
inline constexpr int kActiveOnly = 0;
inline constexpr int kInactiveOnly = 1;
inline constexpr int kActiveAll = 2;

// Paid-status filter of invoice and bill queries.
inline constexpr int kPaidAll = 0;
inline constexpr int kPaidOnly = 1;
inline constexpr int kNotPaidOnly = 2;

// Reference-number match criterion.
inline constexpr int kMatchStartsWith = 0;
inline constexpr int kMatchContains = 1;
inline constexpr int kMatchEndsWith = 2;

// Balance-filter operator.
inline constexpr int kLessThan = 0;
inline constexpr int kLessThanEqual = 1;
inline constexpr int kEqual = 2;
inline constexpr int kGreaterThan = 3;
inline constexpr int kGreaterThanEqual = 4;

// Account types.
inline constexpr int kAccountsPayable = 0;
inline constexpr int kAccountsReceivable = 1;
inline constexpr int kBank = 2;
inline constexpr int kCostOfGoodsSold = 3;
inline constexpr int kCreditCard = 4;
inline constexpr int kEquity = 5;
inline constexpr int kExpense = 6;
inline constexpr int kFixedAsset = 7;
inline constexpr int kIncome = 8;
inline constexpr int kLongTermLiability = 9;
inline constexpr int kNonPosting = 10;
inline constexpr int kOtherAsset = 11;
inline constexpr int kOtherCurrentAsset = 12;
inline constexpr int kOtherCurrentLiability = 13;
inline constexpr int kOtherExpense = 14;
inline constexpr int kOtherIncome = 15;

// Data-extension definitions.
inline constexpr int kDataExtTypeString255 = 7;
inline constexpr int kAssignToCustomer = 12;
inline constexpr int kAssignToVendor = 27;

// List kind of a data-extension change.
inline constexpr int kListDataExtCustomer = 1;
inline constexpr int kListDataExtVendor = 5;

// Transaction types of the void request.
inline constexpr int kVoidCreditMemo = 8;
inline constexpr int kVoidDeposit = 9;
inline constexpr int kVoidJournalEntry = 13;
inline constexpr int kVoidSalesReceipt = 14;
// Transaction types of the delete request.
inline constexpr int kDelReceivePayment = 17;
// Transaction types of the display request.
inline constexpr int kDisplayReceivePayment = 16;
inline constexpr int kDisplaySalesReceipt = 18;
// Transaction types of linked and applied-to transactions in returned records.
inline constexpr int kLinkedReceivePayment = 20;

// Subscriptions.
inline constexpr int kMenuCodeCustomers = 2;
inline constexpr int kSubscriptionTypeMenu = 2;
inline constexpr int kCompanyFileClose = 0;

// Status codes the simulator answers. 0 is success; codes beginning with "317" mean a record
// that the request needs is locked.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusNoMatch = 1;
inline constexpr int kStatusInvalidReference = 3140;
inline constexpr int kStatusNameInUse = 3100;
inline constexpr int kStatusRecordLocked = 3170;
inline constexpr int kStatusStaleEditSequence = 3200;
inline constexpr int kStatusNotFound = 3120;
inline constexpr int kStatusBadRequest = 3000;
inline constexpr int kStatusOutOfBalance = 3250;
inline constexpr int kStatusNotSupported = 3260;
inline constexpr int kStatusSkipped = 3231;

}  // namespace values

// The transaction type tables: void, delete, display and linked transactions number the kinds
// differently. Each returns the record kind for a number, or empty when the number is unknown.
std::string_view VoidTypeKind(int value);
std::string_view DelTypeKind(int value);
std::string_view DisplayTypeKind(int value);
int LinkedTxnType(std::string_view kind);   // the number written into LinkedTxn / AppliedToTxn
std::string_view LinkedTxnKind(int value);

}  // namespace platform::sdk
