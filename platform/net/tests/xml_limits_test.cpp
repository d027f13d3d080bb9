// Hostile shapes of a gateway reply: the memory and time a document may cost are bounded before
// it is built. This program counts what it holds through operator new (its own executable, so
// the count touches no other test), and each hostile parse runs in a child process that must
// finish in a bounded time and below a memory ceiling.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "platform/net/xml_dom.h"
#include "platform/win/testing/wait_for.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
// Beyond this the allocation fails: an unbounded document ends in bad_alloc, not in swapping.
constexpr std::size_t kCeiling = std::size_t{768} << 20;

void* Counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = g_live += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  if (now > kCeiling) {
    g_live -= malloc_usable_size(p);
    std::free(p);
    throw std::bad_alloc();
  }
  return p;
}

void Uncounted(void* p) {
  if (p == nullptr) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Counted(size); }
void* operator new[](std::size_t size) { return Counted(size); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }

namespace platform::net {
namespace {

const char kHead[] =
    R"(<?xml version="1.0" encoding="utf-8"?>)"
    R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">)"
    R"(<soap:Body><ProcessTransactionResponse xmlns="https://gw.example/kelapi/">)"
    R"(<ProcessTransactionResult><TRANS_ID>4000000123</TRANS_ID><STATUS_CODE>1</STATUS_CODE>)";
const char kTail[] =
    R"(<STATUS_MSG>APPROVED</STATUS_MSG><AUTH_CODE>A1B2C3</AUTH_CODE>)"
    R"(</ProcessTransactionResult></ProcessTransactionResponse></soap:Body></soap:Envelope>)";

struct Outcome {
  bool loaded = true;
  std::string reason;
  std::size_t extra_bytes = 0;  // the most the parse held beyond what was held before it
};

// Parses `text` in a child process; the child reports through its exit status whether the
// document was refused for `reason` while holding at most `budget` bytes more than before.
// A child that has not finished by the hang guard is killed and fails the check.
::testing::AssertionResult RefusedInChild(const std::string& text, const std::string& reason,
                                          std::size_t budget) {
  const pid_t child = ::fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    int status = 0;
    try {
      g_peak = g_live.load();
      const std::size_t before = g_live.load();
      XmlDocument doc;
      const bool loaded = doc.LoadXml(text);
      const std::size_t extra = g_peak.load() - before;
      if (loaded) status = 2;
      else if (doc.ParseError().reason != reason) status = 3;
      else if (extra > budget) status = 4;
    } catch (const std::bad_alloc&) {
      status = 5;
    } catch (...) {
      status = 6;
    }
    std::_Exit(status);
  }
  int status = 0;
  if (!platform::win::testing::WaitFor([&] { return ::waitpid(child, &status, WNOHANG) != 0; })) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return ::testing::AssertionFailure() << "the parse never ended";
  }
  if (!WIFEXITED(status)) return ::testing::AssertionFailure() << "the child was killed";
  switch (WEXITSTATUS(status)) {
    case 0: return ::testing::AssertionSuccess();
    case 2: return ::testing::AssertionFailure() << "the document was loaded";
    case 3: return ::testing::AssertionFailure() << "refused for another reason";
    case 4: return ::testing::AssertionFailure() << "it held more than " << budget << " bytes";
    case 5: return ::testing::AssertionFailure() << "it ran out of memory";
    default: return ::testing::AssertionFailure() << "it raised";
  }
}

// An approval of 30 MB, padded with 7.5 million empty elements, is refused without building
// them: the parse holds less memory than the reply's own text.
TEST(XmlLimitsTest, ApprovalPaddedWithMillionsOfEmptyElementsIsRefusedCheaply) {
  std::string text = kHead;
  const std::size_t padding = 30u << 20;
  text.reserve(padding + 1024);
  while (text.size() < padding) text += "<p/>";
  text += kTail;
  EXPECT_TRUE(RefusedInChild(text, "the document has too many nodes", 4u << 20));
}

// One element with 200,000 attributes (2.3 MB) is refused in one pass over the text.
TEST(XmlLimitsTest, ElementWithTwoHundredThousandAttributesIsRefusedCheaply) {
  std::string text = kHead;
  text += "<AUTH_CODE";
  for (int i = 0; i < 200'000; ++i) text += " a" + std::to_string(i) + "=\"\"";
  text += ">A1B2C3</AUTH_CODE>";
  text += kTail;
  EXPECT_TRUE(RefusedInChild(text, "an element has too many attributes", 4u << 20));
}

// What counts: elements, attributes (namespace declarations too), runs of text, comments,
// CDATA sections and processing instructions; markup inside a quoted value, a comment or a
// CDATA section is not markup.
TEST(XmlLimitsTest, NodesAndAttributesAreCountedAsTheParserBuildsThem) {
  // 1 declaration + 1 element + 3 attributes + 1 text + 1 comment + 1 CDATA + 1 element = 9.
  const std::string text =
      R"(<?xml version="1.0"?><a xmlns="urn:x" y="=>" z='"= b'>t<!-- <b c="1"/> -->)"
      R"(<![CDATA[<d e="f">]]><e/></a>)";
  struct Case {
    XmlLimits limits;
    bool loads;
    const char* reason;
  };
  const Case cases[] = {
      {{9, 3}, true, ""},
      {{8, 3}, false, "the document has too many nodes"},
      {{9, 2}, false, "an element has too many attributes"},
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    EXPECT_EQ(doc.LoadXml(text, c.limits), c.loads)
        << c.limits.max_nodes << "/" << c.limits.max_attributes;
    EXPECT_EQ(doc.ParseError().reason, c.reason);
  }
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml(text, {9, 3}));
  EXPECT_EQ(doc.DocumentElement().Attribute("y"), "=>");
  EXPECT_EQ(doc.DocumentElement().ChildCount(), 4u);
}

// The default limits leave room for any real reply: an element with 256 attributes and a
// document of 100,000 nodes load; one more is refused.
TEST(XmlLimitsTest, DefaultLimitsAdmitTheirOwnBounds) {
  std::string wide = "<r";
  for (int i = 0; i < 256; ++i) wide += " a" + std::to_string(i) + "=\"v\"";
  wide += "/>";
  XmlDocument doc;
  EXPECT_TRUE(doc.LoadXml(wide)) << doc.ParseError().reason;
  EXPECT_FALSE(doc.LoadXml(wide.substr(0, wide.size() - 2) + " b=\"\"/>"));
  EXPECT_EQ(doc.ParseError().reason, "an element has too many attributes");

  std::string many = "<r>x";
  for (int i = 0; i < 49'999; ++i) many += "<e>1</e>";  // 2 + 49,999 * 2 nodes
  many += "</r>";
  EXPECT_TRUE(doc.LoadXml(many)) << doc.ParseError().reason;
  EXPECT_EQ(doc.DocumentElement().ChildCount(), 50'000u);
  EXPECT_FALSE(doc.LoadXml("<r><e>1</e>" + many.substr(3)));
  EXPECT_EQ(doc.ParseError().reason, "the document has too many nodes");
}

}  // namespace
}  // namespace platform::net
