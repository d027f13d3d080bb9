// The reader fed in pieces: what it hands out does not depend on where the pieces break, and it
// refuses what the whole-document reader refuses of the shapes a reply takes.
#include "platform/net/xml_push.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/net/xml_dom.h"

namespace platform::net {
namespace {

// A transcript of the events: <name depth>, </name>, text with its pieces joined.
class Transcript final : public XmlPushVisitor {
 public:
  void StartElement(std::string_view q, std::string_view base, int depth) override {
    out += "<" + std::string(q) + "|" + std::string(base) + " " + std::to_string(depth) + ">";
  }
  void EndElement(std::string_view q, int) override { out += "</" + std::string(q) + ">"; }
  void Text(std::string_view text, bool cdata, int) override {
    if (cdata) out += "[C]";
    out += text;
  }
  std::string out;
};

// The transcript of `text` pushed `step` bytes at a time, or "error: ..." at the fault.
std::string Read(std::string_view text, std::size_t step, bool fragment = false) {
  Transcript t;
  XmlPushReader reader(t, fragment);
  try {
    for (std::size_t at = 0; at < text.size(); at += step) reader.Push(text.substr(at, step));
    reader.Finish();
  } catch (const XmlPushError& e) {
    return "error: " + std::string(e.what());
  }
  return t.out;
}

TEST(XmlPushReaderTest, PiecesGiveTheSameEventsWhereverTheyBreak) {
  const struct {
    const char* doc;
    const char* events;
  } cases[] = {
      {"<?xml version=\"1.0\"?><s:E xmlns:s=\"u\"><s:B a='x>y'><R>1 &lt;2&gt; &amp;&#65;&#x42;"
       "</R></s:B></s:E>",
       "<s:E|E 1><s:B|B 2><R|R 3>1 <2> &AB</R></s:B></s:E>"},
      {"<a><![CDATA[x]]y]]]></a>", "<a|a 1>[C]x]]y]</a>"},
      {"<a><!-- c --><b/> t <?pi x?></a>\n", "<a|a 1><b|b 2></b> t </a>"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {1, 2, 3, 5, 1000}) {
      SCOPED_TRACE(std::string(c.doc) + " in pieces of " + std::to_string(step));
      std::string got = Read(c.doc, step);
      // CDATA pieces depend on the breaks; their joined text does not.
      if (std::string(c.events).find("[C]") != std::string::npos) {
        std::string joined;
        for (std::size_t p = 0; p < got.size();) {
          if (got.compare(p, 3, "[C]") == 0) {
            p += 3;
          } else {
            joined += got[p++];
          }
        }
        std::string want;
        for (const char* e = c.events; *e != '\0';) {
          if (std::string_view(e).starts_with("[C]")) {
            e += 3;
          } else {
            want += *e++;
          }
        }
        EXPECT_EQ(joined, want);
      } else {
        EXPECT_EQ(got, c.events);
      }
    }
  }
}

TEST(XmlPushReaderTest, RefusesWhatTheWholeReaderRefuses) {
  class Ignore final : public XmlVisitor {
    void StartElement(std::string_view, std::string_view, int) override {}
    void EndElement(int) override {}
    void Text(std::string_view, bool, int) override {}
  } ignore;
  const char* bad[] = {
      "<a><b></a></b>",           "<a>",  "<a></a><b></b>", "text<a/>",
      "<a>&unknown;</a>",         "<a>&#0;</a>",            "<!DOCTYPE a [<!ENTITY x \"y\">]><a/>",
      "<a><!-- x -- y --></a>",   "<a b=\"<\"></a>",        "",
      "<a/><?xml version=\"1.0\"?>",
  };
  for (const char* doc : bad) {
    SCOPED_TRACE(doc);
    for (std::size_t step : {1, 1000}) {
      const std::string got = Read(doc, step);
      EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
    }
    EXPECT_FALSE(ScanXml(doc, ignore)) << "the whole reader takes it";
  }
}

TEST(XmlPushReaderTest, MarkupAndDepthAreBounded) {
  const std::string long_tag = "<a " + std::string(XmlPushReader::kMaxMarkupBytes, 'x') + "/>";
  EXPECT_EQ(Read(long_tag, 4096).rfind("error: a tag, comment or instruction longer", 0), 0u);
  std::string deep;
  for (std::size_t i = 0; i <= XmlPushReader::kMaxDepth; ++i) deep += "<d>";
  EXPECT_EQ(Read(deep, 64).rfind("error: elements nested deeper", 0), 0u);
  // Text is handed out as it comes, in runs of a few kilobytes: a long one is never held whole.
  Transcript t;
  XmlPushReader reader(t);
  reader.Push("<a>");
  for (int i = 0; i < 1000; ++i) reader.Push(std::string(4096, 't'));
  reader.Push("</a>");
  reader.Finish();
  EXPECT_LT(reader.peak_held(), 64u * 1024);  // four million bytes of text went through
}

}  // namespace
}  // namespace platform::net
