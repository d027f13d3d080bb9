// The guarded parser: depth counted as the scan goes (empty elements are no level), a DOCTYPE
// stops the scan whatever the encoding, and what passes is parsed as XercesDOMParser would.
#include "platform/xml_guard/guarded_parser.h"

#include <gtest/gtest.h>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <string>

namespace platform::xml_guard {
namespace {

namespace xc = XERCES_CPP_NAMESPACE;

Refusal ParseText(const std::string& text, int max_depth, bool* has_root = nullptr) {
  static const bool initialised = [] {
    xc::XMLPlatformUtils::Initialize();
    return true;
  }();
  (void)initialised;
  GuardedDomParser parser(max_depth);
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                               "test");
  const Refusal refusal = parser.Parse(source);
  if (has_root != nullptr) {
    *has_root = parser.getErrorCount() == 0 && parser.getDocument() != nullptr &&
                parser.getDocument()->getDocumentElement() != nullptr;
  }
  return refusal;
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

TEST(GuardedParserTest, DepthIsCountedByOpenElements) {
  struct Case {
    const char* what;
    std::string text;
    int max_depth;
    Refusal expected;
  };
  std::string wide = "<r>";
  for (int i = 0; i < 1000; ++i) wide += "<e/><f>x</f>";
  wide += "</r>";
  const Case cases[] = {
      {"at the limit", Nested(3), 3, Refusal::kNone},
      {"one over", Nested(4), 3, Refusal::kTooDeep},
      {"empty element at the limit", "<a><b><c/></b></a>", 3, Refusal::kNone},
      {"empty element over it", "<a><b><c/></b></a>", 2, Refusal::kTooDeep},
      {"siblings are no levels", wide, 2, Refusal::kNone},
      {"closed levels are given back", "<r><a><b/></a><a><b/></a><a><b/></a></r>", 3,
       Refusal::kNone},
      {"100,000 levels", Nested(100'000), kMaxXmlDepth, Refusal::kTooDeep},
  };
  for (const Case& c : cases) {
    bool has_root = false;
    EXPECT_EQ(ParseText(c.text, c.max_depth, &has_root), c.expected) << c.what;
    if (c.expected == Refusal::kNone) {
      EXPECT_TRUE(has_root) << c.what;
    }
  }
}

TEST(GuardedParserTest, DoctypeStopsTheScanInAnyEncoding) {
  const std::string ascii = "<!DOCTYPE r [<!ENTITY a \"aaaa\">]><r>&a;&a;</r>";
  std::string utf16 = "\xFF\xFE";
  for (char c : ascii) {
    utf16 += c;
    utf16 += '\0';
  }
  EXPECT_EQ(ParseText(ascii, kMaxXmlDepth), Refusal::kDoctype);
  EXPECT_EQ(ParseText(utf16, kMaxXmlDepth), Refusal::kDoctype);
  EXPECT_FALSE(HasDeclarationText(utf16));  // why the parser must check too
  EXPECT_TRUE(HasDeclarationText(ascii));
  EXPECT_TRUE(HasDeclarationText("<r><!ENTITY x \"y\"></r>"));
  EXPECT_FALSE(HasDeclarationText("<r>DOCTYPE &amp; ENTITY</r>"));
}

}  // namespace
}  // namespace platform::xml_guard
