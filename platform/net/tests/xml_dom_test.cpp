#include "platform/net/xml_dom.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/net/error.h"
#include "xml_events.h"

namespace platform::net {
namespace {

// A gateway reply as the service writes it: declaration, envelope, body, response, result.
const char kCompactReply[] =
    R"(<?xml version="1.0" encoding="utf-8"?>)"
    R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">)"
    R"(<soap:Body><ProcessTransactionResponse xmlns="https://gw.example/kelapi/">)"
    R"(<ProcessTransactionResult><TRANS_ID>4000000123</TRANS_ID><STATUS_CODE>1</STATUS_CODE>)"
    R"(<STATUS_MSG>APPROVED</STATUS_MSG><AUTH_CODE>A1B2C3</AUTH_CODE>)"
    R"(<FULLRESPONSE>response=1&amp;responsetext=SUCCESS</FULLRESPONSE><ORDERID />)"
    R"(</ProcessTransactionResult></ProcessTransactionResponse></soap:Body></soap:Envelope>)";

// The same reply pretty-printed, with a comment before the envelope and line breaks everywhere.
const char kPrettyReply[] = R"(<?xml version="1.0" encoding="utf-8"?>
<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">
  <soap:Body>
    <ProcessTransactionResponse xmlns="https://gw.example/kelapi/">
      <ProcessTransactionResult>
        <TRANS_ID>4000000123</TRANS_ID>
        <STATUS_CODE>
          1
        </STATUS_CODE>
        <STATUS_MSG>APPROVED</STATUS_MSG>
        <AUTH_CODE>A1B2C3</AUTH_CODE>
        <FULLRESPONSE>response=1&amp;responsetext=SUCCESS</FULLRESPONSE>
        <ORDERID/>
      </ProcessTransactionResult>
    </ProcessTransactionResponse>
  </soap:Body>
</soap:Envelope>
)";

// The reply node by the fixed positions the payment forms use.
XmlNode ReplyNode(const XmlDocument& doc) {
  return doc.ChildNode(1).ChildNode(0).ChildNode(0).ChildNode(0);
}

TEST(XmlDomTest, CompactAndPrettyRepliesGiveTheSameReplyNode) {
  for (const char* text : {kCompactReply, kPrettyReply}) {
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(text)) << doc.ParseError().reason;
    EXPECT_EQ(doc.ChildNode(0).NodeName(), "xml");
    EXPECT_EQ(doc.ChildNode(0).Text(), R"(version="1.0" encoding="utf-8")");
    EXPECT_EQ(doc.ChildNode(1).NodeName(), "soap:Envelope");
    const XmlNode reply = ReplyNode(doc);
    ASSERT_TRUE(reply.present());
    EXPECT_EQ(reply.NodeName(), "ProcessTransactionResult");
    EXPECT_EQ(reply.ChildCount(), 6u);
    EXPECT_EQ(reply.SelectSingleNode("TRANS_ID").Text(), "4000000123");
    EXPECT_EQ(reply.SelectSingleNode("STATUS_CODE").Text(), "1");
    EXPECT_EQ(reply.SelectSingleNode("TRANS_ID").RawText(), "4000000123");
    EXPECT_EQ(reply.SelectSingleNode("AUTH_CODE").Text(), "A1B2C3");
    // The DOM decodes the entity; the reply's own "&amp;" rule is the caller's business.
    EXPECT_EQ(reply.SelectSingleNode("FULLRESPONSE").Text(), "response=1&responsetext=SUCCESS");
    EXPECT_TRUE(reply.SelectSingleNode("ORDERID").present());
    EXPECT_EQ(reply.SelectSingleNode("ORDERID").Text(), "");
  }
}

TEST(XmlDomTest, MissingPiecesAreAbsentNotErrors) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml(kCompactReply));
  const XmlNode reply = ReplyNode(doc);
  const XmlNode missing = reply.SelectSingleNode("CVV2_MSG");
  EXPECT_FALSE(missing.present());
  EXPECT_EQ(missing.Text(), "");
  EXPECT_FALSE(missing.ChildNode(0).ChildNode(3).present());
  EXPECT_FALSE(reply.ChildNode(99).present());
  EXPECT_FALSE(missing.SelectSingleNode("x").present());

  // Without a declaration the envelope is child 0, so the fixed path finds nothing: the positions
  // are those of the original object, not corrected for the caller.
  XmlDocument no_decl;
  const std::string text = std::string(kCompactReply).substr(std::string(kCompactReply).find("<soap:"));
  ASSERT_TRUE(no_decl.LoadXml(text));
  EXPECT_EQ(no_decl.ChildNode(0).NodeName(), "soap:Envelope");
  EXPECT_FALSE(ReplyNode(no_decl).present());
  EXPECT_EQ(ReplyNode(no_decl).SelectSingleNode("STATUS_CODE").Text(), "");
}

TEST(XmlDomTest, TextThatIsNotXmlLoadsNothing) {
  const char* bad[] = {
      "",
      "response=1&responsetext=SUCCESS",
      "<html><body>Service Unavailable</body>",
      "<a><b></a></b>",
      "<?xml version=\"1.0\"?>",
      "<a>x &nbsp; y</a>",
  };
  for (const char* text : bad) {
    XmlDocument doc;
    EXPECT_FALSE(doc.LoadXml(text)) << text;
    EXPECT_FALSE(doc.ParseError().reason.empty()) << text;
    EXPECT_EQ(doc.Root().ChildCount(), 0u) << text;
    EXPECT_EQ(ReplyNode(doc).SelectSingleNode("STATUS_CODE").Text(), "") << text;
    EXPECT_EQ(doc.Xml(), "") << text;
  }
}

TEST(XmlDomTest, DoctypeAndExternalEntitiesAreRefused) {
  const char* hostile[] = {
      R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]><r>&x;</r>)",
      R"(<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">)"
      R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>)"
      R"(<r>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</r>)",
      R"(<!DOCTYPE r SYSTEM "http://127.0.0.1:1/evil.dtd"><r/>)",
  };
  for (const char* text : hostile) {
    XmlDocument doc;
    EXPECT_FALSE(doc.LoadXml(text)) << text;
    EXPECT_EQ(doc.Root().Text().find("root:"), std::string::npos);
  }
}

// The quadratic blow-up: one large entity referenced many times (a 5 MB body). Parsed, it cost
// over a minute and gigabytes; the declaration is now refused before any parse, so the reason is
// the refusal itself, not the entity-expansion error a parse would end in.
TEST(XmlDomTest, QuadraticEntityExpansionIsRefusedBeforeParsing) {
  std::string body = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"" +
                     std::string(50'000, 'a') + "\">]><r>";
  while (body.size() < 5'000'000) body += "&a;";
  body += "</r>";
  XmlDocument doc;
  EXPECT_FALSE(doc.LoadXml(body));
  EXPECT_EQ(doc.ParseError().reason, "documents with a DOCTYPE are not accepted");
  EXPECT_FALSE(doc.DocumentElement().present());
}

std::string Nested(int depth, std::string_view name = "a") {
  std::string text;
  text.reserve(static_cast<std::size_t>(depth) * (2 * name.size() + 5));
  for (int i = 0; i < depth; ++i) text.append("<").append(name).append(">");
  for (int i = 0; i < depth; ++i) text.append("</").append(name).append(">");
  return text;
}

// 100,000 levels overflowed the stack in the conversion, text, writer and destructor walks.
TEST(XmlDomTest, DeepNestingIsRefusedNotRecursed) {
  XmlDocument doc;
  EXPECT_FALSE(doc.LoadXml(Nested(100'000)));
  EXPECT_EQ(doc.ParseError().reason, "elements are nested too deeply");
  EXPECT_FALSE(doc.DocumentElement().present());

  // At the limit a document still loads and writes out whole.
  XmlDocument deep;
  ASSERT_TRUE(deep.LoadXml(Nested(256))) << deep.ParseError().reason;
  std::string compact;
  for (int i = 0; i < 255; ++i) compact += "<a>";
  compact += "<a/>";
  for (int i = 0; i < 255; ++i) compact += "</a>";
  EXPECT_EQ(deep.Xml(), compact);
  XmlDocument over;
  EXPECT_FALSE(over.LoadXml(Nested(257)));
}

// Replies read one after another on one thread, as the batch reads them: a reply broken part-way
// leaves nothing behind for the next, and an earlier document stays whole after later parses.
TEST(XmlDomTest, RepliesReadInTurnAreEachTheirOwn) {
  XmlDocument first;
  ASSERT_TRUE(first.LoadXml("<r xmlns:p=\"urn:x\"><p:v a=\"caf\xC3\xA9\">\xE2\x82\xAC\xF0\x9D\x84\x9E</p:v></r>"));
  XmlDocument broken;
  EXPECT_FALSE(broken.LoadXml("<r><open></r>"));
  EXPECT_FALSE(broken.ParseError().reason.empty());
  XmlDocument cut;
  EXPECT_FALSE(cut.LoadXml("<r><a>"));
  XmlDocument next;
  ASSERT_TRUE(next.LoadXml("<s><!-- c --><t>1</t></s>")) << next.ParseError().reason;
  EXPECT_EQ(next.Xml(), "<s><!-- c --><t>1</t></s>");
  EXPECT_EQ(next.DocumentElement().ChildCount(), 2u);

  const XmlNode v = first.DocumentElement().ChildNode(0);
  EXPECT_EQ(v.NodeName(), "p:v");
  EXPECT_EQ(v.Text(), "\xE2\x82\xAC\xF0\x9D\x84\x9E");
  EXPECT_EQ(first.Xml(),
            "<r xmlns:p=\"urn:x\"><p:v a=\"caf\xC3\xA9\">\xE2\x82\xAC\xF0\x9D\x84\x9E</p:v></r>");
}

// Many empty siblings are not levels, and predefined references are not entity expansions.
TEST(XmlDomTest, WideDocumentsAndManyReferencesLoad) {
  std::string text = "<r>";
  for (int i = 0; i < 5000; ++i) text += "<e/><f>&amp;&lt;&#65;</f>";
  text += "</r>";
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml(text)) << doc.ParseError().reason;
  EXPECT_EQ(doc.DocumentElement().ChildCount(), 10'000u);
  EXPECT_EQ(doc.DocumentElement().ChildNode(1).Text(), "&<A");
}

TEST(XmlDomTest, CredentialResultIsFoundWhateverItsNamespace) {
  const char* replies[] = {
      // default namespace, as the service writes it
      R"(<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">)"
      R"(<soap:Body><CredentialCheckResponse xmlns="https://gw.example/kelapi/">)"
      R"(<CredentialCheckResult>true</CredentialCheckResult></CredentialCheckResponse></soap:Body></soap:Envelope>)",
      // a prefix of its own
      R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/" xmlns:k="urn:k"><e:Body>)"
      R"(<k:CredentialCheckResponse><k:CredentialCheckResult>true</k:CredentialCheckResult>)"
      R"(</k:CredentialCheckResponse></e:Body></e:Envelope>)",
      // no namespace at all, result not the first child
      (R"(<r><x/><CredentialCheckResponse><note/><CredentialCheckResult> true )"
       R"(</CredentialCheckResult></CredentialCheckResponse></r>)"),
  };
  for (const char* text : replies) {
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(text)) << text;
    EXPECT_EQ(doc.SelectSingleNode("//CredentialCheckResponse/CredentialCheckResult").Text(), "true")
        << text;
  }
  XmlDocument fault;
  ASSERT_TRUE(fault.LoadXml("<Envelope><Body><Fault><faultstring>x</faultstring></Fault></Body></Envelope>"));
  EXPECT_FALSE(fault.SelectSingleNode("//CredentialCheckResponse/CredentialCheckResult").present());
}

TEST(XmlDomTest, PatternsSelectInDocumentOrder) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<r><a><b>1</b></a><b>2</b><a><c><b>3</b></c></a></r>"));
  const XmlNode r = doc.DocumentElement();
  struct Case {
    const char* pattern;
    std::string first_text;
    std::size_t count;
  } cases[] = {
      {"b", "2", 1},      {"a/b", "1", 1},   {"//b", "1", 3}, {"a//b", "1", 2},
      {"/r/b", "2", 1},   {"*/b", "1", 1},   {".", "123", 1}, {"zz", "", 0},
      {"//c/b", "3", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.SelectSingleNode(c.pattern).Text(), c.first_text) << c.pattern;
    EXPECT_EQ(r.SelectNodes(c.pattern).size(), c.count) << c.pattern;
  }
  for (const char* unsupported : {"", "a[1]", "@id", "a/", "a | b", "text()"}) {
    EXPECT_THROW(r.SelectSingleNode(unsupported), NetError) << unsupported;
  }
}

TEST(XmlDomTest, CommentsAndCdataCountButBlankTextDoesNot) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<r>\n  <!-- note -->\n  <![CDATA[a<b]]>\n  <e/>\n  text  \n</r>"));
  const XmlNode r = doc.DocumentElement();
  ASSERT_EQ(r.ChildCount(), 4u);
  EXPECT_EQ(r.ChildNode(0).type(), XmlNodeType::kComment);
  EXPECT_EQ(r.ChildNode(1).type(), XmlNodeType::kCData);
  EXPECT_EQ(r.ChildNode(1).Text(), "a<b");
  EXPECT_EQ(r.ChildNode(2).NodeName(), "e");
  EXPECT_EQ(r.ChildNode(3).type(), XmlNodeType::kText);
  EXPECT_EQ(r.ChildNode(3).Text(), "text");
  EXPECT_EQ(r.ChildNode(3).RawText(), "\n  text  \n");
  EXPECT_EQ(r.ChildNode(2).Parent().NodeName(), "r");
}

TEST(XmlDomTest, WrittenOutTextParsesAgainWithTheSamePositions) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml(kPrettyReply));
  const std::string xml = doc.Xml();
  EXPECT_EQ(xml.rfind(R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope)", 0), 0u) << xml;
  XmlDocument again;
  ASSERT_TRUE(again.LoadXml(xml));
  EXPECT_EQ(ReplyNode(again).SelectSingleNode("FULLRESPONSE").Text(),
            "response=1&responsetext=SUCCESS");
  EXPECT_EQ(again.Xml(), xml);

  // xmllint, an independent parser, accepts what we wrote.
  char path[] = "/tmp/kj-xml-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << xml;
  EXPECT_EQ(std::system(("xmllint --noout " + std::string(path) + " 2>/dev/null").c_str()), 0);
  std::remove(path);
}

TEST(XmlDomTest, EscapingForContentAndAttributes) {
  EXPECT_EQ(XmlEscape(R"(a&b<c>"d")"), R"(a&amp;b&lt;c&gt;"d")");
  EXPECT_EQ(XmlEscape(R"(a&b<c>"d")", true), "a&amp;b&lt;c&gt;&quot;d&quot;");
  EXPECT_EQ(XmlEscape("a\r\n\tb"), "a&#13;\n\tb");
  EXPECT_EQ(XmlEscape("a\r\n\tb", true), "a&#13;&#10;&#9;b");
}

// Found by the fuzz target: a CR given as a reference, or a line break inside an attribute,
// changed when the document was written out and read again.
TEST(XmlDomTest, WrittenOutTextKeepsCarriageReturnsAndAttributeWhiteSpace) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<r a=\"x&#10;y&#9;z\">line&#13;\nend</r>"));
  EXPECT_EQ(doc.DocumentElement().RawText(), "line\r\nend");
  XmlDocument again;
  ASSERT_TRUE(again.LoadXml(doc.Xml())) << doc.Xml();
  EXPECT_EQ(again.DocumentElement().RawText(), "line\r\nend");
  EXPECT_EQ(again.DocumentElement().Attribute("a"), "x\ny\tz");
  EXPECT_EQ(again.Xml(), doc.Xml());
}

TEST(XmlDomTest, DeclaredEncodingDoesNotChangeHowTextIsRead) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<?xml version=\"1.0\" encoding=\"utf-16\"?><r>caf\xC3\xA9</r>"))
      << doc.ParseError().reason;
  EXPECT_EQ(doc.DocumentElement().Text(), "caf\xC3\xA9");
}

}  // namespace
}  // namespace platform::net

namespace platform::net {
namespace {

// The scan that keeps no tree refuses what the DOM refuses, for the same reason, and sees the
// nodes the DOM holds: elements with their names, texts joined across references and split reads,
// white-space texts dropped, CDATA kept, comments and instructions ending a text.
TEST(XmlScanTest, ScanAgreesWithTheDom) {
  std::string long_text = "<r><t>";
  for (int i = 0; i < 20'000; ++i) long_text += "x&amp;&#233;";
  long_text += "</t></r>";
  std::string wide = "<r>";
  for (int i = 0; i < 5'000; ++i) wide += "<i n=\"" + std::to_string(i) + "\">v</i>\n";
  wide += "</r>";
  // More distinct names than the scan keeps narrowed, each met again later, with and without
  // a prefix.
  std::string names = "<r xmlns:p=\"urn:p\">";
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 1'100; ++i) {
      const std::string n = "e" + std::to_string(i);
      names += "<" + n + ">" + n + "</" + n + "><p:" + n + "/>";
    }
  }
  names += "</r>";
  const std::string texts[] = {
      names,
      kCompactReply,
      kPrettyReply,
      "<a>one<!--c-->two<?pi x?>three<b/>four</a>",
      "<a>  <b> x </b>\n\t<![CDATA[ ]]><![CDATA[<y>]]>z<!---->\n</a>",
      "<p:a xmlns:p=\"urn:p\"><p:b/><c xmlns=\"urn:d\">&lt;&gt;&quot;</c></p:a>",
      "<?xml version=\"1.0\"?><!--before--><a/><!--after-->",
      "<?xml version=\"1.1\"?><a/>",
      "<?xml version=\"1.8\"?><a/>",
      long_text,
      wide,
      Nested(256),
      // Refused, each for its own reason.
      "",
      "response=1&responsetext=SUCCESS",
      "<html><body>Service Unavailable</body>",
      "<a><b></a></b>",
      "<?xml version=\"1.0\"?>",
      "<a>x &nbsp; y</a>",
      "<u:a/>",
      R"(<!DOCTYPE r SYSTEM "http://127.0.0.1:1/evil.dtd"><r/>)",
      Nested(257),
      Nested(100'000),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const testing::BothReads r = testing::ReadBothWays(text);
    EXPECT_EQ(r.scanned, r.loaded);
    EXPECT_EQ(r.scan_reason, r.load_reason);
    EXPECT_EQ(r.scan_events, r.dom_events);
  }
  // Counts and attributes are bounded before either read begins.
  const XmlLimits small{20, 2};
  for (const std::string& text : {wide, std::string("<a x='1' y='2' z='3'/>"),
                                 std::string("<a x='1' y='2'/>")}) {
    const testing::BothReads r = testing::ReadBothWays(text, small);
    EXPECT_EQ(r.scanned, r.loaded) << text;
    EXPECT_EQ(r.scan_reason, r.load_reason) << text;
  }
  EXPECT_EQ(testing::ReadBothWays(wide, small).scan_reason, "the document has too many nodes");
}

}  // namespace
}  // namespace platform::net
