#include "app/vault/vault_request.h"

#include <array>

#include "app/payments/envelope.h"

namespace kj::vault {
namespace {

using V = const engine::RequestValues&;
using engine::RequestField;

std::string PaymentType(V v) { return v.entries.IsCheck() ? "check" : "creditcard"; }

std::string RecordAction(V v) {
  return std::string(v.entries.stored.id.empty() ? v.kind.action_add : v.kind.action_update);
}

// The head of a stored-record change. An add carries the id element empty.
// clang-format off
const std::array<RequestField, 5> kVaultHead{{
    {{"GatewayUserName"}, [](V v) { return std::string(v.user_name); }},
    {{"GatewayPassword"}, [](V v) { return std::string(v.password); }},
    {{"PaymentType"}, PaymentType},
    {{"", &GatewayProfile::request_record_action}, RecordAction},
    {{"", &GatewayProfile::request_record_id}, [](V v) { return v.entries.stored.id; }},
}};

const std::array<RequestField, 4> kZeroAuthHead{{
    {{"TransactionType"}, [](V) { return std::string("auth"); }},
    {{"GatewayUserName"}, [](V v) { return std::string(v.user_name); }},
    {{"GatewayPassword"}, [](V v) { return std::string(v.password); }},
    {{"PaymentType"}, [](V) { return std::string("creditcard"); }},
}};

const std::array<RequestField, 1> kZeroAmount{{
    {{"Amount"}, [](V) { return std::string("0"); }},
}};
// clang-format on

// Lines 4 to 9 of the result box, each shown only when the reply carried it.
struct OptionalLine {
  std::string_view label;
  std::string_view element;
  std::string a_PaymentFunctions::GatewayReply::*field;
};
using R = a_PaymentFunctions::GatewayReply;
constexpr std::array<OptionalLine, 6> kOptionalLines{{
    {"AUTH_CODE: ", "AUTH_CODE", &R::auth_code},
    {"AVS_CODE: ", "AVS_CODE", &R::avs_code},
    {"AVS_MSG: ", "AVS_MSG", &R::avs_msg},
    {"CVV2_CODE: ", "CVV2_CODE", &R::cvv2_code},
    {"CVV2_MSG: ", "CVV2_MSG", &R::cvv2_msg},
    {"INVOICE#: ", "ORDERID", &R::order_id},
}};

}  // namespace

std::string ValidateVaultEntries(const VaultEntries& v) {
  engine::Problems problems;
  engine::CheckCustomer(v.customer, problems);
  engine::CheckPaymentMethod(v.payment_method, problems);
  engine::CheckContact(v.entries.billing, problems);
  if (v.entries.IsCheck()) {
    engine::CheckBankAccount(v.entries.bank, problems);
  } else {
    engine::CheckCard(v.entries.card, problems);
    engine::CheckCardNotExpired(v.entries.card, v.this_month, problems);
  }
  engine::CheckGatewayEntries(v.gateway_entries, problems);
  return problems.Text();
}

std::string WriteVaultRequest(V v) {
  std::string xml;
  engine::WriteRequestFields(xml, kVaultHead, v);
  if (!v.entries.IsCheck() && !v.entries.card.number.empty()) {
    engine::WriteRequestFields(xml, engine::SaleCardFields(), v);
  }
  if (v.entries.IsCheck() && !v.entries.bank.name.empty()) {
    engine::WriteRequestFields(xml, engine::SaleCheckFields(), v);
  }
  engine::WriteRequestFields(xml, engine::SalePartyFields(), v);
  a_PaymentFunctions::AppendEngineAndBillingCodes(xml, v.kind);
  return xml;
}

std::string WriteZeroAuthRequest(V v) {
  // Whatever option the window shows, the token is a card's: read the entries as a card.
  engine::PaymentEntries card = v.entries;
  card.method = engine::PaymentMethodKind::kCard;
  card.stored = {};
  const engine::RequestValues values{card, v.kind, v.user_name, v.password};
  std::string xml;
  engine::WriteRequestFields(xml, kZeroAuthHead, values);
  if (!card.card.number.empty()) engine::WriteRequestFields(xml, engine::SaleCardFields(), values);
  engine::WriteRequestFields(xml, kZeroAmount, values);
  engine::WriteRequestFields(xml, engine::SalePartyFields(), values);
  if (!v.kind.engine_code.empty()) {
    a_PaymentFunctions::AppendRequestElement(xml, "EngineCode", v.kind.engine_code);
  }
  return xml;
}

std::string VaultResultLines(const R& r, const std::set<std::string, std::less<>>& present,
                             const GatewayProfile& kind) {
  constexpr char kCrLf[] = "\r\n";
  auto has = [&present](std::string_view element) { return present.contains(element); };
  std::string t = "STATUS_CODE: " + r.status_code + kCrLf;
  if (has("STATUS_MSG")) t += "STATUS_MSG: " + r.status_msg + kCrLf;
  t += "TRANS_ID: " + r.trans_id + kCrLf;
  for (const OptionalLine& line : kOptionalLines) {
    if (has(line.element)) t += std::string(line.label) + r.*line.field + kCrLf;
  }
  const std::string label = std::string(kind.reply_record_id) + ": ";
  if (kind.stored_records == StoredRecords::kTokens) {
    t += label + r.trans_id + kCrLf;
  } else if (has(kind.reply_record_id)) {
    t += label + r.vault_id + kCrLf;
  }
  return t;
}

std::string StoredRecordIdAfter(const R& r, const std::set<std::string, std::less<>>& present,
                                const GatewayProfile& kind, const std::string& previous) {
  if (kind.stored_records == StoredRecords::kTokens) {
    return present.contains("TRANS_ID") ? r.trans_id : previous;
  }
  return present.contains(kind.reply_record_id) ? r.vault_id : previous;
}

}  // namespace kj::vault
