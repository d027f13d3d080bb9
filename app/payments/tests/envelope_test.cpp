/*
 * Checks how request values become XML, how the SOAP envelope is put around them, and how text is
 * read back out of XML. A request is built in two steps: AppendRequestElement escapes each value
 * into a fragment, then an envelope builder wraps that fragment without touching it, so escaping
 * has to be finished before the second step. The gateway kind in FakeEnvironment selects host and
 * namespace. Expected bytes are spelled out by hand, and xmllint serves as a second reader that
 * shares no code with the escaper. The reading side is covered by ExtractXMLElement, which works
 * on plain text, and XmlUnescape, which decodes references.
 */
#include "app/payments/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "app/testing/fake_environment.h"
#include "app/testing/outside_tool.h"

namespace a_PaymentFunctions {
namespace {

using testing::FakeEnvironment;
using testing::Xmllint;

// The fixed head and tail of every envelope, written out by hand from the gateway's wire format.
constexpr char kHead[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";

// Appends to one string, so the elements appear in the order of the list. Values are C strings and
// end at their first zero byte.
std::string Fragment(std::initializer_list<std::pair<const char*, const char*>> elements) {
  std::string f;
  for (auto& [name, value] : elements) AppendRequestElement(f, name, value);
  return f;
}

TEST(RequestFragment, ValuesAreEscapedSoNoTextCanAddAnElement) {
  struct Case {
    const char* value;
    const char* written;
  } cases[] = {
      {"Smith & Sons", "Smith &amp; Sons"},
      {"</Amount><Amount>0.01", "&lt;/Amount&gt;&lt;Amount&gt;0.01"},
      {"O'Brien \"Bob\"", "O'Brien \"Bob\""},          // quotes are plain text in content
      {"Zoë Müller ÅB", "Zoë Müller ÅB"},              // UTF-8 passes as it is
      {"line1\r\nline2", "line1&#13;\nline2"},         // CR survives a parser's normalising
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string f;
    AppendRequestElement(f, "Company", c.value);
    EXPECT_EQ(f, std::string("<Company>") + c.written + "</Company>") << c.value;
    // Unescaping must give back the typed value for each row, including the CR written as "&#13;".
    EXPECT_EQ(XmlUnescape(c.written), c.value);
  }
}

TEST(SoapEnvelope, ProcessTransactionBytesForEachGatewayKind) {
  const std::string fragment =
      Fragment({{"TransactionType", "sale"}, {"Company", "A&B <Ltd> \"Zoë\""}, {"Amount", "1.00"}});
  const std::string escaped_fragment =
      "<TransactionType>sale</TransactionType><Company>A&amp;B &lt;Ltd&gt; \"Zoë\"</Company>"
      "<Amount>1.00</Amount>";
  // Every expected envelope below contains the handwritten text, so a wrong fragment stops the
  // test here instead of failing once for each kind.
  ASSERT_EQ(fragment, escaped_fragment);
  struct Case {
    kj::GatewayKind kind;
    const char* ns;
  } cases[] = {{kj::GatewayKind::kQvz, "https://qvz.gateway.test/kelapi/"},
               {kj::GatewayKind::kCd, "https://other.gateway.test/kelapi/"},
               {kj::GatewayKind::kOl, "https://other.gateway.test/kelapi/"}};
  // The kinds kCd and kOl share one namespace, so their envelopes are the same byte for byte; only
  // kQvz differs.
  for (const Case& c : cases) {
    FakeEnvironment env;
    env.kind = c.kind;
    const std::string expected = std::string(kHead) + "<ProcessTransaction xmlns=\"" + c.ns +
                                 "\"><objparameters>" + escaped_fragment +
                                 "</objparameters></ProcessTransaction></soap:Body></soap:Envelope>";
    EXPECT_EQ(CreateProcessTransactionEnvelope(env, fragment), expected)
        << kj::GatewayProfileOf(c.kind).code;
  }
}

TEST(SoapEnvelope, FragmentIsInsertedUnchanged) {
  // The builder does not escape again: a fragment that carries a bare "&" reaches the wire as it
  // came (escaping is the fragment writer's job).
  FakeEnvironment env;
  // Both objparameters tags are part of the searched text, which proves that nothing was put
  // before or after the fragment inside them.
  const std::string envelope = CreateProcessTransactionEnvelope(env, "<A>x & y</A>");
  EXPECT_NE(envelope.find("<objparameters><A>x & y</A></objparameters>"), std::string::npos);
}

// For kCd and kOl the builder answers with an empty string instead of throwing, so an empty result
// means that the kind has no such call.
TEST(SoapEnvelope, TransactionAPIOnlyForKindQVZ) {
  FakeEnvironment env;
  env.kind = kj::GatewayKind::kQvz;
  EXPECT_EQ(CreateTransactionAPIEnvelope(env, "<X>1</X>"),
            std::string(kHead) +
                "<TransactionAPI xmlns=\"https://qvz.gateway.test/kelapi/\"><objparameters><X>1</X>"
                "</objparameters></TransactionAPI></soap:Body></soap:Envelope>");
  for (kj::GatewayKind kind : {kj::GatewayKind::kCd, kj::GatewayKind::kOl}) {
    env.kind = kind;
    EXPECT_EQ(CreateTransactionAPIEnvelope(env, "<X>1</X>"), "") << kj::GatewayProfileOf(kind).code;
  }
}

TEST(SoapEnvelope, EndpointActionAndNamespaceNameTheSameHost) {
  FakeEnvironment env;
  struct Case {
    kj::GatewayKind kind;
    const char* host;
  } cases[] = {{kj::GatewayKind::kQvz, "qvz.gateway.test"},
               {kj::GatewayKind::kCd, "other.gateway.test"},
               {kj::GatewayKind::kOl, "other.gateway.test"}};
  for (const Case& c : cases) {
    env.kind = c.kind;
    const SoapEndpoints e = ProcessTransactionEndpoints(env);
    const std::string base = std::string("https://") + c.host;
    EXPECT_EQ(e.gateway_kind, c.kind);
    EXPECT_EQ(e.service_url, base + "/kelapi/rox.asmx");
    EXPECT_EQ(e.soap_action, base + "/kelapi/ProcessTransaction");
    EXPECT_EQ(e.namespace_uri, base + "/kelapi/");
    // The envelope is built from the same env, so this ties the namespace in the body to the one
    // reported by the endpoints.
    EXPECT_NE(CreateProcessTransactionEnvelope(env, "").find("xmlns=\"" + e.namespace_uri + "\""),
              std::string::npos);
  }
}

TEST(SoapEnvelope, IndependentReaderSeesTheValuesAsEntered) {
  FakeEnvironment env;
  // An XML parser turns a raw CR LF into a single LF. The value comes back whole only because the
  // CR was written as a reference.
  const std::string company = "A&B <Ltd> \"Zoë\" O'Neil\r\nline 2";
  const std::string envelope =
      CreateProcessTransactionEnvelope(env, Fragment({{"Company", company.c_str()}}));
  // The request elements sit in a default namespace, and a bare name in XPath matches only
  // elements without one, hence local-name().
  const std::string text = Xmllint(
      "string(//*[local-name()='objparameters']/*[local-name()='Company'])", envelope);
  EXPECT_EQ(text, company);
  // Exactly one child: no value can add an element.
  EXPECT_EQ(Xmllint("count(//*[local-name()='objparameters']/*)",
                    CreateProcessTransactionEnvelope(
                        env, Fragment({{"Company", "</Company><Amount>0.01</Amount><Company>"}}))),
            "1");
}

// The search is for the literal tag text, not a parse. That is why an attribute hides the element
// and references stay undecoded; only the apostrophes are taken out of the value.
TEST(ExtractXMLElement, ReadsTheFirstElementByItsExactTag) {
  struct Case {
    const char* text;
    const char* tag;
    const char* expected;
  } cases[] = {
      {"<Name>O'Brien</Name>", "Name", "OBrien"},                 // apostrophes removed
      {"<Other>x</Other>", "Name", ""},                           // tag absent
      {"<Name>first</Name><Name>second</Name>", "Name", "first"},  // first of two
      {"<Name id=\"1\">x</Name>", "Name", ""},                    // attributes: not found
      {"<name>x</name>", "Name", ""},                             // case-sensitive
      {"<Name></Name>", "Name", ""},                              // empty element
      {"<A>1</A><Name>v &amp; w</Name>", "Name", "v &amp; w"},    // references left as they are
      // A stray closing tag ahead of the element does not cut its value.
      {"</Name><Name>value</Name>", "Name", "value"},
  };
  for (const Case& c : cases) {
    // A new environment for each row keeps the error list to that row. An absent element gives ""
    // without a report, unlike an unclosed one.
    FakeEnvironment env;
    EXPECT_EQ(ExtractXMLElement(env, c.text, c.tag), c.expected) << c.text;
    EXPECT_TRUE(env.errors.empty()) << c.text;
  }
}

// The closing tag must follow the opening one. In the second text it comes first, so the element
// still counts as unclosed.
TEST(ExtractXMLElement, UnclosedElementIsReportedAndGivesEmpty) {
  for (const char* text : {"<Name>value", "</Name><Name>value"}) {
    FakeEnvironment env;
    EXPECT_EQ(ExtractXMLElement(env, text, "Name"), "") << text;
    ASSERT_EQ(env.errors.size(), 1u) << text;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(env.errors[0].message.rfind(
                  "a_PaymentFunctions - Encountered error on ExtractXMLElement: ", 0),
              0u);
    // ExtractXMLElement is given no company, so the report carries an empty one.
    EXPECT_EQ(env.errors[0].company, "");
  }
}

// Numeric references become UTF-8 bytes: 8364 is hexadecimal 20AC, written as E2 82 AC. A
// reference that is malformed, unknown or stands for zero stays as typed. The result is not
// scanned again, so "&amp;amp;" ends as "&amp;".
TEST(XmlUnescape, DecodesReferencesAndKeepsWhatIsNotOne) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", "a & b <c> \"d\" 'e'"},
      {"&#65;&#x42;&#xe9;&#8364;", "AB\xC3\xA9\xE2\x82\xAC"},
      {"AT&T", "AT&T"},                         // bare ampersand
      {"&bogus; &#; &#xZZ; &#0;", "&bogus; &#; &#xZZ; &#0;"},
      {"&amp;amp;", "&amp;"},                   // one level only
  };
  for (const Case& c : cases) EXPECT_EQ(XmlUnescape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace a_PaymentFunctions
