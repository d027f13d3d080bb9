// Fuzz target: any text given to the DOM either loads or is refused, never crashes, and what
// loads is written out as text that loads again to the same text (what ResponseXml relies on).
// Base64 of the same bytes decodes back to them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net/base64.h"
#include "platform/net/xml_dom.h"

namespace {

void Walk(const platform::net::XmlNode& n, int depth) {
  if (depth > 64) return;
  (void)n.Text();
  (void)n.NodeName();
  for (std::size_t i = 0; i <= n.ChildCount(); ++i) Walk(n.ChildNode(i), depth + 1);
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
  const std::string b64 = platform::net::EncodeBase64(text);
  const auto back = platform::net::DecodeBase64(b64);
  if (!back || std::string(back->begin(), back->end()) != text) std::abort();
  (void)platform::net::DecodeBase64(text);
  return 0;
}
