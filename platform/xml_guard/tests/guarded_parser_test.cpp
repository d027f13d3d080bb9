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
  // Wherever the declaration stands, and whatever "!" comes before it.
  const struct {
    const char* text;
    bool found;
  } cases[] = {
      {"<!DOCTYPE", true},           {"<!ENTITY", true},
      {"<!DOCTYP", false},           {"<!ENTIT", false},
      {"!DOCTYPE <! DOCTYPE", false}, {"<r>Hi!</r><!-- ! <!DOCTYPE -->", true},
      {"<![CDATA[!]]><!ENTITY", true}, {"!!<!!DOCTYPE", false},
      {"<r a='!'>!<!-- x --></r>", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasDeclarationText(c.text), c.found) << c.text;
}

// A start tag's attributes are found wherever they fall in the text (the check reads it sixteen
// bytes at a time): names of every length before and between them, "=" and ">" inside quoted
// values not counted, a tag left open at the end still counted.
TEST(GuardedParserTest, ShapeCountsAttributesWhereverTheyFall) {
  for (std::size_t name = 1; name <= 40; ++name) {
    const std::string n(name, 'n');
    // The element, two attributes, a text, a second element with one attribute: 6 nodes.
    const std::string text =
        "<" + n + " " + n + "=\"x=y>\" b" + n + "='>\"'>t<" + n + " c" + n + "='='/></" + n + ">";
    EXPECT_EQ(CheckShape(text, {6, 2}), Refusal::kNone) << text;
    EXPECT_EQ(CheckShape(text, {5, 2}), Refusal::kTooManyNodes) << text;
    EXPECT_EQ(CheckShape(text, {6, 1}), Refusal::kTooManyAttributes) << text;
    // Cut inside the last tag: what was read is still counted.
    EXPECT_EQ(CheckShape(text.substr(0, text.size() - 4 - name), {6, 2}), Refusal::kNone);
    EXPECT_EQ(CheckShape(text.substr(0, text.size() - 4 - name), {5, 2}), Refusal::kTooManyNodes);
    const std::string open_quote = "<" + n + " a=\"" + n + " b=" + n;
    EXPECT_EQ(CheckShape(open_quote, {2, 1}), Refusal::kNone) << open_quote;
    EXPECT_EQ(CheckShape(open_quote, {1, 1}), Refusal::kTooManyNodes) << open_quote;
  }
}

// Text becomes UTF-8 whatever its length and wherever a character beyond ASCII stands (the
// ASCII runs are copied eight units at a time): U+0141, whose low byte is 'A', a character of
// three bytes and a surrogate pair at every position of texts of 1 to 40 units, appended to text
// already there.
TEST(GuardedParserTest, Utf8IsWrittenWhereverACharacterBeyondAsciiFalls) {
  const struct {
    std::u16string unit;
    std::string utf8;
  } wide[] = {{u"\u0141", "\xC5\x81"}, {u"\u20ac", "\xE2\x82\xAC"},
              {u"\U0001D11E", "\xF0\x9D\x84\x9E"}};
  for (const auto& w : wide) {
    for (std::size_t length = 1; length <= 40; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::u16string in;
        std::string expected = "kept";
        for (std::size_t i = 0; i < length; ++i) {
          const char c = static_cast<char>('a' + i % 26);
          in += i == at ? w.unit : std::u16string(1, static_cast<char16_t>(c));
          expected += i == at ? w.utf8 : std::string(1, c);
        }
        std::string out = "kept";
        AppendUtf8(reinterpret_cast<const XMLCh*>(in.data()), in.size(), out);
        EXPECT_EQ(out, expected) << length << " " << at;
      }
    }
  }
}

TEST(GuardedParserTest, ToUtf8WritesEveryPlaneAndMarksLoneSurrogates) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"plain <text>", "plain <text>"},
      {u"caf\u00e9", "caf\xC3\xA9"},                    // two bytes
      {u"\u20ac5 \u07ff \u0800 \uffff", "\xE2\x82\xAC" "5 \xDF\xBF \xE0\xA0\x80 \xEF\xBF\xBF"},
      {u"\U0001D11E\U0010FFFF", "\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF"},  // a surrogate pair each
      {std::u16string(u"a") + char16_t(0xD800) + u"b", "a\xEF\xBF\xBD" "b"},  // high alone
      {std::u16string(u"a") + char16_t(0xDC00), "a\xEF\xBF\xBD"},           // low alone
      {std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},                  // high at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(reinterpret_cast<const XMLCh*>(c.in.c_str())), c.out);
  }
  EXPECT_EQ(ToUtf8(nullptr), "");
}

void SetUpForTest(GuardedDomParser& parser) {
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
}

// The kept parser: lent again after a good parse (with the document freed), replaced after a
// refusal, and never lent twice at once.
TEST(GuardedParserTest, LeasedParserIsReusedOnlyAfterAParseThatSucceeded) {
  static const bool initialised = [] {
    xc::XMLPlatformUtils::Initialize();
    return true;
  }();
  (void)initialised;
  auto parse = [](ParserLease& lease, const std::string& text) {
    xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                 "test");
    return lease.parser().Parse(source);
  };
  GuardedDomParser* kept = nullptr;
  {
    ParserLease lease(SetUpForTest);
    kept = &lease.parser();
    ASSERT_EQ(parse(lease, "<a><b/></a>"), Refusal::kNone);
    {
      ParserLease nested(SetUpForTest);
      EXPECT_NE(&nested.parser(), kept);
      EXPECT_EQ(parse(nested, "<c/>"), Refusal::kNone);
    }
    // The nested parse left this one's document alone.
    ASSERT_NE(lease.parser().getDocument(), nullptr);
    EXPECT_EQ(lease.parser().getDocument()->getDocumentElement()->getChildNodes()->getLength(),
              1u);
    lease.Succeeded();
  }
  {
    ParserLease lease(SetUpForTest);
    EXPECT_EQ(&lease.parser(), kept);
    EXPECT_EQ(lease.parser().getDocument(), nullptr);  // the last document was freed
    EXPECT_EQ(parse(lease, "<r>" + Nested(kMaxXmlDepth) + "</r>"), Refusal::kTooDeep);
  }
  {
    ParserLease lease(SetUpForTest);
    // A fresh parser, whose depth count starts at nothing: a document at the limit passes.
    EXPECT_EQ(parse(lease, Nested(kMaxXmlDepth)), Refusal::kNone);
    EXPECT_EQ(lease.parser().getErrorCount(), 0u);
    lease.Succeeded();
  }
}

}  // namespace
}  // namespace platform::xml_guard
