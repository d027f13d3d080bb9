#include "platform/net/xml_dom.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/net/error.h"
#include "platform/xml_guard/guarded_parser.h"

namespace platform::net {

namespace xml_internal {

struct Node {
  XmlNodeType type = XmlNodeType::kElement;
  std::string name;   // qualified name; the target of a processing instruction
  std::string local;  // local name of an element
  std::string ns;     // namespace URI of an element
  std::string value;  // text, CDATA, comment, processing-instruction data
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::unique_ptr<Node>> children;
  const Node* parent = nullptr;
};

struct Tree {
  Node document;
};

}  // namespace xml_internal

namespace {

using xml_internal::Node;
using xml_internal::Tree;
namespace xc = XERCES_CPP_NAMESPACE;

constexpr const char* kSource = "platform::net::XmlDocument";

void InitXerces() {
  static std::once_flag once;
  // Xerces keeps process-wide tables; it is initialised once and left for the process's end.
  std::call_once(once, [] { xc::XMLPlatformUtils::Initialize(); });
}

void SetUpParser(xml_guard::GuardedDomParser& parser) {
  parser.setValidationScheme(xc::XercesDOMParser::Val_Never);
  parser.setDoNamespaces(true);
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  parser.setCreateEntityReferenceNodes(false);
  parser.setCreateCommentNodes(true);
}

std::string ToUtf8(const XMLCh* s) { return xml_guard::ToUtf8(s); }

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool AllSpace(std::string_view s) {
  for (char c : s) {
    if (!IsXmlSpace(c)) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Keeps the first fatal error (a parse stops there) and ignores warnings.
class FirstErrorHandler : public xc::ErrorHandler {
 public:
  void warning(const xc::SAXParseException&) override {}
  void error(const xc::SAXParseException& e) override { Keep(e); }
  void fatalError(const xc::SAXParseException& e) override { Keep(e); }
  void resetErrors() override {}
  const XmlParseError& first() const { return first_; }
  bool failed() const { return failed_; }

 private:
  void Keep(const xc::SAXParseException& e) {
    if (failed_) return;
    failed_ = true;
    first_.reason = ToUtf8(e.getMessage());
    first_.line = static_cast<int>(e.getLineNumber());
    first_.column = static_cast<int>(e.getColumnNumber());
  }
  bool failed_ = false;
  XmlParseError first_;
};

// The declaration's content ("version=\"1.0\" encoding=\"utf-8\""), or nullopt when the text does
// not begin with one. Only the very start of the text may hold it (after a byte-order mark).
std::optional<std::string> Declaration(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.substr(0, 5) != "<?xml" || text.size() < 6 || !IsXmlSpace(text[5])) return std::nullopt;
  const std::size_t end = text.find("?>");
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(Trim(text.substr(5, end - 5)));
}

void Convert(const xc::DOMNode* from, Node& to) {
  for (const xc::DOMNode* c = from->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    auto node = std::make_unique<Node>();
    node->parent = &to;
    switch (c->getNodeType()) {
      case xc::DOMNode::ELEMENT_NODE: {
        node->type = XmlNodeType::kElement;
        node->name = ToUtf8(c->getNodeName());
        node->local = c->getLocalName() != nullptr ? ToUtf8(c->getLocalName()) : node->name;
        node->ns = ToUtf8(c->getNamespaceURI());
        const xc::DOMNamedNodeMap* attrs = c->getAttributes();
        for (XMLSize_t i = 0; attrs != nullptr && i < attrs->getLength(); ++i) {
          const xc::DOMNode* a = attrs->item(i);
          node->attributes.emplace_back(ToUtf8(a->getNodeName()), ToUtf8(a->getNodeValue()));
        }
        Convert(c, *node);
        break;
      }
      case xc::DOMNode::TEXT_NODE:
        node->type = XmlNodeType::kText;
        node->name = "#text";
        node->value = ToUtf8(c->getNodeValue());
        // White space is not preserved: a text node of blanks and line breaks is no node.
        if (AllSpace(node->value)) continue;
        break;
      case xc::DOMNode::CDATA_SECTION_NODE:
        node->type = XmlNodeType::kCData;
        node->name = "#cdata-section";
        node->value = ToUtf8(c->getNodeValue());
        break;
      case xc::DOMNode::COMMENT_NODE:
        node->type = XmlNodeType::kComment;
        node->name = "#comment";
        node->value = ToUtf8(c->getNodeValue());
        break;
      case xc::DOMNode::PROCESSING_INSTRUCTION_NODE:
        node->type = XmlNodeType::kProcessingInstruction;
        node->name = ToUtf8(c->getNodeName());
        node->value = ToUtf8(c->getNodeValue());
        break;
      default:
        continue;  // entity references are expanded; nothing else occurs without a DOCTYPE
    }
    to.children.push_back(std::move(node));
  }
}

void AppendText(const Node& n, std::string& out) {
  if (n.type == XmlNodeType::kText || n.type == XmlNodeType::kCData) {
    out += n.value;
    return;
  }
  if (n.type != XmlNodeType::kElement && n.type != XmlNodeType::kDocument) return;
  for (const auto& c : n.children) {
    if (c->type != XmlNodeType::kComment && c->type != XmlNodeType::kProcessingInstruction) {
      AppendText(*c, out);
    }
  }
}

void AppendXml(const Node& n, std::string& out) {
  switch (n.type) {
    case XmlNodeType::kDocument:
      for (const auto& c : n.children) AppendXml(*c, out);
      break;
    case XmlNodeType::kElement:
      out += '<';
      out += n.name;
      for (const auto& [name, value] : n.attributes) {
        out += ' ';
        out += name;
        out += "=\"";
        out += XmlEscape(value, true);
        out += '"';
      }
      if (n.children.empty()) {
        out += "/>";
      } else {
        out += '>';
        for (const auto& c : n.children) AppendXml(*c, out);
        out += "</";
        out += n.name;
        out += '>';
      }
      break;
    case XmlNodeType::kText:
      out += XmlEscape(n.value);
      break;
    case XmlNodeType::kCData:
      out += "<![CDATA[";
      out += n.value;
      out += "]]>";
      break;
    case XmlNodeType::kComment:
      out += "<!--";
      out += n.value;
      out += "-->";
      break;
    case XmlNodeType::kProcessingInstruction:
      out += "<?";
      out += n.name;
      if (!n.value.empty()) {
        out += ' ';
        out += n.value;
      }
      out += "?>";
      break;
  }
}

// One step of a location path.
struct Step {
  bool any_depth = false;  // "//" before it
  std::string name;        // element name, "*" or "."
};

struct Path {
  bool from_document = false;
  std::vector<Step> steps;
};

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
         c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

Path ParsePattern(std::string_view p) {
  Path path;
  const std::string_view original = p;
  auto fail = [&] {
    return NetError(kErrXmlPattern, kSource,
                    "unsupported node pattern \"" + std::string(original) + "\"");
  };
  bool any_depth = false;
  if (p.substr(0, 2) == "//") {
    path.from_document = true;
    any_depth = true;
    p.remove_prefix(2);
  } else if (p.substr(0, 1) == "/") {
    path.from_document = true;
    p.remove_prefix(1);
  }
  while (true) {
    std::size_t n = 0;
    while (n < p.size() && p[n] != '/') ++n;
    std::string_view name = p.substr(0, n);
    if (name.empty()) throw fail();
    if (name != "*" && name != ".") {
      for (char c : name) {
        if (!IsNameChar(c)) throw fail();
      }
    }
    path.steps.push_back(Step{any_depth, std::string(name)});
    p.remove_prefix(n);
    if (p.empty()) break;
    any_depth = p.substr(0, 2) == "//";
    p.remove_prefix(any_depth ? 2 : 1);
    if (p.empty()) throw fail();
  }
  return path;
}

bool Matches(const Node& n, const std::string& name) {
  if (n.type != XmlNodeType::kElement) return false;
  if (name == "*") return true;
  if (name.find(':') != std::string::npos) return n.name == name;
  return n.local == name;
}

void Descendants(const Node& n, std::vector<const Node*>& out) {
  for (const auto& c : n.children) {
    out.push_back(c.get());
    Descendants(*c, out);
  }
}

std::vector<const Node*> Evaluate(const Node& context, const Node& document, const Path& path) {
  std::vector<const Node*> current{path.from_document ? &document : &context};
  for (const Step& step : path.steps) {
    std::vector<const Node*> next;
    for (const Node* n : current) {
      if (step.name == ".") {
        if (step.any_depth) {
          next.push_back(n);
          Descendants(*n, next);
        } else {
          next.push_back(n);
        }
        continue;
      }
      std::vector<const Node*> candidates;
      if (step.any_depth) {
        Descendants(*n, candidates);
      } else {
        for (const auto& c : n->children) candidates.push_back(c.get());
      }
      for (const Node* c : candidates) {
        if (Matches(*c, step.name)) next.push_back(c);
      }
    }
    // Keep document order and drop repeats that "//" can produce.
    std::vector<const Node*> unique;
    for (const Node* n : next) {
      bool seen = false;
      for (const Node* u : unique) seen = seen || u == n;
      if (!seen) unique.push_back(n);
    }
    current = std::move(unique);
  }
  return current;
}

// Declarations are refused before the parse, so no entity is ever expanded; so are documents
// that would build more than the limits allow.
xml_guard::Refusal RefusedBeforeParse(std::string_view text, const XmlLimits& limits) {
  if (xml_guard::HasDeclarationText(text)) return xml_guard::Refusal::kDoctype;
  return xml_guard::CheckShape(text, {limits.max_nodes, limits.max_attributes});
}

XmlParseError BeforeParseError(xml_guard::Refusal refusal) {
  XmlParseError error;
  error.reason = xml_guard::RefusalText(refusal);
  error.over_limits = refusal == xml_guard::Refusal::kTooManyNodes ||
                      refusal == xml_guard::Refusal::kTooManyAttributes;
  return error;
}

// Runs a guarded parse of `text` (UTF-8) and gives the reason it failed, empty when it did not.
template <class Parser>
XmlParseError RunParse(Parser& parser, const FirstErrorHandler& errors, std::string_view text) {
  XmlParseError error;
  xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                               "loadXML");
  // The text is already characters; a declared encoding does not change how it is read.
  source.setEncoding(xc::XMLUni::fgUTF8EncodingString);
  // Read in place: the text outlives the parse.
  source.setCopyBufToStream(false);
  xml_guard::Refusal refusal = xml_guard::Refusal::kNone;
  try {
    refusal = parser.Parse(source);
  } catch (const xc::XMLException& e) {
    if (!errors.failed()) error.reason = ToUtf8(e.getMessage());
  } catch (const xc::DOMException& e) {
    if (!errors.failed()) error.reason = ToUtf8(e.getMessage());
  }
  // A refusal stops the parse mid-document; the error that would follow is not the reason.
  if (refusal != xml_guard::Refusal::kNone) {
    error = {xml_guard::RefusalText(refusal), 0, 0};
  } else if (errors.failed()) {
    error = errors.first();
  }
  return error;
}

// Hands a scan's events to a visitor as the DOM's nodes: the pieces of one text joined, texts of
// white space dropped.
class VisitorEvents final : public xml_guard::ScanEvents {
 public:
  explicit VisitorEvents(XmlVisitor& visitor) : visitor_(visitor) {}

  void StartElement(const xc::XMLElementDecl& element) override {
    Flush();
    const CachedName& name = NameOf(element);
    ++depth_;
    root_seen_ = true;
    const std::string_view both(name.names);
    visitor_.StartElement(both.substr(0, name.qualified), both.substr(name.qualified), depth_);
  }
  void EndElement() override {
    Flush();
    visitor_.EndElement(depth_);
    --depth_;
  }
  void Characters(const XMLCh* chars, XMLSize_t length, bool cdata) override {
    if (!run_.empty() && cdata != run_cdata_) Flush();
    run_cdata_ = cdata;
    xml_guard::AppendUtf8(chars, length, run_);
  }
  void Boundary() override { Flush(); }

  bool root_seen() const { return root_seen_; }

 private:
  void Flush() {
    if (run_.empty()) return;
    if (run_cdata_ || !AllSpace(run_)) visitor_.Text(run_, run_cdata_, depth_);
    run_.clear();
  }

  // An element's qualified name and base name as UTF-8, one after the other.
  struct CachedName {
    const xc::XMLElementDecl* element = nullptr;
    std::string names;
    std::size_t qualified = 0;
  };

  // The names of `element`, narrowed once per declaration: a reply of many thousand elements
  // uses a few dozen names. The object confirms the entry (the declarations live as long as the
  // parse, and this reader no longer); past kCachedNames distinct names the rest are narrowed
  // each time.
  const CachedName& NameOf(const xc::XMLElementDecl& element) {
    const XMLSize_t id = element.getId();
    if (id < names_.size() && names_[id].element == &element) return names_[id];
    CachedName* name = &uncached_;
    if (id < kCachedNames) {
      if (id >= names_.size()) names_.resize(id + 1);
      name = &names_[id];
    }
    name->element = &element;
    name->names.clear();
    const XMLCh* qualified_name = element.getFullName();
    xml_guard::AppendUtf8(qualified_name, xc::XMLString::stringLen(qualified_name), name->names);
    name->qualified = name->names.size();
    const XMLCh* base_name = element.getBaseName();
    xml_guard::AppendUtf8(base_name, xc::XMLString::stringLen(base_name), name->names);
    if (name == &uncached_) uncached_.element = nullptr;
    return *name;
  }

  static constexpr XMLSize_t kCachedNames = 1024;

  XmlVisitor& visitor_;
  std::vector<CachedName> names_;
  CachedName uncached_;
  std::string run_;
  bool run_cdata_ = false;
  int depth_ = 0;
  bool root_seen_ = false;
};

void SetUpScanner(xml_guard::GuardedScanParser& parser) {
  parser.setValidationScheme(xc::SAXParser::Val_Never);
  parser.setDoNamespaces(true);
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
}

}  // namespace

XmlNodeType XmlNode::type() const { return node_ ? node_->type : XmlNodeType::kDocument; }

std::string XmlNode::NodeName() const {
  if (!node_) return {};
  return node_->type == XmlNodeType::kDocument ? "#document" : node_->name;
}

std::string XmlNode::BaseName() const {
  if (!node_) return {};
  if (node_->type == XmlNodeType::kElement) return node_->local;
  return NodeName();
}

std::string XmlNode::NamespaceUri() const { return node_ ? node_->ns : std::string(); }

std::string XmlNode::Text() const {
  if (!node_) return {};
  if (node_->type == XmlNodeType::kComment || node_->type == XmlNodeType::kProcessingInstruction) {
    return std::string(Trim(node_->value));
  }
  std::string out;
  AppendText(*node_, out);
  return std::string(Trim(out));
}

std::string XmlNode::RawText() const {
  if (!node_) return {};
  if (node_->type == XmlNodeType::kComment || node_->type == XmlNodeType::kProcessingInstruction) {
    return node_->value;
  }
  std::string out;
  AppendText(*node_, out);
  return out;
}

std::string XmlNode::Xml() const {
  if (!node_) return {};
  std::string out;
  AppendXml(*node_, out);
  return out;
}

std::size_t XmlNode::ChildCount() const { return node_ ? node_->children.size() : 0; }

XmlNode XmlNode::ChildNode(std::size_t index) const {
  if (!node_ || index >= node_->children.size()) return {};
  return XmlNode(tree_, node_->children[index].get());
}

XmlNode XmlNode::Parent() const {
  if (!node_ || node_->parent == nullptr) return {};
  return XmlNode(tree_, node_->parent);
}

std::string XmlNode::Attribute(std::string_view qualified_name) const {
  if (!node_) return {};
  for (const auto& [name, value] : node_->attributes) {
    if (name == qualified_name) return value;
  }
  return {};
}

XmlNode XmlNode::SelectSingleNode(std::string_view pattern) const {
  const Path path = ParsePattern(pattern);
  if (!node_) return {};
  const auto found = Evaluate(*node_, tree_->document, path);
  if (found.empty()) return {};
  return XmlNode(tree_, found.front());
}

std::vector<XmlNode> XmlNode::SelectNodes(std::string_view pattern) const {
  const Path path = ParsePattern(pattern);
  std::vector<XmlNode> out;
  if (!node_) return out;
  for (const Node* n : Evaluate(*node_, tree_->document, path)) out.push_back(XmlNode(tree_, n));
  return out;
}

XmlDocument::XmlDocument() {
  auto tree = std::make_shared<Tree>();
  tree->document.type = XmlNodeType::kDocument;
  tree_ = std::move(tree);
}

bool XmlDocument::LoadXml(std::string_view text, const XmlLimits& limits) {
  InitXerces();
  auto tree = std::make_shared<Tree>();
  tree->document.type = XmlNodeType::kDocument;
  error_ = {};

  if (const xml_guard::Refusal refusal = RefusedBeforeParse(text, limits);
      refusal != xml_guard::Refusal::kNone) {
    error_ = BeforeParseError(refusal);
    tree_ = std::move(tree);
    return false;
  }

  xml_guard::ParserLease lease(SetUpParser);
  xml_guard::GuardedDomParser& parser = lease.parser();
  FirstErrorHandler errors;
  parser.setErrorHandler(&errors);

  error_ = RunParse(parser, errors, text);
  const xc::DOMDocument* doc = parser.getDocument();
  if (error_.reason.empty() && (doc == nullptr || doc->getDocumentElement() == nullptr)) {
    error_.reason = "no root element";
  }
  if (!error_.reason.empty()) {
    tree_ = std::move(tree);
    return false;
  }

  if (const auto decl = Declaration(text)) {
    auto node = std::make_unique<Node>();
    node->type = XmlNodeType::kProcessingInstruction;
    node->name = "xml";
    node->value = *decl;
    node->parent = &tree->document;
    tree->document.children.push_back(std::move(node));
  }
  Convert(doc, tree->document);
  lease.Succeeded();
  tree_ = std::move(tree);
  return true;
}

bool ScanXml(std::string_view text, XmlVisitor& visitor, const XmlLimits& limits,
             XmlParseError* error) {
  InitXerces();
  XmlParseError failed;
  if (const xml_guard::Refusal refusal = RefusedBeforeParse(text, limits);
      refusal != xml_guard::Refusal::kNone) {
    failed = BeforeParseError(refusal);
  } else {
    VisitorEvents events(visitor);
    xml_guard::GuardedScanParser parser(events);
    SetUpScanner(parser);
    FirstErrorHandler errors;
    parser.setErrorHandler(&errors);
    failed = RunParse(parser, errors, text);
    if (failed.reason.empty() && !events.root_seen()) failed.reason = "no root element";
  }
  if (error != nullptr) *error = failed;
  return failed.reason.empty();
}

XmlNode XmlDocument::Root() const { return XmlNode(tree_, &tree_->document); }

XmlNode XmlDocument::DocumentElement() const {
  for (const auto& c : tree_->document.children) {
    if (c->type == XmlNodeType::kElement) return XmlNode(tree_, c.get());
  }
  return {};
}

std::string XmlEscape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  // Runs without a character to escape are copied whole (a transaction list runs to megabytes).
  const std::string_view special = attribute ? "&<>\"\r\n\t" : "&<>\r";
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t next = std::min(text.find_first_of(special, at), text.size());
    out.append(text.substr(at, next - at));
    if (next == text.size()) break;
    switch (text[next]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // A parser turns a literal CR into LF, and white space in an attribute into blanks; as
      // references they come back as they were.
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      default:  // '\t' in an attribute
        out += "&#9;";
    }
    at = next + 1;
  }
  return out;
}

}  // namespace platform::net
