#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "posfc/core/xml_builder.h"

namespace posfc::core {
namespace {

const char kProlog20[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n";

std::string Xml(XMLBuilder& b) {
  std::string text;
  EXPECT_EQ(b.GetXML(text), platform::com::S_OK);
  return text;
}

// Narrow text at the C++ face is in the system code page: each byte of 128 or above is the
// character Windows-1252 gives it, written as one reference.
TEST(EscapeXML, CodePageTextBecomesItsCharacters) {
  struct Case { std::string in; const char* out; };
  const Case cases[] = {
      {"caf\xE9", "caf&#233;"},
      {"\x80 5", "&#8364; 5"},
      {"\xFF", "&#255;"},
      {"\x80\x9F\xA0", "&#8364;&#376;&#160;"},
      {"\x81\x8D", "&#129;&#141;"},  // the bytes the code page leaves open keep their number
      {"a&b<c>d \"'", "a&amp;b&lt;c&gt;d &quot;&apos;"},
      {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = EscapeXML(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.out);
  }
}

TEST(EscapeXML, Utf8Table) {
  struct Case { std::string in; const char* out; };
  const Case cases[] = {
      {"plain", "plain"},
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"\"it's\"", "&quot;it&apos;s&quot;"},
      {"caf\xC3\xA9", "caf&#233;"},
      {"\xE2\x82\xAC \xCE\xA3 \xE6\x9D\xB1", "&#8364; &#931; &#26481;"},  // euro, Sigma, CJK
      {"\xF0\x9F\x98\x80", "&#128512;"},  // beyond the basic plane: one reference, no halves
      {"\xC2\x81", "&#129;"},
      {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"\x7F", "\x7F"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = EscapeUtf8XML(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.out);
  }
}

TEST(EscapeXML, RefusesControlCharactersXmlCannotCarry) {
  for (int byte = 0; byte < 32; ++byte) {
    if (byte == '\t' || byte == '\n' || byte == '\r') continue;
    std::string text = "ab";
    text.insert(text.begin() + 1, static_cast<char>(byte));
    EXPECT_FALSE(EscapeXML(text).has_value()) << byte;
    EXPECT_FALSE(EscapeUtf8XML(text).has_value()) << byte;
  }
}

// Text that is not UTF-8 has no characters to write: a stray code-page byte, a cut sequence, an
// overlong form, an encoded surrogate and the non-characters XML cannot carry.
TEST(EscapeXML, RefusesTextThatIsNotUtf8) {
  for (const char* text : {"caf\xE9", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xEF\xBF\xBF",
                           "\xF4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(EscapeUtf8XML(text).has_value()) << text;
  }
}

TEST(XMLBuilder, PrologCarriesTheVersion) {
  XMLBuilder b(1, 1);
  EXPECT_EQ(Xml(b), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"1.1\"?>\r\n");
}

TEST(XMLBuilder, EnvelopeWithAttributesElementsAndEmptyForms) {
  XMLBuilder b(2, 0);
  b.StartElement("KJPOSXML");
  b.StartElement("KJPOSXMLMsgsRq");
  ASSERT_EQ(b.WriteAttribute("onError", "stopOnError"), 0);
  b.StartElement("ItemInventoryQueryRq");
  ASSERT_EQ(b.WriteAttribute("requestID", "2"), 0);
  ASSERT_EQ(b.WriteAttribute("metaData", "MetaDataOnly"), 0);
  ASSERT_EQ(b.WriteElement("Desc1", "A&B <x>"), 0);
  ASSERT_EQ(b.WriteElement("Desc2", ""), 0);
  b.StartElement("EmptyOne");
  ASSERT_EQ(b.WriteAttribute("useMacro", "m1"), 0);
  b.EndElement("EmptyOne");
  b.EndElement("ItemInventoryQueryRq");
  b.EndElement("KJPOSXMLMsgsRq");
  b.EndElement("KJPOSXML");
  EXPECT_EQ(Xml(b), std::string(kProlog20) +
                        "<KJPOSXML>\r\n"
                        "<KJPOSXMLMsgsRq onError = \"stopOnError\">\r\n"
                        "<ItemInventoryQueryRq requestID = \"2\" metaData = \"MetaDataOnly\">\r\n"
                        "<Desc1>A&amp;B &lt;x&gt;</Desc1>\r\n"
                        "<Desc2/>\r\n"
                        "<EmptyOne useMacro = \"m1\"/>\r\n"
                        "</ItemInventoryQueryRq>\r\n"
                        "</KJPOSXMLMsgsRq>\r\n"
                        "</KJPOSXML>\r\n");
}

TEST(XMLBuilder, PendingStartTagAndLostAttribute) {
  XMLBuilder b(2, 0);
  ASSERT_EQ(b.WriteAttribute("lost", "1"), 0);  // no start tag pending: dropped at the next flush
  ASSERT_EQ(b.WriteElement("A", "1"), 0);
  b.StartElement("Open");
  EXPECT_EQ(Xml(b), std::string(kProlog20) + "<A>1</A>\r\n<Open>\r\n");
  b.EndEmptyElement();  // nothing pending any more: GetXML flushed it
  EXPECT_EQ(Xml(b), std::string(kProlog20) + "<A>1</A>\r\n<Open>\r\n");
}

// A client's builder reads its values in the code page; the tree's builder reads UTF-8.
TEST(XMLBuilder, ValuesAreReadInTheBuildersForm) {
  XMLBuilder client(2, 0);
  ASSERT_EQ(client.WriteElement("Name", "Caf\xE9 & Co"), 0);
  EXPECT_EQ(Xml(client), std::string(kProlog20) + "<Name>Caf&#233; &amp; Co</Name>\r\n");
  XMLBuilder tree(2, 0, NarrowText::kUtf8);
  ASSERT_EQ(tree.WriteElement("Name", "Caf\xC3\xA9 & Co"), 0);
  EXPECT_EQ(Xml(tree), std::string(kProlog20) + "<Name>Caf&#233; &amp; Co</Name>\r\n");
  EXPECT_EQ(tree.WriteElement("Name", "Caf\xE9"), KJPOS_E_INVALID_VALUE);  // not UTF-8
}

TEST(XMLBuilder, ControlCharacterFailsTheDocument) {
  XMLBuilder b(2, 0);
  b.StartElement("R");
  EXPECT_EQ(b.WriteElement("Name", std::string("a\x01", 2)), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(b.WriteAttribute("x", std::string("\x1b")), KJPOS_E_INVALID_VALUE);
  b.EndElement("R");
  std::string text = "untouched";
  EXPECT_EQ(b.GetXML(text), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(text, "untouched");
}

// xmllint, an independent reader, accepts the builder's output and reads back every value
// exactly, markup characters, characters beyond ASCII and line breaks included.
TEST(XMLBuilder, XmllintReadsTheValuesBack) {
  XMLBuilder b(2, 0, NarrowText::kUtf8);
  b.StartElement("R");
  ASSERT_EQ(b.WriteAttribute("a", "q\"'<&>\t\n\r"), 0);
  ASSERT_EQ(b.WriteElement("V", "x<&>\"'\xC3\xA9\r\ny"), 0);
  ASSERT_EQ(b.WriteElement("E", "\xE2\x82\xAC\xF0\x9F\x98\x80"), 0);
  b.EndElement("R");
  auto path = std::filesystem::temp_directory_path() /
              ("posfc_builder_" + std::to_string(::getpid()) + ".xml");
  {
    std::ofstream out(path, std::ios::binary);
    out << Xml(b);
  }
  auto run = [&](const std::string& xpath) {
    std::string cmd = std::string(XMLLINT) + " --noout " + path.string() + " 2>&1 && " + XMLLINT +
                      " --xpath '" + xpath + "' " + path.string() + " | od -An -c";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(p ? pclose(p) : -1, 0) << out;
    std::string squeezed;
    for (char c : out) if (c != ' ' && c != '\n') squeezed += c;
    return squeezed;
  };
  // od shows each byte; é comes back as its UTF-8 bytes 303 251.
  EXPECT_EQ(run("string(/R/V)"), "x<&>\"'303251\\r\\ny\\n");  // xmllint ends with a line break
  EXPECT_EQ(run("string(/R/@a)"), "q\"'<&>\\t\\n\\r\\n");
  EXPECT_EQ(run("string(/R/E)"), "342202254360237230200\\n");  // euro sign, U+1F600 in UTF-8
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace posfc::core
