// XML DOM with the navigation of the system's "MSXML2.DOMDocument.3.0" object, parsed by Xerces-C.
//
// Callers walk replies by fixed child positions, so positions follow that object's rules:
// - the XML declaration, when the text has one, is the document's first child (node name "xml");
// - text nodes made only of white space are not children (white space is not preserved), so a
//   pretty-printed reply has the same positions as a compact one;
// - comments, processing instructions, CDATA sections and text nodes with content count.
//
// A node that is not there is an absent XmlNode rather than an error: every navigation from an
// absent node gives an absent node, and its Text() is empty, so "child 1, child 0, child 0" on a
// reply that lacks a level ends in an absent node the caller can test with present().
//
// SelectSingleNode takes the simple location paths the program uses: element names separated by
// "/" (a child step) or "//" (any depth), an optional leading "/" or "//" that starts at the
// document, "*" for any element and "." for the node itself. A name without a prefix matches an
// element of that local name in any namespace ("CredentialCheckResult" finds it whether the reply
// declares a default namespace or not); a prefixed name matches the qualified name as written.
//
// Safety: documents with a DOCTYPE or entity declaration are refused before they are parsed, no
// external entity is ever fetched, and elements nested deeper than 256 levels are refused while
// scanning (platform/xml_guard), so no walk of the tree recurses deeper than that. The number of
// nodes and of one element's attributes (XmlLimits) is counted from the text before the parse,
// so a reply padded with millions of empty elements, or an element with 200,000 attributes,
// is refused in one pass over its text, before anything is built.
//
// Lifetime: an XmlNode keeps its document's tree alive; documents and nodes are immutable after
// LoadXml and may be read from several threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

namespace xml_internal {
struct Node;
struct Tree;
}  // namespace xml_internal

enum class XmlNodeType {
  kElement,
  kText,
  kCData,
  kProcessingInstruction,  // the XML declaration is one, named "xml"
  kComment,
  kDocument,
};

class XmlNode {
 public:
  XmlNode() = default;  // absent

  bool present() const { return node_ != nullptr; }
  explicit operator bool() const { return present(); }

  XmlNodeType type() const;
  // Qualified name as written ("soap:Body"); "#text", "#cdata-section", "#comment", "#document".
  std::string NodeName() const;
  // Name without its prefix ("Body").
  std::string BaseName() const;
  std::string NamespaceUri() const;

  // The text of the node and everything below it, without leading and trailing white space;
  // empty for an absent node.
  std::string Text() const;
  // The same text with its white space kept as it stands.
  std::string RawText() const;
  // The node written out as XML text; empty for an absent node.
  std::string Xml() const;

  std::size_t ChildCount() const;
  // The child at `index` counted from 0, or an absent node.
  XmlNode ChildNode(std::size_t index) const;
  XmlNode FirstChild() const { return ChildNode(0); }
  XmlNode Parent() const;
  // An attribute's value, or empty when there is none.
  std::string Attribute(std::string_view qualified_name) const;

  // The first node, in document order, that `pattern` selects from this node; absent when none.
  // Throws NetError for a pattern outside the supported subset.
  XmlNode SelectSingleNode(std::string_view pattern) const;
  std::vector<XmlNode> SelectNodes(std::string_view pattern) const;

 private:
  friend class XmlDocument;
  XmlNode(std::shared_ptr<const xml_internal::Tree> tree, const xml_internal::Node* node)
      : tree_(std::move(tree)), node_(node) {}

  std::shared_ptr<const xml_internal::Tree> tree_;
  const xml_internal::Node* node_ = nullptr;
};

// What one document may hold. Each node costs a few hundred bytes of memory however short its
// markup; a gateway reply or request has a few dozen.
struct XmlLimits {
  // Elements, attributes, text runs, comments, CDATA sections and processing instructions.
  std::size_t max_nodes = 100'000;
  std::size_t max_attributes = 256;  // of one element
};

// Room for the longest transaction list the query endpoint can send within the reply size limit
// (about 40 bytes of text a node).
inline constexpr XmlLimits kTransactionListLimits{2'000'000, 256};

struct XmlParseError {
  std::string reason;  // empty after a successful load
  int line = 0;
  int column = 0;
  // Refused for more nodes or attributes than the limits allow, before any parse.
  bool over_limits = false;
};

class XmlDocument {
 public:
  XmlDocument();

  // Parses `text` (UTF-8; a declared encoding is not followed, as with a loaded string). Returns
  // false when it is not well-formed XML or asks for more than `limits`; the document is then
  // empty and ParseError tells why.
  bool LoadXml(std::string_view text, const XmlLimits& limits = {});
  const XmlParseError& ParseError() const { return error_; }

  // The document node: its children are the declaration (if any), comments, processing
  // instructions and the root element.
  XmlNode Root() const;
  XmlNode DocumentElement() const;
  XmlNode ChildNode(std::size_t index) const { return Root().ChildNode(index); }
  XmlNode SelectSingleNode(std::string_view pattern) const {
    return Root().SelectSingleNode(pattern);
  }
  // The whole document as text; empty when nothing is loaded.
  std::string Xml() const { return Root().Xml(); }

 private:
  std::shared_ptr<const xml_internal::Tree> tree_;
  XmlParseError error_;
};

// What a read that keeps no tree (ScanXml) sees: the nodes the DOM would hold, in document order.
class XmlVisitor {
 public:
  virtual ~XmlVisitor() = default;
  // `depth` is 1 for the root element.
  virtual void StartElement(std::string_view qualified_name, std::string_view base_name,
                            int depth) = 0;
  virtual void EndElement(int depth) = 0;
  // A text or CDATA node of the element at `depth`, whole, its references undone. A text of white
  // space only is no node, as in the DOM; CDATA sections that follow each other come as one.
  virtual void Text(std::string_view text, bool cdata, int depth) = 0;
};

// Reads `text` as LoadXml does, with the same refusals, limits and error reasons, but builds
// nothing: `visitor` sees each node as the scan reaches it. Time is linear in the text, and
// memory is the scanner's plus the longest text node, so a reply of many megabytes is checked
// without the hundreds of bytes a node that a DOM costs. False when LoadXml would refuse the text
// (events already sent stand; the caller discards what it gathered); `error` then tells why.
bool ScanXml(std::string_view text, XmlVisitor& visitor, const XmlLimits& limits = {},
             XmlParseError* error = nullptr);

// Escapes text for an element's content ("&", "<", ">", CR) or, with `attribute`, for a quoted
// attribute value (also '"', LF and tab), so that a parser reads back exactly the same text.
std::string XmlEscape(std::string_view text, bool attribute = false);

}  // namespace platform::net
