#include "app/payments/vault_entry.h"

#include <exception>

#include "app/payments/envelope.h"
#include "app/payments/exchange.h"
#include "app/shell/app_error.h"
#include "app/shell/gateway_profile.h"
#include "platform/net/http_client.h"
#include "report_failure.h"

namespace a_PaymentFunctions {

namespace {

constexpr char kSource[] = "a_PaymentFunctions";
constexpr std::int32_t kBadReply = 20407;

std::string TrimBlanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string Without(std::string_view s, std::string_view drop) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (drop.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

}  // namespace

std::string BuildVaultEntryFragment(GatewayEnvironment& env, const kj::GatewayProfile& kind,
                                    const std::string& company, const VaultEntryRequest& r) {
  const bool update = !r.vault_id.empty();
  const bool card = r.card_number != nullptr && !r.card_number->empty();
  std::string f;
  if (update) AppendRequestElement(f, kind.request_record_id, r.vault_id);
  AppendRequestElement(f, "GatewayUserName", env.LookupGatewayUsername(company));
  AppendRequestElement(f, "GatewayPassword", env.LookupGatewayPassword(company));
  AppendRequestElement(f, "PaymentType", card ? "creditcard" : "check");
  AppendRequestElement(f, kind.request_record_action,
                       update ? kind.action_update : kind.action_add);
  if (card) {
    std::string number = Without(r.card_number->reveal(), " ");
    AppendRequestElement(f, "CCNumber", number);
    WipeText(number);
    AppendRequestElement(f, "CCExpDate", Without(TrimBlanks(r.card_expiry), "/- "));
  } else {
    std::string name = r.check_name;
    if (name.empty()) {
      name = TrimBlanks(r.first_name.value_or("") + " " + r.last_name.value_or(""));
    }
    if (!name.empty()) {
      AppendRequestElement(f, "CheckName", ReplaceAmpersands(name));
      AppendRequestElement(f, "CheckABA", r.check_aba);
      AppendRequestElement(f, "CheckAccount", r.check_account);
      AppendRequestElement(f, "AccountHolderType", r.account_holder_type);
      AppendRequestElement(f, "AccountType", r.account_type);
      AppendRequestElement(f, "SecCode", r.sec_code);
    }
  }
  auto optional = [&f](std::string_view element, const std::optional<std::string>& value,
                       bool and_for_ampersand) {
    if (!value) return;
    AppendRequestElement(f, element, and_for_ampersand ? ReplaceAmpersands(*value) : *value);
  };
  optional("FirstName", r.first_name, true);
  optional("LastName", r.last_name, true);
  optional("Company", r.company, true);
  optional("Address1", r.address1, true);
  optional("Address2", r.address2, true);
  optional("City", r.city, true);
  optional("State", r.state, false);
  optional("Zip", r.zip, false);
  optional("Phone", r.phone, false);
  optional("EMail", r.email, false);
  return f;
}

std::string VaultEntryResult::DisplayText() const {
  if (ok) return id;
  if (exchange_failed && status_code.empty()) return {};
  return "FAILURE: " + status_msg;
}

VaultEntryResult CreateUpdateVaultEntry(GatewayEnvironment& env, const std::string& company,
                                        const VaultEntryRequest& request) {
  VaultEntryResult out;
  HttpPostRequest post;
  HttpPostReply http;
  try {
    // The kind is read once, so the element names, the endpoints and the reply's id agree.
    const kj::GatewayKind kind_code = env.GatewayKind();
    const kj::GatewayProfile& kind = kj::GatewayProfileOf(kind_code);
    std::string fragment = BuildVaultEntryFragment(env, kind, company, request);
    post = BuildProcessTransactionRequest(env, fragment);
    WipeText(fragment);
    http = env.HttpPost(post);
    WipeText(post.body);
    DecodedReply decoded;
    if (platform::net::IsXmlMediaType(http.content_type)) {
      decoded = ReadGatewayReply(http.text, kind_code);
    }
    WipeText(http.text);  // a gateway may echo the request
    WipeText(decoded.reply.post_string);
    WipeText(decoded.reply.full_response);
    out.status_code = decoded.reply.status_code;
    out.status_msg = decoded.reply.status_msg;
    if (!decoded.fault.empty() || !decoded.result_found || http.status != 200) {
      out.exchange_failed = true;
      throw kj::AppError(kBadReply, kSource,
                         "the gateway's reply cannot be read (HTTP status " +
                             std::to_string(http.status) + ")" +
                             (decoded.fault.empty() ? "" : ": " + decoded.fault));
    }
    out.ok = decoded.reply.status_code == "1";
    if (out.ok) out.id = decoded.reply.vault_id;
    return out;
  } catch (...) {
    WipeText(post.body);
    WipeText(http.text);
    out.exchange_failed = true;
    out.ok = false;
    out.id.clear();
    ReportFailure(env, "CreateUpdateVaultEntry", company, std::current_exception());
    return out;
  }
}

}  // namespace a_PaymentFunctions
