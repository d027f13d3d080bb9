// A small element tree between the XML text and the SDK objects: the Xerces-C parse fills it,
// the SDK readers walk it. Private to the library.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::sdk::internal {

struct XmlNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // the character content of an element without element children
  std::vector<XmlNode> children;

  const std::string* Attribute(std::string_view attr) const;
};

// Parses a whole document. No DTD is accepted and no entity is resolved beyond the five
// predefined ones and character references. Raises SdkError(kBadXml) with the parser's message.
XmlNode ParseXmlTree(std::string_view xml);

std::string XmlEscapeText(std::string_view text);
std::string XmlEscapeAttr(std::string_view text);

// Writes indented XML text with escaped content.
class XmlWriter {
 public:
  XmlWriter();
  void Open(std::string_view name,
            const std::vector<std::pair<std::string, std::string>>& attributes = {});
  void Leaf(std::string_view name, std::string_view text);
  void Close();
  std::string Take();

 private:
  void Indent();
  std::string out_;
  std::vector<std::string> open_;
};

}  // namespace platform::sdk::internal
