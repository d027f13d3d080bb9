// The one place that talks to Xerces-C. Documents come from our own renderer or from a peer over
// the local socket, so the parser is set up to read plain elements only: no DTD, no validation,
// no entity resolution, no namespaces.
#include "xml_tree.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

#include <memory>
#include <mutex>

#include "platform/sdk/error.h"
#include "platform/xml_guard/guarded_parser.h"

namespace platform::sdk::internal {

namespace x = XERCES_CPP_NAMESPACE;

namespace {

// Turns XML text into a tree of XmlNode values and writes indented XML text back out. ParseXmlTree
// refuses declarations, starts Xerces, leases a parser set up by SetUpParser, runs the parse and
// lets Convert copy the document into plain UTF-8 strings, so the returned tree holds nothing that
// belongs to the parser. Failures on that path surface as SdkError with kBadXml. XmlWriter works
// without Xerces: it appends to one string and keeps a stack of open element names, which gives
// both the indentation and the closing tags.
void InitXerces() {
  // Initialised once for the process and never terminated: other libraries of the program may
  // hold Xerces objects until exit.
  static std::once_flag once;
  std::call_once(once, [] { x::XMLPlatformUtils::Initialize(); });
}

std::string Utf8(const XMLCh* s) { return platform::xml_guard::ToUtf8(s); }

void SetUpParser(platform::xml_guard::GuardedDomParser& parser) {
  parser.setValidationScheme(x::XercesDOMParser::Val_Never);
  // With namespaces off, a prefixed name such as a:b stays one plain tag name, and Convert copies
  // it as it stands.
  parser.setDoNamespaces(false);
  parser.setDoSchema(false);
  parser.setLoadExternalDTD(false);
  parser.setCreateEntityReferenceNodes(false);
  parser.setDisableDefaultEntityResolution(true);
}

// Xerces reports parse errors to this handler instead of throwing them, and none of the methods
// here throws either. Parse can therefore return normally after an error, and ParseXmlTree has to
// look at message() afterwards.
class FirstError : public x::ErrorHandler {
 public:
  void warning(const x::SAXParseException&) override {}
  void error(const x::SAXParseException& e) override { Record(e); }
  void fatalError(const x::SAXParseException& e) override { Record(e); }
  void resetErrors() override { message_.clear(); }
  const std::string& message() const { return message_; }

 private:
  // An empty message_ means that nothing has been recorded yet, so later errors, often mere
  // consequences of the first, do not overwrite it.
  void Record(const x::SAXParseException& e) {
    if (message_.empty())
      message_ = "line " + std::to_string(e.getLineNumber()) + ": " + Utf8(e.getMessage());
  }
  std::string message_;
};

XmlNode Convert(const x::DOMElement* element) {
  XmlNode node;
  node.name = Utf8(element->getTagName());
  if (const x::DOMNamedNodeMap* attrs = element->getAttributes()) {
    for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
      const x::DOMNode* a = attrs->item(i);
      node.attributes.emplace_back(Utf8(a->getNodeName()), Utf8(a->getNodeValue()));
    }
  }
  // Character data may come in several nodes, so it is joined first: a<![CDATA[b]]>c inside one
  // element gives "abc".
  std::string text;
  for (const x::DOMNode* child = element->getFirstChild(); child;
       child = child->getNextSibling()) {
    switch (child->getNodeType()) {
      case x::DOMNode::ELEMENT_NODE:
        node.children.push_back(Convert(static_cast<const x::DOMElement*>(child)));
        break;
      case x::DOMNode::TEXT_NODE:
      case x::DOMNode::CDATA_SECTION_NODE: text += Utf8(child->getNodeValue()); break;
      // Comments and processing instructions add nothing to the tree, and they do not break up the
      // text around them.
      default: break;
    }
  }
  // Whether text matters is known only after the last child. A leaf keeps its text exactly, outer
  // spaces included, while blanks between child elements are taken as indentation and dropped.
  // Other text beside elements is refused, because XmlNode could not say where among the children
  // it stood.
  if (node.children.empty()) {
    node.text = std::move(text);
  } else if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
    throw SdkError(SdkErrc::kBadXml, "element <" + node.name + "> mixes text and elements",
                   "XML");
  }
  return node;
}

}  // namespace

// The pointer refers into this node, so it lasts only as long as the attribute list is unchanged.
// A null result means the attribute is absent; one written as a="" gives a pointer to an empty
// string.
const std::string* XmlNode::Attribute(std::string_view attr) const {
  for (const auto& [k, v] : attributes)
    if (k == attr) return &v;
  return nullptr;
}

XmlNode ParseXmlTree(std::string_view xml) {
  namespace guard = platform::xml_guard;
  // Declarations are refused before the parse, so no entity is ever expanded.
  if (guard::HasDeclarationText(xml))
    throw SdkError(SdkErrc::kBadXml, "document type declarations are not accepted", "XML");
  // This has to precede the lease and the input source, since Xerces classes may be used only
  // after Initialize.
  InitXerces();
  guard::ParserLease lease(SetUpParser);
  guard::GuardedDomParser& parser = lease.parser();
  FirstError errors;
  parser.setErrorHandler(&errors);
  // The final false leaves the bytes with the caller: the source reads them in place, so xml must
  // stay alive until the parse is over.
  x::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(),
                              "message", false);
  guard::Refusal refusal = guard::Refusal::kNone;
  try {
    refusal = parser.Parse(source);
  } catch (const x::XMLException& e) {
    throw SdkError(SdkErrc::kBadXml, "XML error: " + Utf8(e.getMessage()), "XML");
  } catch (const x::DOMException& e) {
    throw SdkError(SdkErrc::kBadXml, "XML error: " + Utf8(e.getMessage()), "XML");
  }
  // A parse can fail in three ways: by an exception, by a refusal returned from the guarded
  // parser, and by errors that were only recorded. Each needs its own check before the document is
  // used.
  if (refusal != guard::Refusal::kNone)
    throw SdkError(SdkErrc::kBadXml, std::string("XML error: ") + guard::RefusalText(refusal),
                   "XML");
  if (!errors.message().empty() || parser.getErrorCount() > 0)
    throw SdkError(SdkErrc::kBadXml, "XML error: " + errors.message(), "XML");
  const x::DOMDocument* doc = parser.getDocument();
  if (!doc || !doc->getDocumentElement())
    throw SdkError(SdkErrc::kBadXml, "XML error: no document element", "XML");
  // The copy is made while the lease still holds the parser and its document. If Convert throws,
  // for instance on mixed content, Succeeded is not reached.
  XmlNode tree = Convert(doc->getDocumentElement());
  lease.Succeeded();
  return tree;
}

XmlWriter::XmlWriter() { out_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"; }

void XmlWriter::Indent() { out_.append(open_.size() * 2, ' '); }

// The indent is taken before the name is pushed, so the root gets no spaces and its children get
// two. Names go out as given; only attribute values are escaped.
void XmlWriter::Open(std::string_view name,
                     const std::vector<std::pair<std::string, std::string>>& attributes) {
  Indent();
  out_ += '<';
  out_ += name;
  for (const auto& [k, v] : attributes) {
    out_ += ' ';
    out_ += k;
    out_ += "=\"";
    out_ += XmlEscapeAttr(v);
    out_ += '"';
  }
  out_ += ">\n";
  open_.emplace_back(name);
}

// Text and both tags share one line, because any added blank would become part of the leaf's text
// when it is read back.
void XmlWriter::Leaf(std::string_view name, std::string_view text) {
  Indent();
  out_ += '<';
  out_ += name;
  out_ += '>';
  out_ += XmlEscapeText(text);
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

// Needs an element still open, since back() requires a non-empty stack. Popping before Indent puts
// the end tag in the same column as its start tag.
void XmlWriter::Close() {
  std::string name = std::move(open_.back());
  open_.pop_back();
  Indent();
  out_ += "</" + name + ">\n";
}

// Moves the text out, XML declaration included, so this is the last call on a writer.
std::string XmlWriter::Take() { return std::move(out_); }

namespace {
// XML readers turn a raw carriage return into a line feed, and raw tabs and line feeds in
// attributes into spaces. References prevent that: a tab becomes &#9; in an attribute but stays a
// tab in element text.
std::string Escape(std::string_view s, bool attribute) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      // The unsigned cast below matters where char is signed: bytes of multi-byte UTF-8 characters
      // would otherwise be negative and be refused as control characters.
      default:
        // XML 1.0 cannot carry the other control characters at all.
        if (static_cast<unsigned char>(c) < 0x20)
          throw SdkError(SdkErrc::kBadValue, "a text holds a control character", "XML");
        out += c;
    }
  }
  return out;
}
}  // namespace

std::string XmlEscapeText(std::string_view s) { return Escape(s, false); }
std::string XmlEscapeAttr(std::string_view s) { return Escape(s, true); }

}  // namespace platform::sdk::internal
