// The tables of the SDK vocabulary. One row per field and one row per request kind; nothing
// else in the library names a field or a request. Add a field here and it can be set, rendered,
// parsed, filtered on by the simulator and dumped.
#include "platform/sdk/schema.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "platform/sdk/error.h"

namespace platform::sdk {
namespace {

using FT = FieldType;

FieldDef Text(std::string_view n) { return {n, FT::kText}; }
FieldDef Id(std::string_view n) { return {n, FT::kId}; }
FieldDef Amount(std::string_view n) { return {n, FT::kAmount}; }
FieldDef Int(std::string_view n) { return {n, FT::kInt}; }
FieldDef Bool(std::string_view n) { return {n, FT::kBool}; }
FieldDef Date(std::string_view n) { return {n, FT::kDate}; }
FieldDef Rep(std::string_view n) { return {n, FT::kRepeated}; }
FieldDef Agg(std::string_view n, std::string_view kind) { return {n, FT::kAggregate, kind}; }
// A reference is an ordinary aggregate of the shared Ref kind, which is why SetRef on a record can
// write FullName into whichever of these fields it is given.
FieldDef Ref(std::string_view n) { return {n, FT::kAggregate, "Ref"}; }
FieldDef List(std::string_view n, std::string_view kind) { return {n, FT::kList, kind}; }
// Differs from List in the suffixed flag alone, so the choice matters when a row is added:
// InvoiceLine is built here, while JournalDebitLine, LinkedTxn and DataExtRet use List.
FieldDef Lines(std::string_view n, std::string_view kind) {
  FieldDef f{n, FT::kList, kind};
  f.suffixed = true;
  return f;
}
FieldDef Secret(FieldDef f) {
  f.secret = true;
  return f;
}
// The flag makes Record refuse the field in the Add and Mod forms, while Ret and Plain records
// accept it. Child and Append make the same check, so wrapping a List keeps the entire list out of
// a payload in those forms.
FieldDef RetOnly(FieldDef f) {
  f.ret_only = true;
  return f;
}

// The first list is a copy that gets extended, so the caller's list stays as it was. Repeated
// names are not removed, and KindDef::Find would return the earlier of two.
std::vector<FieldDef> Join(std::vector<FieldDef> a, const std::vector<FieldDef>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

KindDef Plain(std::string_view name, std::vector<FieldDef> fields) {
  return KindDef{name, std::move(fields), false, {}};
}
// Puts the same three fields in front of every kind built here. TimeModified alone is return-only;
// ListID and EditSequence can be set on a record in the Mod form.
KindDef ListKind(std::string_view name, std::vector<FieldDef> fields) {
  std::vector<FieldDef> head = {Id("ListID"), RetOnly(Text("TimeModified")), Id("EditSequence")};
  return KindDef{name, Join(head, fields), false, {}};
}
// Same head for transactions, with TxnID as the id and the transaction flag set. The entity_ref
// argument names the field that holds the customer, vendor or payee; kinds without one,
// JournalEntry and Deposit, pass an empty name.
KindDef TxnKind(std::string_view name, std::string_view entity_ref, std::vector<FieldDef> fields) {
  std::vector<FieldDef> head = {Id("TxnID"), RetOnly(Text("TimeModified")), Id("EditSequence")};
  return KindDef{name, Join(head, fields), true, entity_ref};
}

// Shared by the four item kinds, so a field added here appears in all of them at once.
std::vector<FieldDef> ItemFields() {
  return {Text("Name"), RetOnly(Text("FullName")), Bool("IsActive"), Text("Desc"),
          Amount("Price"), Ref("IncomeAccountRef")};
}

// Returned by value so that CustomerQuery and AccountQuery can each join one more filter to their
// own copy. ListID, FullName and the other repeated fields take several values through Add and are
// refused by Set.
std::vector<FieldDef> ListQueryFields() {
  return {Rep("ListID"),       Rep("FullName"), Agg("NameRangeFilter", "NameRange"),
          Int("ActiveStatus"), Agg("ModifiedDateRangeFilter", "ModifiedDateRange"),
          Int("MaxReturned"),  Rep("OwnerID"),  Rep("IncludeRetElement")};
}
std::vector<FieldDef> TxnQueryFields() {
  return {Rep("TxnID"),
          Rep("RefNumber"),
          Agg("RefNumberFilter", "RefNumberMatch"),
          Agg("EntityFilter", "EntityFilter"),
          Agg("TxnDateRangeFilter", "TxnDateRange"),
          Agg("ModifiedDateRangeFilter", "ModifiedDateRange"),
          Int("MaxReturned"),
          Bool("IncludeLinkedTxns"),
          Rep("OwnerID"),
          Rep("IncludeRetElement")};
}

// Order among the kinds does not matter, since nested kinds are referred to by name and resolved
// when first needed. A misspelt kind name therefore compiles and builds, and shows up as an
// SdkError when Child or Append tries to create the nested record.
std::vector<KindDef> BuildKinds() {
  std::vector<KindDef> k;
  // Shared aggregates.
  k.push_back(Plain("Ref", {Id("ListID"), Text("FullName")}));
  k.push_back(Plain("Address", {Text("Addr1"), Text("Addr2"), Text("Addr3"), Text("Addr4"),
                                Text("City"), Text("State"), Text("PostalCode"),
                                Text("Country")}));
  // The secret mark belongs to a single field, not to the block, so a further field that needs the
  // mark must have its own Secret wrapper.
  k.push_back(Plain("CreditCardInfo",
                    {Secret(Text("CreditCardNumber")), Int("ExpirationMonth"),
                     Int("ExpirationYear"), Text("NameOnCard"), Text("CreditCardAddress"),
                     Text("CreditCardPostalCode")}));
  k.push_back(Plain("DataExt", {Text("OwnerID"), Text("DataExtName"), Int("DataExtType"),
                                Text("DataExtValue")}));
  k.push_back(Plain("LinkedTxn", {Id("TxnID"), Int("TxnType"), Date("TxnDate"),
                                  Text("RefNumber"), Amount("Amount")}));
  // In a payload the caller gives TxnID and PaymentAmount; the five fields between them are
  // return-only and describe the transaction being paid.
  k.push_back(Plain("AppliedToTxn",
                    {Id("TxnID"), RetOnly(Int("TxnType")), RetOnly(Date("TxnDate")),
                     RetOnly(Text("RefNumber")), RetOnly(Amount("BalanceRemaining")),
                     RetOnly(Amount("Amount")), Amount("PaymentAmount")}));
  // One line kind serves invoices, sales receipts, credit memos and sales orders. Quantity keeps
  // its digits as written, so 0.125 survives, whereas Rate and Amount are stored with two decimals
  // and a Rate of 0.125 is refused.
  k.push_back(Plain("SaleLine", {RetOnly(Id("TxnLineID")), Ref("ItemRef"), Text("Desc"),
                                 FieldDef{"Quantity", FT::kQuantity}, Amount("Rate"),
                                 Amount("Amount")}));
  // Nothing in the line tells debit from credit; the side is given by the list of JournalEntry
  // that holds it.
  k.push_back(Plain("JournalLine", {RetOnly(Id("TxnLineID")), Ref("AccountRef"), Amount("Amount"),
                                    Text("Memo"), Ref("EntityRef")}));
  // TxnLineID is writable here, unlike in SaleLine, so a deposit line can name an existing
  // transaction line; its type and amount are return-only.
  k.push_back(Plain("DepositLine", {Id("TxnID"), Id("TxnLineID"), RetOnly(Int("TxnType")),
                                    RetOnly(Amount("Amount"))}));
  k.push_back(Plain("RefundAppliedToTxn", {Id("TxnID"), RetOnly(Int("TxnType")),
                                           RetOnly(Text("RefNumber")), Amount("RefundAmount")}));
  k.push_back(Plain("MenuItem", {Text("DisplayText"), Text("EventTag")}));

  // Filter blocks.
  k.push_back(Plain("NameRange", {Text("FromName"), Text("ToName")}));
  k.push_back(Plain("TxnDateRange", {Date("FromTxnDate"), Date("ToTxnDate")}));
  k.push_back(Plain("ModifiedDateRange", {Date("FromModifiedDate"), Date("ToModifiedDate")}));
  k.push_back(Plain("RefNumberMatch", {Int("MatchCriterion"), Text("RefNumber")}));
  // Shares its name with the field that holds it in the transaction queries. The two do not clash,
  // as kinds are looked up in the table and fields inside one kind.
  k.push_back(Plain("EntityFilter", {Rep("ListID"), Rep("FullName")}));
  k.push_back(Plain("BalanceFilter", {Int("Operator"), Amount("Amount")}));

  // Lists.
  k.push_back(ListKind(
      "Customer",
      {Text("Name"), RetOnly(Text("FullName")), Bool("IsActive"), Text("CompanyName"),
       Text("FirstName"), Text("LastName"), Text("Contact"), Text("Phone"), Text("Fax"),
       Text("Email"), Agg("BillAddress", "Address"), Agg("ShipAddress", "Address"),
       RetOnly(Amount("Balance")), RetOnly(Amount("TotalBalance")),
       Ref("PreferredPaymentMethodRef"), Agg("CreditCardInfo", "CreditCardInfo"),
       Text("AccountNumber"), RetOnly(List("DataExtRet", "DataExt"))}));
  k.push_back(ListKind(
      "Vendor", {Text("Name"), RetOnly(Text("FullName")), Bool("IsActive"), Text("CompanyName"),
                 Text("FirstName"), Text("LastName"), Text("Contact"), Text("Phone"),
                 Text("Email"), Agg("VendorAddress", "Address"), RetOnly(Amount("Balance")),
                 Text("AccountNumber"), RetOnly(List("DataExtRet", "DataExt"))}));
  k.push_back(ListKind("Account", {Text("Name"), RetOnly(Text("FullName")), Bool("IsActive"),
                                   Int("AccountType"), Text("AccountNumber"),
                                   RetOnly(Amount("Balance"))}));
  k.push_back(ListKind("PaymentMethod", {Text("Name"), Bool("IsActive")}));
  k.push_back(ListKind("ItemService", ItemFields()));
  k.push_back(ListKind("ItemNonInventory", ItemFields()));
  k.push_back(ListKind("ItemOtherCharge", ItemFields()));
  k.push_back(ListKind("ItemInventory", ItemFields()));
  k.push_back(Plain("DataExtDef", {Text("OwnerID"), Text("DataExtName"), Int("DataExtType"),
                                   Rep("AssignToObject")}));

  // Transactions.
  k.push_back(TxnKind(
      "Invoice", "CustomerRef",
      {Ref("CustomerRef"), Ref("ARAccountRef"), Date("TxnDate"), Text("RefNumber"),
       Date("DueDate"), Text("Memo"), Text("PONumber"), RetOnly(Amount("Subtotal")),
       RetOnly(Amount("AppliedAmount")), RetOnly(Amount("BalanceRemaining")),
       RetOnly(Bool("IsPaid")), Bool("IsToBeEmailed"),
       Lines("InvoiceLine", "SaleLine"), RetOnly(List("LinkedTxn", "LinkedTxn")),
       RetOnly(List("DataExtRet", "DataExt"))}));
  // AmountDue can be written, while an invoice's Subtotal and BalanceRemaining are return-only.
  // The kind has no line list, so the amount is given as one figure.
  k.push_back(TxnKind("Bill", "VendorRef",
                      {Ref("VendorRef"), Ref("APAccountRef"), Date("TxnDate"), Date("DueDate"),
                       Text("RefNumber"), Text("Memo"), Amount("AmountDue"),
                       RetOnly(Bool("IsPaid")), RetOnly(List("LinkedTxn", "LinkedTxn"))}));
  k.push_back(TxnKind("SalesReceipt", "CustomerRef",
                      {Ref("CustomerRef"), Date("TxnDate"), Text("RefNumber"), Text("Memo"),
                       Ref("PaymentMethodRef"), Ref("DepositToAccountRef"),
                       RetOnly(Amount("TotalAmount")), Lines("SalesReceiptLine", "SaleLine")}));
  // TotalAmount is writable here but return-only in SalesReceipt, CreditMemo, Refund and
  // SalesOrder, so code that sets it on a payment cannot be reused for those kinds.
  k.push_back(TxnKind("ReceivePayment", "CustomerRef",
                      {Ref("CustomerRef"), Ref("ARAccountRef"), Date("TxnDate"),
                       Text("RefNumber"), Amount("TotalAmount"), Ref("PaymentMethodRef"),
                       Text("Memo"), Ref("DepositToAccountRef"), Bool("IsAutoApply"),
                       RetOnly(Amount("UnusedPayment")), Lines("AppliedToTxn", "AppliedToTxn")}));
  k.push_back(Plain("ReceivePaymentToDeposit",
                    {Id("TxnID"), Id("TxnLineID"), Int("TxnType"), Ref("CustomerRef"),
                     Date("TxnDate"), Text("RefNumber"), Amount("Amount")}));
  // The entity field is called PayeeEntityRef here, so code that works across kinds should take
  // the name from the kind and not assume CustomerRef or VendorRef.
  k.push_back(TxnKind("BillPayment", "PayeeEntityRef",
                      {Ref("PayeeEntityRef"), Ref("APAccountRef"), Date("TxnDate"),
                       Ref("BankAccountRef"), Text("RefNumber"), Text("Memo"),
                       RetOnly(Amount("Amount")), Lines("AppliedToTxn", "AppliedToTxn")}));
  k.push_back(TxnKind("JournalEntry", {},
                      {Date("TxnDate"), Text("RefNumber"), Text("Memo"),
                       List("JournalDebitLine", "JournalLine"),
                       List("JournalCreditLine", "JournalLine")}));
  k.push_back(TxnKind("Deposit", {},
                      {Date("TxnDate"), Ref("DepositToAccountRef"), Text("Memo"),
                       RetOnly(Amount("DepositTotal")), Lines("DepositLine", "DepositLine")}));
  k.push_back(TxnKind("CreditMemo", "CustomerRef",
                      {Ref("CustomerRef"), Ref("ARAccountRef"), Date("TxnDate"),
                       Text("RefNumber"), Text("Memo"), RetOnly(Amount("TotalAmount")),
                       RetOnly(Amount("CreditRemaining")), Lines("CreditMemoLine", "SaleLine")}));
  k.push_back(TxnKind("Refund", "CustomerRef",
                      {Ref("CustomerRef"), Ref("RefundFromAccountRef"), Ref("ARAccountRef"),
                       Date("TxnDate"), Text("RefNumber"), Text("Memo"), Ref("PaymentMethodRef"),
                       RetOnly(Amount("TotalAmount")),
                       Lines("RefundAppliedToTxn", "RefundAppliedToTxn")}));
  k.push_back(TxnKind("SalesOrder", "CustomerRef",
                      {Ref("CustomerRef"), Ref("ClassRef"), Date("TxnDate"), Text("RefNumber"),
                       Text("PONumber"), Text("Memo"), Agg("BillAddress", "Address"),
                       Agg("ShipAddress", "Address"), Text("Other"),
                       RetOnly(Amount("TotalAmount")), Lines("SalesOrderLine", "SaleLine")}));

  // Payloads of the requests that are not a record add or change.
  k.push_back(Plain("TxnVoid", {Int("TxnVoidType"), Id("TxnID")}));
  // The type number has to come from the table of the request in hand: an Invoice is 11 for
  // voiding, 12 for deletion and 9 for display.
  k.push_back(Plain("TxnDel", {Int("TxnDelType"), Id("TxnID")}));
  k.push_back(Plain("TxnDisplay", {Int("TxnDisplayType"), Id("TxnID")}));
  k.push_back(Plain("DataExtMod", {Text("OwnerID"), Text("DataExtName"), Int("ListDataExtType"),
                                   Ref("ListObjRef"), Text("DataExtValue")}));

  // Query filters.
  k.push_back(Plain("ListQuery", ListQueryFields()));
  k.push_back(Plain("CustomerQuery",
                    Join(ListQueryFields(), {Agg("TotalBalanceFilter", "BalanceFilter")})));
  k.push_back(Plain("AccountQuery", Join(ListQueryFields(), {Rep("AccountType")})));
  k.push_back(Plain("TxnQuery", TxnQueryFields()));
  // Used by the invoice and bill queries. The other transaction queries take TxnQuery, where
  // setting PaidStatus throws because the field is not found.
  k.push_back(Plain("PaidTxnQuery", Join(TxnQueryFields(), {Int("PaidStatus")})));
  k.push_back(Plain("ToDepositQuery", {Rep("IncludeRetElement")}));
  k.push_back(Plain("DataExtDefQuery", {Rep("OwnerID"), Rep("IncludeRetElement")}));

  // Subscriptions.
  k.push_back(Plain("MenuEventSubscription",
                    {Text("SubscriberID"), Text("CallbackAppName"), Text("CallbackProgID"),
                     Int("MenuCode"), List("MenuItem", "MenuItem")}));
  k.push_back(Plain("CompanyFileEventSubscription",
                    {Text("SubscriberID"), Text("CallbackAppName"), Text("CallbackProgID"),
                     Int("DeliveryPolicy"), Rep("CompanyFileEventOperation")}));
  k.push_back(Plain("SubscriptionDel", {Text("SubscriberID"), Int("SubscriptionType")}));
  return k;
}

// Built once, on first use; C++ makes other threads wait until the static is ready, and it is
// const from then on. Records and their entries keep pointers into it, so it must not become a
// table that is rebuilt or changed at run time.
const std::map<std::string_view, KindDef>& KindTable() {
  static const std::map<std::string_view, KindDef> table = [] {
    std::map<std::string_view, KindDef> m;
    // The keys view string literals, so they outlive the moved KindDef. If two kinds had the same
    // name, emplace would keep the first and drop the second without a sign.
    for (auto& kind : BuildKinds()) m.emplace(kind.name, std::move(kind));
    return m;
  }();
  return table;
}

using RK = RequestKind;
using V = Verb;

// Response types: 1015 and 1069 are the numbers callers compare with; the rest are ours.
constexpr std::array kRequests = {
    RequestDef{RK::kCustomerQuery, "CustomerQuery", V::kQuery, "CustomerQuery", "", "Customer", 1015},
    RequestDef{RK::kCustomerAdd, "CustomerAdd", V::kAdd, "Customer", "CustomerAdd", "Customer", 1013},
    RequestDef{RK::kCustomerMod, "CustomerMod", V::kMod, "Customer", "CustomerMod", "Customer", 1014},
    RequestDef{RK::kVendorQuery, "VendorQuery", V::kQuery, "ListQuery", "", "Vendor", 1185},
    RequestDef{RK::kVendorAdd, "VendorAdd", V::kAdd, "Vendor", "VendorAdd", "Vendor", 1183},
    RequestDef{RK::kVendorMod, "VendorMod", V::kMod, "Vendor", "VendorMod", "Vendor", 1184},
    RequestDef{RK::kAccountQuery, "AccountQuery", V::kQuery, "AccountQuery", "", "Account", 1003},
    RequestDef{RK::kAccountAdd, "AccountAdd", V::kAdd, "Account", "AccountAdd", "Account", 1001},
    RequestDef{RK::kPaymentMethodQuery, "PaymentMethodQuery", V::kQuery, "ListQuery", "", "PaymentMethod", 1131},
    RequestDef{RK::kPaymentMethodAdd, "PaymentMethodAdd", V::kAdd, "PaymentMethod", "PaymentMethodAdd", "PaymentMethod", 1129},
    RequestDef{RK::kItemServiceQuery, "ItemServiceQuery", V::kQuery, "ListQuery", "", "ItemService", 1099},
    RequestDef{RK::kItemServiceAdd, "ItemServiceAdd", V::kAdd, "ItemService", "ItemServiceAdd", "ItemService", 1097},
    RequestDef{RK::kItemNonInventoryQuery, "ItemNonInventoryQuery", V::kQuery, "ListQuery", "", "ItemNonInventory", 1091},
    RequestDef{RK::kItemNonInventoryAdd, "ItemNonInventoryAdd", V::kAdd, "ItemNonInventory", "ItemNonInventoryAdd", "ItemNonInventory", 1089},
    RequestDef{RK::kItemOtherChargeQuery, "ItemOtherChargeQuery", V::kQuery, "ListQuery", "", "ItemOtherCharge", 1095},
    RequestDef{RK::kItemOtherChargeAdd, "ItemOtherChargeAdd", V::kAdd, "ItemOtherCharge", "ItemOtherChargeAdd", "ItemOtherCharge", 1093},
    RequestDef{RK::kItemInventoryQuery, "ItemInventoryQuery", V::kQuery, "ListQuery", "", "ItemInventory", 1087},
    RequestDef{RK::kItemInventoryAdd, "ItemInventoryAdd", V::kAdd, "ItemInventory", "ItemInventoryAdd", "ItemInventory", 1085},
    RequestDef{RK::kInvoiceQuery, "InvoiceQuery", V::kQuery, "PaidTxnQuery", "", "Invoice", 1069},
    RequestDef{RK::kInvoiceAdd, "InvoiceAdd", V::kAdd, "Invoice", "InvoiceAdd", "Invoice", 1067},
    RequestDef{RK::kInvoiceMod, "InvoiceMod", V::kMod, "Invoice", "InvoiceMod", "Invoice", 1068},
    RequestDef{RK::kBillQuery, "BillQuery", V::kQuery, "PaidTxnQuery", "", "Bill", 1021},
    RequestDef{RK::kBillAdd, "BillAdd", V::kAdd, "Bill", "BillAdd", "Bill", 1019},
    RequestDef{RK::kSalesReceiptQuery, "SalesReceiptQuery", V::kQuery, "TxnQuery", "", "SalesReceipt", 1159},
    RequestDef{RK::kSalesReceiptAdd, "SalesReceiptAdd", V::kAdd, "SalesReceipt", "SalesReceiptAdd", "SalesReceipt", 1157},
    RequestDef{RK::kSalesReceiptMod, "SalesReceiptMod", V::kMod, "SalesReceipt", "SalesReceiptMod", "SalesReceipt", 1158},
    RequestDef{RK::kReceivePaymentQuery, "ReceivePaymentQuery", V::kQuery, "TxnQuery", "", "ReceivePayment", 1143},
    RequestDef{RK::kReceivePaymentAdd, "ReceivePaymentAdd", V::kAdd, "ReceivePayment", "ReceivePaymentAdd", "ReceivePayment", 1141},
    RequestDef{RK::kReceivePaymentMod, "ReceivePaymentMod", V::kMod, "ReceivePayment", "ReceivePaymentMod", "ReceivePayment", 1142},
    RequestDef{RK::kReceivePaymentToDepositQuery, "ReceivePaymentToDepositQuery", V::kQuery, "ToDepositQuery", "", "ReceivePaymentToDeposit", 1145},
    RequestDef{RK::kBillPaymentQuery, "BillPaymentQuery", V::kQuery, "TxnQuery", "", "BillPayment", 1025},
    RequestDef{RK::kBillPaymentAdd, "BillPaymentAdd", V::kAdd, "BillPayment", "BillPaymentAdd", "BillPayment", 1023},
    RequestDef{RK::kJournalEntryQuery, "JournalEntryQuery", V::kQuery, "TxnQuery", "", "JournalEntry", 1115},
    RequestDef{RK::kJournalEntryAdd, "JournalEntryAdd", V::kAdd, "JournalEntry", "JournalEntryAdd", "JournalEntry", 1113},
    RequestDef{RK::kDepositQuery, "DepositQuery", V::kQuery, "TxnQuery", "", "Deposit", 1051},
    RequestDef{RK::kDepositAdd, "DepositAdd", V::kAdd, "Deposit", "DepositAdd", "Deposit", 1049},
    RequestDef{RK::kCreditMemoQuery, "CreditMemoQuery", V::kQuery, "TxnQuery", "", "CreditMemo", 1039},
    RequestDef{RK::kCreditMemoAdd, "CreditMemoAdd", V::kAdd, "CreditMemo", "CreditMemoAdd", "CreditMemo", 1037},
    RequestDef{RK::kRefundQuery, "RefundQuery", V::kQuery, "TxnQuery", "", "Refund", 1011},
    RequestDef{RK::kRefundAdd, "RefundAdd", V::kAdd, "Refund", "RefundAdd", "Refund", 1009},
    RequestDef{RK::kSalesOrderQuery, "SalesOrderQuery", V::kQuery, "TxnQuery", "", "SalesOrder", 1155},
    RequestDef{RK::kSalesOrderAdd, "SalesOrderAdd", V::kAdd, "SalesOrder", "SalesOrderAdd", "SalesOrder", 1153},
    RequestDef{RK::kDataExtDefQuery, "DataExtDefQuery", V::kQuery, "DataExtDefQuery", "", "DataExtDef", 1047},
    RequestDef{RK::kDataExtDefAdd, "DataExtDefAdd", V::kDataExtDefAdd, "DataExtDef", "DataExtDefAdd", "DataExtDef", 1045},
    RequestDef{RK::kDataExtMod, "DataExtMod", V::kDataExtMod, "DataExtMod", "DataExtMod", "DataExt", 1043},
    RequestDef{RK::kTxnVoid, "TxnVoid", V::kVoid, "TxnVoid", "", "TxnVoid", 1211},
    RequestDef{RK::kTxnDel, "TxnDel", V::kDelete, "TxnDel", "", "TxnDel", 1207},
    RequestDef{RK::kTxnDisplay, "TxnDisplayMod", V::kDisplay, "TxnDisplay", "", "TxnDisplay", 1209},
    RequestDef{RK::kMenuSubscriptionAdd, "MenuEventSubscriptionAdd", V::kSubscriptionAdd, "MenuEventSubscription", "MenuEventSubscription", "", 2001, true},
    RequestDef{RK::kCompanyFileEventSubscriptionAdd, "CompanyFileEventSubscriptionAdd", V::kSubscriptionAdd, "CompanyFileEventSubscription", "CompanyFileEventSubscription", "", 2002, true},
    RequestDef{RK::kSubscriptionDel, "SubscriptionDel", V::kSubscriptionDel, "SubscriptionDel", "", "", 2003, true},
};

// A number has meaning only inside its own table: 9 is a Deposit when voiding, a CreditMemo when
// deleting and an Invoice when displaying. The tables must therefore not be merged or used for one
// another.
struct TypeRow {
  int value;
  std::string_view kind;
};
// Refund and SalesOrder have no row, so a void number never resolves to them.
constexpr std::array kVoidTypes = {TypeRow{3, "Bill"},          TypeRow{4, "BillPayment"},
                                   TypeRow{8, "CreditMemo"},    TypeRow{9, "Deposit"},
                                   TypeRow{11, "Invoice"},      TypeRow{13, "JournalEntry"},
                                   TypeRow{14, "SalesReceipt"}, TypeRow{15, "ReceivePayment"}};
// Has a row for each kind built with TxnKind; a new transaction kind that can be deleted needs one
// too.
constexpr std::array kDelTypes = {TypeRow{4, "Bill"},         TypeRow{5, "BillPayment"},
                                  TypeRow{9, "CreditMemo"},   TypeRow{10, "Deposit"},
                                  TypeRow{12, "Invoice"},     TypeRow{13, "JournalEntry"},
                                  TypeRow{16, "Refund"},      TypeRow{17, "ReceivePayment"},
                                  TypeRow{18, "SalesOrder"},  TypeRow{19, "SalesReceipt"}};
// BillPayment, JournalEntry and Refund are absent, so a display number never resolves to them.
constexpr std::array kDisplayTypes = {TypeRow{2, "Bill"},    TypeRow{5, "CreditMemo"},
                                      TypeRow{6, "Deposit"}, TypeRow{9, "Invoice"},
                                      TypeRow{16, "ReceivePayment"},
                                      TypeRow{17, "SalesOrder"}, TypeRow{18, "SalesReceipt"}};
// Read in both directions, by number and by kind, so neither a number nor a kind may occur twice;
// the scan would return the first match.
constexpr std::array kLinkedTypes = {TypeRow{3, "Bill"},          TypeRow{4, "BillPayment"},
                                     TypeRow{7, "CreditMemo"},    TypeRow{8, "Deposit"},
                                     TypeRow{11, "Invoice"},      TypeRow{12, "JournalEntry"},
                                     TypeRow{16, "Refund"},       TypeRow{20, "ReceivePayment"},
                                     TypeRow{21, "SalesOrder"},   TypeRow{22, "SalesReceipt"}};

// The length is a template parameter so that tables of different sizes share one scan. A number
// without a row gives an empty view, which the callers must test.
template <std::size_t N>
std::string_view KindOf(const std::array<TypeRow, N>& rows, int value) {
  for (const auto& r : rows)
    if (r.value == value) return r.kind;
  return {};
}

}  // namespace

// Appended to Customer, the suffix gives CustomerAdd, CustomerMod or CustomerRet; the plain form
// adds nothing. The last return covers a value outside the enumeration.
std::string_view FormSuffix(Form form) {
  switch (form) {
    case Form::kAdd: return "Add";
    case Form::kMod: return "Mod";
    case Form::kRet: return "Ret";
    case Form::kPlain: return "";
  }
  return "";
}

// Exact, case-sensitive match in declaration order. The pointer leads into the kind's own vector
// and is what Record stores in its entries, so it holds only while the KindDef stays in place.
const FieldDef* KindDef::Find(std::string_view field) const {
  for (const auto& f : fields)
    if (f.name == field) return &f;
  return nullptr;
}

const KindDef* FindKind(std::string_view name) {
  const auto& table = KindTable();
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

const KindDef& Kind(std::string_view name) {
  if (const KindDef* k = FindKind(name)) return *k;
  throw SdkError(SdkErrc::kBadField, "unknown record kind " + std::string(name));
}

std::span<const RequestDef> AllRequests() { return kRequests; }

// The result refers to the constant table, so Request and Response can store its address. The
// throw is reached when an enumerator has no row, for example after a kind is added to the enum
// alone.
const RequestDef& DefOf(RequestKind kind) {
  for (const auto& r : kRequests)
    if (r.kind == kind) return r;
  throw SdkError(SdkErrc::kBadField, "unknown request kind");
}

// Matches the request name of the row, which may differ from the payload: VendorQuery carries a
// ListQuery, and kTxnDisplay is found as TxnDisplayMod. An unknown name gives null.
const RequestDef* FindRequest(std::string_view name) {
  for (const auto& r : kRequests)
    if (r.name == name) return &r;
  return nullptr;
}

// Each wrapper ties one use to its table, so 16 is a Refund for deletion but an empty view for
// voiding.
std::string_view VoidTypeKind(int value) { return KindOf(kVoidTypes, value); }
std::string_view DelTypeKind(int value) { return KindOf(kDelTypes, value); }
std::string_view DisplayTypeKind(int value) { return KindOf(kDisplayTypes, value); }
std::string_view LinkedTxnKind(int value) { return KindOf(kLinkedTypes, value); }
// Reverse lookup: Invoice gives 11. The result -1 is used by no row, so it marks a kind that has
// no number.
int LinkedTxnType(std::string_view kind) {
  for (const auto& r : kLinkedTypes)
    if (r.kind == kind) return r.value;
  return -1;
}

// The form decides which fields a new Request accepts. CustomerAdd gets the Add form, and so
// refuses Balance; queries, void, delete, display and subscription removal fall to the plain form,
// in which no field is refused as return-only.
Form PayloadForm(const RequestDef& def) {
  switch (def.verb) {
    case Verb::kAdd:
    case Verb::kDataExtDefAdd:
    case Verb::kSubscriptionAdd: return Form::kAdd;
    case Verb::kMod:
    case Verb::kDataExtMod: return Form::kMod;
    default: return Form::kPlain;
  }
}

// Limits go by field name alone, whatever the kind, so Name has the same limit in Customer and in
// ItemService. A name that is not listed gives an empty result, meaning that no limit is recorded
// for it.
std::optional<std::size_t> TextLimits::For(std::string_view field) const {
  if (field == "Name") return name;
  if (field == "RefNumber") return ref_number;
  if (field == "Memo") return memo;
  if (field == "CompanyName") return company_name;
  if (field == "FirstName" || field == "LastName") return person_name;
  // Accepts Addr1 to Addr5 and nothing longer, so Addr6 and Addr10 go on to the empty result. The
  // size is tested first, which keeps field[4] within the text.
  if (field.size() == 5 && field.substr(0, 4) == "Addr" && field[4] >= '1' && field[4] <= '5')
    return address_line;
  if (field == "City") return city;
  if (field == "State") return state;
  if (field == "PostalCode") return postal_code;
  if (field == "Country") return country;
  if (field == "Phone" || field == "AltPhone" || field == "Fax") return phone;
  if (field == "Email") return email;
  return std::nullopt;
}

}  // namespace platform::sdk
