// The nodes of a document written as one line per node, read two ways: by a scan that keeps no
// tree (ScanXml) and from the DOM (LoadXml). The two must agree for every text.
#pragma once

#include <string>
#include <string_view>

#include "platform/net/xml_dom.h"

namespace platform::net::testing {

// "<qualified|base@depth" for an element's start, "/@depth" for its end, "T@depth:text" or
// "C@depth:text" for its texts.
class EventWriter final : public XmlVisitor {
 public:
  void StartElement(std::string_view qualified, std::string_view base, int depth) override {
    out += "<" + std::string(qualified) + "|" + std::string(base) + "@" + std::to_string(depth) +
           "\n";
  }
  void EndElement(int depth) override { out += "/@" + std::to_string(depth) + "\n"; }
  void Text(std::string_view text, bool cdata, int depth) override {
    out += (cdata ? "C@" : "T@") + std::to_string(depth) + ":" + std::string(text) + "\n";
  }
  std::string out;
};

// The same lines from a loaded document; CDATA sections next to each other as one.
inline void WriteDomEvents(const XmlNode& element, int depth, std::string& out) {
  out += "<" + element.NodeName() + "|" + element.BaseName() + "@" + std::to_string(depth) + "\n";
  std::string cdata;
  bool in_cdata = false;
  auto flush = [&] {
    if (in_cdata) out += "C@" + std::to_string(depth) + ":" + cdata + "\n";
    cdata.clear();
    in_cdata = false;
  };
  for (std::size_t i = 0; i < element.ChildCount(); ++i) {
    const XmlNode c = element.ChildNode(i);
    if (c.type() == XmlNodeType::kCData) {
      cdata += c.RawText();
      in_cdata = true;
      continue;
    }
    flush();
    if (c.type() == XmlNodeType::kElement) {
      WriteDomEvents(c, depth + 1, out);
    } else if (c.type() == XmlNodeType::kText) {
      out += "T@" + std::to_string(depth) + ":" + c.RawText() + "\n";
    }
  }
  flush();
  out += "/@" + std::to_string(depth) + "\n";
}

struct BothReads {
  bool scanned = false, loaded = false;
  std::string scan_reason, load_reason;
  std::string scan_events, dom_events;
};

inline BothReads ReadBothWays(std::string_view text, const XmlLimits& limits = {}) {
  BothReads r;
  EventWriter writer;
  XmlParseError error;
  r.scanned = ScanXml(text, writer, limits, &error);
  r.scan_reason = error.reason;
  if (r.scanned) r.scan_events = writer.out;
  XmlDocument doc;
  r.loaded = doc.LoadXml(text, limits);
  r.load_reason = doc.ParseError().reason;
  if (r.loaded) WriteDomEvents(doc.DocumentElement(), 1, r.dom_events);
  return r;
}

}  // namespace platform::net::testing
