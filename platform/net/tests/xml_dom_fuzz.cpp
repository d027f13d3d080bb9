// Fuzz target: any text given to the DOM either loads or is refused, never crashes, and what
// loads is written out as text that loads again to the same text (what ResponseXml relies on).
// Base64 of the same bytes decodes back to them. Under small limits, a document that loads never
// holds more nodes or attributes than the limits allow (the count taken from the text before the
// parse is never below what the parser builds). The scan that keeps no tree agrees with the DOM:
// the same verdict, the same reason and the same nodes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net/base64.h"
#include "platform/net/xml_dom.h"
#include "xml_events.h"

namespace {

// The attributes of an element, counted from its written form (the DOM has no attribute list).
std::size_t AttributeCount(const platform::net::XmlNode& element) {
  const std::string xml = element.Xml();
  std::size_t count = 0;
  char quote = 0;
  for (char c : xml) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"') {
      quote = c;
    } else if (c == '=') {
      ++count;
    } else if (c == '>') {
      break;
    }
  }
  return count;
}

void Walk(const platform::net::XmlNode& n, int depth) {
  if (depth > 64) return;
  (void)n.Text();
  (void)n.NodeName();
  for (std::size_t i = 0; i <= n.ChildCount(); ++i) Walk(n.ChildNode(i), depth + 1);
}

// Nodes of the tree as the limits count them: every node below the document, and attributes.
std::size_t CountNodes(const platform::net::XmlNode& n, std::size_t max_attributes) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n.ChildCount(); ++i) {
    const platform::net::XmlNode c = n.ChildNode(i);
    if (c.type() == platform::net::XmlNodeType::kElement) {
      const std::size_t attributes = AttributeCount(c);
      if (attributes > max_attributes) std::abort();
      count += attributes;
    }
    count += 1 + CountNodes(c, max_attributes);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::net::XmlDocument doc;
  if (doc.LoadXml(text)) {
    Walk(doc.Root(), 0);
    (void)doc.SelectSingleNode("//*/STATUS_CODE");
    const std::string xml = doc.Xml();
    platform::net::XmlDocument again;
    if (!again.LoadXml(xml) || again.Xml() != xml) std::abort();
  }
  const platform::net::testing::BothReads both = platform::net::testing::ReadBothWays(text);
  if (both.scanned != both.loaded || both.scan_reason != both.load_reason ||
      both.scan_events != both.dom_events) {
    std::abort();
  }
  constexpr platform::net::XmlLimits kSmall{64, 4};
  platform::net::XmlDocument small;
  if (small.LoadXml(text, kSmall) && CountNodes(small.Root(), kSmall.max_attributes) > kSmall.max_nodes) {
    std::abort();
  }
  const std::string b64 = platform::net::EncodeBase64(text);
  const auto back = platform::net::DecodeBase64(b64);
  if (!back || std::string(back->begin(), back->end()) != text) std::abort();
  (void)platform::net::DecodeBase64(text);
  return 0;
}
