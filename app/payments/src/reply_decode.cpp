#include <exception>

#include "app/payments/exchange.h"
#include "app/shell/text_util.h"
#include "platform/net/xml_dom.h"

namespace a_PaymentFunctions {

namespace {

// The gateway escapes these two texts once more than the others.
std::string WithAmpersandsRestored(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 5;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The gateway's fault text as it may go into a message box and an audit line: one line, at
// most 200 characters.
std::string ShownText(const std::string& text) {
  constexpr std::size_t kMaxCharacters = 200;
  std::u32string cps = kj::CodePoints(text);
  if (cps.size() > kMaxCharacters) cps.resize(kMaxCharacters);
  for (char32_t& c : cps) {
    if (c < 0x20 || c == 0x7F) c = U' ';
  }
  return kj::FromCodePoints(cps);
}

}  // namespace

DecodedReply ReadGatewayReply(std::string_view reply_text, kj::GatewayKind gateway_kind) {
  DecodedReply out;
  GatewayReply& reply = out.reply;
  // From the load on, a failing step leaves its field empty and the decoding goes on.
  platform::net::XmlDocument doc;
  if (!doc.LoadXml(reply_text)) return out;
  // Envelope, body, operation response, result: found from the document element, so a reply
  // without the XML declaration is read like one with it.
  const platform::net::XmlNode body = doc.DocumentElement().ChildNode(0);
  const platform::net::XmlNode first = body.ChildNode(0);
  if (first.BaseName() == "Fault") {
    out.fault = ShownText(first.SelectSingleNode("faultstring").Text());
    if (out.fault.empty()) out.fault = "SOAP fault";
    return out;
  }
  const platform::net::XmlNode result = first.ChildNode(0);
  if (!result.present()) return out;
  out.result_found = true;
  auto field = [&result, &out](std::string_view name) -> std::string {
    try {
      const platform::net::XmlNode node = result.SelectSingleNode(name);
      if (node.present()) out.present.emplace(name);
      return node.Text();
    } catch (const std::exception&) {
      return {};
    }
  };
  reply.trans_id = field("TRANS_ID");
  reply.vault_id = field(ReplyVaultIdElement(gateway_kind));
  reply.status_code = field("STATUS_CODE");
  reply.status_msg = field("STATUS_MSG");
  reply.auth_code = field("AUTH_CODE");
  reply.avs_code = field("AVS_CODE");
  reply.avs_msg = field("AVS_MSG");
  reply.cvv2_code = field("CVV2_CODE");
  reply.cvv2_msg = field("CVV2_MSG");
  reply.order_id = field("ORDERID");
  reply.full_response = WithAmpersandsRestored(field("FULLRESPONSE"));
  reply.post_string = WithAmpersandsRestored(field("POSTSTRING"));
  return out;
}

GatewayReply DecodeGatewayReply(std::string_view reply_text, kj::GatewayKind gateway_kind) {
  return ReadGatewayReply(reply_text, gateway_kind).reply;
}

}  // namespace a_PaymentFunctions
