#include "app/engine/request_writer.h"

#include <array>

#include "app/payments/envelope.h"
#include "app/payments/regional.h"
#include "app/shell/app_error.h"

namespace kj::engine {
namespace {

using V = const RequestValues&;
constexpr auto kRecordId = &GatewayProfile::request_record_id;
constexpr auto kRecordAction = &GatewayProfile::request_record_action;

// One sale, in the order the gateway reads it: who sells and how, then the card or account
// (keyed or swiped), then the amount, order and parties. The window has one e-mail box; it serves
// shipping too.
// clang-format off
constexpr std::array<RequestField, 6> kSaleHead{{
    {{"", kRecordId}, [](V v) { return v.entries.stored.id; }, When::kUpdatesStoredRecord},
    {{"TransactionType"}, [](V) { return std::string("sale"); }},
    {{"GatewayUserName"}, [](V v) { return std::string(v.user_name); }},
    {{"GatewayPassword"}, [](V v) { return std::string(v.password); }},
    {{"PaymentType"},
     [](V v) { return std::string(v.entries.IsCheck() ? "check" : "creditcard"); }},
    {{"", kRecordAction}, StoredRecordAction},
}};

// Keyed card or account data, or the stored record charged instead.
constexpr std::array<RequestField, 10> kSaleKeyed{{
    {{"", kRecordId}, [](V v) { return v.entries.stored.id; }, When::kChargesStoredRecord},
    {{"CCNumber"}, [](V v) { return v.entries.card.number; }, When::kKeyedCard},
    {{"CCExpDate"}, [](V v) { return v.entries.card.exp_date; }, When::kKeyedCard},
    {{"CVV"}, [](V v) { return v.entries.card.cvv; }, When::kKeyedCard},
    {{"CheckName"}, [](V v) { return v.entries.bank.name; }, When::kKeyedCheck,
     Rule::kAmpersands},
    {{"CheckABA"}, [](V v) { return v.entries.bank.routing_number; }, When::kKeyedCheck},
    {{"CheckAccount"}, [](V v) { return v.entries.bank.account_number; }, When::kKeyedCheck},
    {{"AccountHolderType"}, [](V v) { return v.entries.bank.holder_type; }, When::kKeyedCheck},
    {{"AccountType"}, [](V v) { return v.entries.bank.account_type; }, When::kKeyedCheck},
    {{"SecCode"}, [](V v) { return v.entries.bank.sec_code; }, When::kKeyedCheck},
}};

// A swiped card: an encrypting reader's read for its maker, or a plain reader's tracks with the
// typed expiry. The CVV goes always, empty when none was typed.
constexpr std::array<RequestField, 7> kSaleSwiped{{
    {{"MagData"}, [](V v) { return v.entries.swipe->encrypted; }, When::kEncryptedSwipe},
    {{"MagHardware"}, [](V v) { return v.entries.swipe->hardware; }, When::kEncryptedSwipe},
    {{"Track1"}, [](V v) { return v.entries.swipe->tracks[0]; }, When::kPlainSwipe},
    {{"Track2"}, [](V v) { return v.entries.swipe->tracks[1]; }, When::kPlainSwipe},
    {{"Track3"}, [](V v) { return v.entries.swipe->tracks[2]; }, When::kPlainSwipe},
    {{"CCExpDate"}, [](V v) { return v.entries.card.exp_date; }, When::kPlainSwipe},
    {{"CVV"}, [](V v) { return v.entries.card.cvv; }},
}};

// A scanned check: its MICR line, then what a scanner of either family adds (the symbol set the
// gateway reads the line with and the images), then the check number. The bank account follows
// as keyed.
constexpr std::array<RequestField, 5> kSaleScanned{{
    {{"MICR"}, [](V v) { return v.entries.scan->micr; }},
    {{"MICRSymbolSet"}, [](V) { return std::string("TOAD ?"); }, When::kScannerImages},
    {{"CheckFrontTIFF"}, [](V v) { return v.entries.scan->front_tiff; }, When::kScannerImages},
    {{"CheckBackTIFF"}, [](V v) { return v.entries.scan->back_tiff; }, When::kScannerBackImage},
    {{"CheckNumber"}, [](V v) { return v.entries.scan->check_number; }},
}};

constexpr std::array<RequestField, 24> kSaleTail{{
    // Straight from the cents: the gateway reads the plain number.
    {{"Amount"},
     [](V v) { return regional::GatewayAmount(v.entries.amount_cents); }},
    {{"OrderDescription"}, [](V v) { return v.entries.description; }, When::kAlways,
     Rule::kAmpersands},
    {{"OrderID"}, [](V v) { return v.entries.order_id.value_or(""); }, When::kHasOrderId},
    {{"FirstName"}, [](V v) { return v.entries.billing.first_name; }, When::kAlways,
     Rule::kAmpersands},
    {{"LastName"}, [](V v) { return v.entries.billing.last_name; }, When::kAlways,
     Rule::kAmpersands},
    {{"Company"}, [](V v) { return v.entries.billing.company; }, When::kAlways,
     Rule::kAmpersands},
    {{"Address1"}, [](V v) { return v.entries.billing.address.line1; }, When::kAlways,
     Rule::kAmpersands},
    {{"Address2"}, [](V v) { return v.entries.billing.address.line2; }, When::kAlways,
     Rule::kAmpersands},
    {{"City"}, [](V v) { return v.entries.billing.address.city; }, When::kAlways,
     Rule::kAmpersands},
    {{"State"}, [](V v) { return v.entries.billing.address.state; }},
    {{"Zip"}, [](V v) { return v.entries.billing.address.zip; }},
    {{"Country"}, [](V v) { return v.entries.billing.address.country; }},
    {{"Phone"}, [](V v) { return v.entries.billing.phone; }},
    {{"EMail"}, [](V v) { return v.entries.billing.email; }},
    {{"ShippingFirstName"}, [](V v) { return v.entries.shipping.first_name; }, When::kAlways,
     Rule::kAmpersands},
    {{"ShippingLastName"}, [](V v) { return v.entries.shipping.last_name; }, When::kAlways,
     Rule::kAmpersands},
    {{"ShippingCompany"}, [](V v) { return v.entries.shipping.company; }, When::kAlways,
     Rule::kAmpersands},
    {{"ShippingAddress1"}, [](V v) { return v.entries.shipping.address.line1; }, When::kAlways,
     Rule::kAmpersands},
    {{"ShippingAddress2"}, [](V v) { return v.entries.shipping.address.line2; }, When::kAlways,
     Rule::kAmpersands},
    {{"ShippingCity"}, [](V v) { return v.entries.shipping.address.city; }, When::kAlways,
     Rule::kAmpersands},
    {{"ShippingState"}, [](V v) { return v.entries.shipping.address.state; }},
    {{"ShippingZip"}, [](V v) { return v.entries.shipping.address.zip; }},
    {{"ShippingCountry"}, [](V v) { return v.entries.shipping.address.country; }},
    {{"ShippingEmail"}, [](V v) { return v.entries.billing.email; }},
}};
// clang-format on

// Where the groups other requests share stand in the sale.
constexpr std::size_t kCardFirst = 1, kCheckFirst = 4, kPartyFirst = 3;
static_assert(kSaleKeyed[kCardFirst].element.name == "CCNumber");
static_assert(kSaleKeyed[kCheckFirst - 1].element.name == "CVV");
static_assert(kSaleKeyed[kCheckFirst].element.name == "CheckName");
static_assert(kSaleKeyed.back().element.name == "SecCode");
static_assert(kSaleTail[kPartyFirst].element.name == "FirstName");
static_assert(kSaleTail.back().element.name == "ShippingEmail");

bool Applies(When when, const PaymentEntries& e) {
  switch (when) {
    case When::kAlways: return true;
    case When::kUpdatesStoredRecord: return e.stored.add && !e.stored.id.empty();
    case When::kChargesStoredRecord: return e.ChargesStoredRecord();
    case When::kKeyedCard: return !e.ChargesStoredRecord() && !e.IsCheck();
    case When::kKeyedCheck: return !e.ChargesStoredRecord() && e.IsCheck();
    case When::kHasOrderId: return e.order_id.has_value();
    case When::kEncryptedSwipe: return e.swipe && !e.swipe->encrypted.empty();
    case When::kPlainSwipe: return e.swipe && e.swipe->encrypted.empty();
    case When::kScannerImages: return e.scan && e.scan->from_scanner;
    case When::kScannerBackImage:
      return e.scan && e.scan->from_scanner && !e.scan->back_tiff.empty();
  }
  return false;
}

}  // namespace

std::string StoredRecordAction(const RequestValues& v) {
  const StoredRecordChoice& s = v.entries.stored;
  if (!s.add) return {};
  return std::string(s.id.empty() ? v.kind.action_add : v.kind.action_update);
}

void WriteRequestFields(std::string& fragment, std::span<const RequestField> fields,
                        const RequestValues& values) {
  for (const RequestField& f : fields) {
    if (!Applies(f.when, values.entries)) continue;
    std::string value = f.source(values);
    if (f.rule == Rule::kAmpersands) value = ReplaceAmpersands(value);
    a_PaymentFunctions::AppendRequestElement(fragment, f.element.For(values.kind), value);
  }
}

std::span<const RequestField> SaleCardFields() {
  return std::span(kSaleKeyed).subspan(kCardFirst, kCheckFirst - kCardFirst);
}
std::span<const RequestField> SaleCheckFields() { return std::span(kSaleKeyed).subspan(kCheckFirst); }
std::span<const RequestField> SalePartyFields() {
  return std::span(kSaleTail).subspan(kPartyFirst);
}

std::string WriteSaleRequest(const RequestValues& values) {
  std::string xml;
  WriteRequestFields(xml, kSaleHead, values);
  WriteRequestFields(xml, kSaleKeyed, values);
  WriteRequestFields(xml, kSaleTail, values);
  a_PaymentFunctions::AppendEngineAndBillingCodes(xml, values.kind);
  return xml;
}

std::string WriteSwipedSaleRequest(const RequestValues& values) {
  if (!values.entries.swipe) {
    throw AppError(kErrInternal, "BuildXML", "no card was swiped for this sale");
  }
  std::string xml;
  WriteRequestFields(xml, kSaleHead, values);
  WriteRequestFields(xml, kSaleSwiped, values);
  WriteRequestFields(xml, kSaleTail, values);
  a_PaymentFunctions::AppendEngineAndBillingCodes(xml, values.kind);
  return xml;
}

std::string WriteScannedCheckRequest(const RequestValues& values) {
  const PaymentEntries& e = values.entries;
  if (!e.scan || !e.IsCheck()) {
    throw AppError(kErrInternal, "BuildXML", "no check was scanned for this sale");
  }
  if (e.stored.add || e.stored.use) {
    throw AppError(kErrInternal, "BuildXML", "a scanned check asks for no stored record");
  }
  std::string xml;
  WriteRequestFields(xml, kSaleHead, values);
  WriteRequestFields(xml, kSaleScanned, values);
  WriteRequestFields(xml, SaleCheckFields(), values);
  WriteRequestFields(xml, kSaleTail, values);
  if (!values.kind.scan_engine_code.empty()) {
    a_PaymentFunctions::AppendRequestElement(xml, "EngineCode", values.kind.scan_engine_code);
  }
  a_PaymentFunctions::AppendRequestElement(xml, "Billing_Code", values.kind.scan_billing_code);
  return xml;
}

}  // namespace kj::engine
