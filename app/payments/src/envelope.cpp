#include "app/payments/envelope.h"

#include <charconv>
#include <cstdint>

namespace a_PaymentFunctions {

namespace {

std::string Url(std::string_view host, std::string_view path) {
  std::string url = "https://";
  url += host;
  url += path;
  return url;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the reference whose name (between "&" and ";") is `name`; false when unknown.
bool DecodeReference(std::string_view name, std::string& out) {
  if (name == "amp") return out += '&', true;
  if (name == "lt") return out += '<', true;
  if (name == "gt") return out += '>', true;
  if (name == "quot") return out += '"', true;
  if (name == "apos") return out += '\'', true;
  if (name.size() < 2 || name[0] != '#') return false;
  int base = 10;
  std::string_view digits = name.substr(1);
  if (digits[0] == 'x' || digits[0] == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 8) return false;
  std::uint32_t cp = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  AppendUtf8(out, cp);
  return true;
}

}  // namespace

SoapEndpoints ProcessTransactionEndpoints(GatewayEnvironment& env) {
  SoapEndpoints e;
  e.gateway_kind = env.GatewayKind();
  const std::string host = env.SoapHost(e.gateway_kind);
  e.service_url = Url(host, kServicePath);
  e.soap_action = Url(host, kProcessTransactionActionPath);
  e.namespace_uri = Url(host, kNamespacePath);
  return e;
}

std::string XmlEscape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string XmlUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      // References are short; a far-off ";" belongs to other text.
      const std::size_t semi = text.substr(i, 12).find(';');
      if (semi != std::string_view::npos && DecodeReference(text.substr(i + 1, semi - 1), out)) {
        i += semi + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string ReplaceAmpersands(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '&') {
      out += " and ";
    } else {
      out += c;
    }
  }
  return out;
}

void AppendRequestElement(std::string& fragment, std::string_view name, std::string_view value) {
  fragment += '<';
  fragment += name;
  fragment += '>';
  fragment += XmlEscape(value);
  fragment += "</";
  fragment += name;
  fragment += '>';
}

void AppendEngineAndBillingCodes(std::string& fragment, const kj::GatewayProfile& kind) {
  if (!kind.engine_code.empty()) AppendRequestElement(fragment, "EngineCode", kind.engine_code);
  AppendRequestElement(fragment, "Billing_Code", kind.billing_code);
}

std::string BuildSoapOperationEnvelope(std::string_view operation, std::string_view namespace_uri,
                                       std::string_view children) {
  std::string s;
  s.reserve(children.size() + 400);
  s += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  s += "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
       "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">";
  s += "<soap:Body><";
  s += operation;
  s += " xmlns=\"";
  s += namespace_uri;
  s += "\">";
  s += children;
  s += "</";
  s += operation;
  s += "></soap:Body></soap:Envelope>";
  return s;
}

std::string BuildSoapEnvelope(std::string_view operation, std::string_view namespace_uri,
                              std::string_view fragment) {
  std::string children;
  children.reserve(fragment.size() + 32);
  children += "<objparameters>";
  children += fragment;
  children += "</objparameters>";
  return BuildSoapOperationEnvelope(operation, namespace_uri, children);
}

std::string CreateProcessTransactionEnvelope(GatewayEnvironment& env, std::string_view fragment) {
  const kj::GatewayKind kind = env.GatewayKind();
  return BuildSoapEnvelope("ProcessTransaction", Url(env.SoapHost(kind), kNamespacePath),
                           fragment);
}

std::string CreateTransactionAPIEnvelope(GatewayEnvironment& env, std::string_view fragment) {
  const kj::GatewayKind kind = env.GatewayKind();
  if (!kj::GatewayProfileOf(kind).transaction_api) return {};
  return BuildSoapEnvelope("TransactionAPI", Url(env.SoapHost(kind), kNamespacePath), fragment);
}

std::string ExtractXMLElement(GatewayEnvironment& env, std::string_view text,
                              std::string_view tag_name) {
  std::string open = "<";
  open += tag_name;
  open += '>';
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + open.size();
  std::string close = "</";
  close += tag_name;
  close += '>';
  // The closing tag is looked for after the opening one: a stray closing tag ahead of the
  // element must not cut its value.
  const std::size_t end = text.find(close, start);
  if (end == std::string_view::npos) {
    env.ReportError("a_PaymentFunctions - Encountered error on ExtractXMLElement: " +
                        std::string("no closing tag ") + close,
                    "", 5, "a_PaymentFunctions.ExtractXMLElement");
    return {};
  }
  std::string result;
  for (char c : text.substr(start, end - start)) {
    if (c != '\'') result += c;
  }
  return result;
}

}  // namespace a_PaymentFunctions
