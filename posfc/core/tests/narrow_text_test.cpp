// Narrow text at the C++ face is the system code page (Windows-1252): the values' setters and
// getters, the envelopes' texts, the reply's document and the session manager's calls take and
// give it, while the tree, the request processor and the automation face keep UTF-8.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/unknown.h"
#include "posfc/core/core_base.h"
#include "posfc/core/msg_set.h"
#include "posfc/core/session_manager.h"
#include "posfc/core/tags.h"
#include "posfc/core/values.h"
#include "family_helpers.h"
#include "test_catalog.h"

namespace posfc::core {
namespace {

using platform::com::S_OK;

constexpr std::string_view kProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n";

std::string Description() { return testing::TakeErrorDescription(); }

using testing::Child;

KJCoreBase* Detail(CMsgSetRequest& set, std::int32_t index) {
  CRequest* rq = nullptr;
  EXPECT_EQ(set.RequestList().GetAt(index, rq), S_OK);
  return rq != nullptr ? dynamic_cast<KJCoreBase*>(rq->Detail()) : nullptr;
}

// Code-page bytes, the references the request document carries for them, and their UTF-8.
struct CodePageText {
  const char* narrow;
  const char* escaped;
  const char* utf8;
};
constexpr CodePageText kTexts[] = {
    {"caf\xE9", "caf&#233;", "caf\xC3\xA9"},
    {"\x80 5", "&#8364; 5", "\xE2\x82\xAC 5"},
    {"\xFF", "&#255;", "\xC3\xBF"},
    {"\x80\x9F\xA0", "&#8364;&#376;&#160;", "\xE2\x82\xAC\xC5\xB8\xC2\xA0"},
};

// Set through each narrow setter, a code-page text is written as the references of its
// characters, read back through the narrow getters as the same bytes, and so again from the
// document parsed back.
TEST(NarrowText, CodePageTextIsWrittenAsItsCharactersAndReadBackAsItsBytes) {
  for (const CodePageText& t : kTexts) {
    SCOPED_TRACE(t.escaped);
    CMsgSetRequest set({2, 0}, testing::TestCatalog());
    KJCoreBase* add = testing::Append(set, tag::CustomerAddRq);
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(Child<CKJStringType>(*add, tag::FirstName)->SetValue(t.narrow), S_OK)
        << Description();
    ASSERT_EQ(Child<CKJStringType>(*add, tag::defMacro)->SetValue(t.narrow), S_OK);
    ASSERT_EQ(Child<CBSTRList>(*add, tag::IncludeRetElement)->Add(t.narrow), S_OK);
    auto* items = Child<AggregateList>(*add, tag::SalesReceiptItemAdd);
    KJCoreBase* by_id = nullptr;
    KJCoreBase* by_macro = nullptr;
    ASSERT_EQ(items->Append(by_id), S_OK);
    ASSERT_EQ(items->Append(by_macro), S_OK);
    ASSERT_EQ(Child<CKJIDType>(*by_id, tag::ListID)->SetValue(t.narrow), S_OK);
    ASSERT_EQ(Child<CKJIDType>(*by_macro, tag::ListID)->SetValueUseMacro(t.narrow), S_OK);

    const std::string xml = testing::Xml(set);
    const std::string e = t.escaped;
    for (const std::string& written :
         {"<FirstName>" + e + "</FirstName>", "defMacro = \"" + e + "\"",
          "<IncludeRetElement>" + e + "</IncludeRetElement>", "<ListID>" + e + "</ListID>",
          "<ListID useMacro = \"" + e + "\"/>"}) {
      EXPECT_NE(xml.find(written), std::string::npos) << written << "\n" << xml;
    }

    // Read back from the objects set, and from the document parsed again.
    std::unique_ptr<CMsgSetRequest> parsed;
    ASSERT_EQ(ParseRequestText(xml, {2, 0}, parsed, testing::TestCatalog()), S_OK)
        << Description();
    for (KJCoreBase* detail : {add, Detail(*parsed, 0)}) {
      ASSERT_NE(detail, nullptr);
      std::string out;
      ASSERT_EQ(Child<CKJStringType>(*detail, tag::FirstName)->GetValue(out), S_OK);
      EXPECT_EQ(out, t.narrow);
      ASSERT_EQ(Child<CKJStringType>(*detail, tag::FirstName)->GetValue(out, NarrowText::kUtf8),
                S_OK);
      EXPECT_EQ(out, t.utf8);
      ASSERT_EQ(Child<CKJStringType>(*detail, tag::defMacro)->GetValue(out), S_OK);
      EXPECT_EQ(out, t.narrow);
      ASSERT_EQ(Child<CBSTRList>(*detail, tag::IncludeRetElement)->GetAt(0, out), S_OK);
      EXPECT_EQ(out, t.narrow);
      auto* list = Child<AggregateList>(*detail, tag::SalesReceiptItemAdd);
      ASSERT_EQ(list->Count(), 2);
      KJCoreBase* item = nullptr;
      ASSERT_EQ(list->GetAt(0, item), S_OK);
      ASSERT_EQ(Child<CKJIDType>(*item, tag::ListID)->GetValue(out), S_OK);
      EXPECT_EQ(out, t.narrow);
    }
    // (A parsed document does not keep a macro reference: useMacro reaches the item.)
    std::string macro;
    ASSERT_EQ(Child<CKJIDType>(*by_macro, tag::ListID)->GetValueUseMacro(macro), S_OK);
    EXPECT_EQ(macro, t.narrow);
  }
}

// A character the code page lacks (set through the UTF-8 form, or read from a reply) is given
// to the narrow getters as '?', one for each character, as Windows writes its default
// character; the UTF-8 form gives it unchanged.
TEST(NarrowText, ACharacterTheCodePageLacksReadsAsTheDefaultCharacter) {
  struct Case {
    const char* utf8;
    const char* narrow;
  } cases[] = {
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "?\xF3" "d?"},  // Polish: only o-acute is there
      {"\xF0\x9F\x98\x80 \xE2\x82\xAC", "? \x80"},                // beyond the basic plane: one '?'
      {"\xCE\xA3\xE6\x9D\xB1", "??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    CKJStringType s(std::nullopt);
    ASSERT_EQ(s.SetValue(c.utf8, NarrowText::kUtf8), S_OK);
    std::string out;
    ASSERT_EQ(s.GetValue(out), S_OK);
    EXPECT_EQ(out, c.narrow);
    ASSERT_EQ(s.GetValue(out, NarrowText::kUtf8), S_OK);
    EXPECT_EQ(out, c.utf8);
    CBSTRList list(std::nullopt);
    ASSERT_EQ(list.Add(c.utf8, NarrowText::kUtf8), S_OK);
    ASSERT_EQ(list.GetAt(0, out), S_OK);
    EXPECT_EQ(out, c.narrow);
    CKJUUIDType uuid;
    uuid.SetFromString(c.utf8);  // as a reply gives it
    ASSERT_EQ(uuid.GetValue(out), S_OK);
    EXPECT_EQ(out, c.narrow);
  }
  // A control character stays refused whatever form brings it.
  CKJStringType s(std::nullopt);
  EXPECT_EQ(s.SetValue("a\x01"), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(Description(), "Value: the text holds U+0001 at character 2, which XML cannot carry.");
}

// A processor that records what it is given and answers with UTF-8 texts.
class RecordingProcessor : public IKJPOSXMLRequestProcessor {
 public:
  void* FindInterface(const platform::com::Guid& iid) {
    if (iid == platform::com::IID_IUnknown || iid == IKJPOSXMLRequestProcessor::kIid) {
      return static_cast<IKJPOSXMLRequestProcessor*>(this);
    }
    return nullptr;
  }
  HRESULT ProcessRequest(const std::string&, const std::string& request,
                         std::string* response) override {
    given.push_back(request);
    *response = reply;
    return S_OK;
  }
  HRESULT OpenConnection(const std::string& id, const std::string& name) override {
    given.push_back(id);
    given.push_back(name);
    return S_OK;
  }
  HRESULT CloseConnection() override { return S_OK; }
  HRESULT BeginSession(const std::string& file, std::string* ticket) override {
    given.push_back(file);
    *ticket = "ticket";
    return S_OK;
  }
  HRESULT EndSession(const std::string&) override { return S_OK; }
  HRESULT GetCurrentCompanyFileName(const std::string&, std::string* file) override {
    *file = company_file;
    return S_OK;
  }
  HRESULT GetKJPOSXMLVersionsForSession(const std::string&,
                                        std::vector<std::string>* versions) override {
    *versions = {"1.0", "2.0"};
    return S_OK;
  }
  HRESULT GetPOSVersions(const std::string& server, const std::string& company, bool,
                         std::vector<std::string>* versions) override {
    given.push_back(server);
    given.push_back(company);
    *versions = {"8.0 \xE2\x82\xAC", "9.0 \xC5\x81"};
    return S_OK;
  }
  HRESULT GetPOSServers(bool, std::string* servers_xml) override {
    *servers_xml = "<Server>caf\xC3\xA9</Server>";
    return S_OK;
  }

  std::vector<std::string> given;
  std::string reply;
  std::string company_file;

 protected:
  ~RecordingProcessor() = default;
};

std::string Reply(std::string_view last_name) {
  return std::string(kProlog) +
         "<KJPOSXML>\r\n<KJPOSXMLMsgsRs>\r\n<CustomerAddRs requestID=\"0\"><CustomerRet>"
         "<LastName>" + std::string(last_name) +
         "</LastName></CustomerRet></CustomerAddRs>\r\n</KJPOSXMLMsgsRs>\r\n</KJPOSXML>\r\n";
}

std::string LastNameOf(CMsgSetResponse& set, NarrowText form) {
  if (set.ResponseList() == nullptr) return "<no list>";
  CResponse* r = nullptr;
  if (set.ResponseList()->GetAt(0, r) != S_OK || r == nullptr) return "<no response>";
  auto* record = dynamic_cast<KJCoreBase*>(r->Detail());
  CKJStringType* value = nullptr;
  if (record == nullptr || record->GetAs(tag::LastName, value) != S_OK || value == nullptr) {
    return "<absent>";
  }
  std::string out;
  if (value->GetValue(out, form) != S_OK) return "<unreadable>";
  return out;
}

// The session manager's narrow calls take code-page text and hand the processor UTF-8, and
// give the processor's UTF-8 back in the code page; made for the automation face (UTF-8), it
// passes text through unchanged.
TEST(NarrowText, TheSessionManagersCallsSpeakTheCodePage) {
  for (NarrowText form : {NarrowText::kCodePage, NarrowText::kUtf8}) {
    const bool cp = form == NarrowText::kCodePage;
    SCOPED_TRACE(cp ? "code page" : "UTF-8");
    // What the client writes, in its form.
    auto client = [cp](const CodePageText& t) { return std::string(cp ? t.narrow : t.utf8); };
    auto processor = platform::com::ComObject<RecordingProcessor>::Create();
    RecordingProcessor& p = *processor.get();
    CKJPOSSessionManager sm(
        [&](platform::com::ComPtr<IKJPOSXMLRequestProcessor>& out) {
          out = platform::com::ComPtr<IKJPOSXMLRequestProcessor>(processor.get());
          return S_OK;
        },
        testing::TestCatalog(), form);

    ASSERT_EQ(sm.OpenConnection(client(kTexts[0]), client(kTexts[1])), S_OK);
    ASSERT_EQ(sm.BeginSession(client(kTexts[2]) + ".kjp"), S_OK);
    EXPECT_EQ(p.given, (std::vector<std::string>{kTexts[0].utf8, kTexts[1].utf8,
                                                 std::string(kTexts[2].utf8) + ".kjp"}));

    std::string file;
    p.company_file = std::string(kTexts[3].utf8) + " \xC5\x81";
    ASSERT_EQ(sm.GetCurrentCompanyFileName(&file), S_OK);
    EXPECT_EQ(file, cp ? std::string(kTexts[3].narrow) + " ?" : p.company_file);

    // A request document the client wrote, and the processor's reply.
    p.given.clear();
    p.reply = Reply(kTexts[0].utf8);
    const std::string request =
        std::string(kProlog) +
        "<KJPOSXML><KJPOSXMLMsgsRq onError=\"stopOnError\"><CustomerAddRq requestID=\"0\">"
        "<CustomerAdd><FirstName>" + client(kTexts[1]) +
        "</FirstName></CustomerAdd></CustomerAddRq></KJPOSXMLMsgsRq></KJPOSXML>";
    std::unique_ptr<CMsgSetResponse> response;
    ASSERT_EQ(sm.DoRequestsFromXMLString(request, &response), S_OK) << Description();
    ASSERT_EQ(p.given.size(), 1u);
    EXPECT_NE(p.given[0].find(std::string("<FirstName>") + kTexts[1].utf8 + "</FirstName>"),
              std::string::npos)
        << p.given[0];
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(LastNameOf(*response, form), client(kTexts[0]));

    // A reply and a request the client hands over as text.
    for (const CodePageText& t : kTexts) {
      SCOPED_TRACE(t.escaped);
      std::unique_ptr<CMsgSetResponse> from_text;
      ASSERT_EQ(sm.ToMsgSetResponse(Reply(client(t)), 2, 0, &from_text), S_OK) << Description();
      EXPECT_EQ(LastNameOf(*from_text, NarrowText::kUtf8), t.utf8);
      std::unique_ptr<CMsgSetResponse> from_view;
      ASSERT_EQ(sm.ToMsgSetResponse(std::string_view(Reply(client(t))), 2, 0, &from_view), S_OK)
          << Description();
      EXPECT_EQ(LastNameOf(*from_view, form), client(t));

      std::unique_ptr<CMsgSetRequest> rq;
      const std::string text = std::string(kProlog) +
                               "<KJPOSXML><KJPOSXMLMsgsRq><CustomerAddRq requestID=\"0\">"
                               "<CustomerAdd><FirstName>" + client(t) +
                               "</FirstName></CustomerAdd></CustomerAddRq></KJPOSXMLMsgsRq>"
                               "</KJPOSXML>";
      ASSERT_EQ(sm.ToMsgSetRequest(text, &rq), S_OK) << Description();
      std::string first;
      ASSERT_EQ(Child<CKJStringType>(*Detail(*rq, 0), tag::FirstName)->GetValue(first, form), S_OK);
      EXPECT_EQ(first, client(t));
    }

    p.given.clear();
    std::vector<std::string> versions;
    ASSERT_EQ(sm.POSVersions(client(kTexts[2]), client(kTexts[3]), false, &versions), S_OK);
    EXPECT_EQ(p.given, (std::vector<std::string>{kTexts[2].utf8, kTexts[3].utf8}));
    const std::vector<std::string> expected =
        cp ? std::vector<std::string>{"8.0 \x80", "9.0 ?"}
           : std::vector<std::string>{"8.0 \xE2\x82\xAC", "9.0 \xC5\x81"};
    EXPECT_EQ(versions, expected);
    std::string servers;
    ASSERT_EQ(sm.POSServers(false, &servers), S_OK);
    EXPECT_EQ(servers, cp ? "<Server>caf\xE9</Server>" : "<Server>caf\xC3\xA9</Server>");
  }
}

// xmllint's canonical form of a document (UTF-8, references resolved, declaration dropped),
// read by the encoding the document declares.
std::string Canonical(const std::string& document) {
  static int n = 0;
  const auto path = std::filesystem::temp_directory_path() /
                    ("posfc_narrow_" + std::to_string(::getpid()) + "_" + std::to_string(n++) +
                     ".xml");
  {
    std::ofstream out(path, std::ios::binary);
    out << document;
  }
  const std::string cmd = std::string(XMLLINT) + " --c14n " + path.string() + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[256];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
  EXPECT_EQ(p != nullptr ? pclose(p) : -1, 0) << out;
  std::filesystem::remove(path);
  return out;
}

// The envelopes' texts and the reply's document come in the code page; the UTF-8 form gives
// them as received. The narrow document keeps every character: xmllint, reading it by its
// declaration, finds the same document as in the reply.
TEST(NarrowText, TheRepliesTextsAndDocumentComeInTheCodePage) {
  struct Case {
    const char* utf8;
    const char* narrow;      // the getters' text
    const char* in_document; // the text in the narrow document
  } cases[] = {
      {"caf\xC3\xA9", "caf\xE9", "caf\xE9"},
      {"\xE2\x82\xAC 5", "\x80 5", "\x80 5"},
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "?\xF3" "d?", "&#321;\xF3" "d&#378;"},
  };
  auto reply = [](std::string_view declaration, std::string_view text) {
    const std::string t(text);
    return std::string(declaration) +
           "<?kjposxml version=\"2.0\"?>\r\n<KJPOSXML>\r\n<KJPOSXMLMsgsRs>\r\n"
           "<CustomerQueryRs requestID=\"0\" statusCode=\"1\" statusSeverity=\"" + t +
           "\" statusMessage=\"" + t + "\" iteratorID=\"" + t + "\">"
           "<CustomerRet><LastName>" + t + "</LastName></CustomerRet></CustomerQueryRs>\r\n"
           "</KJPOSXMLMsgsRs>\r\n</KJPOSXML>\r\n";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    const std::string received =
        reply("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", c.utf8);
    std::unique_ptr<CMsgSetResponse> set;
    ASSERT_EQ(ParseResponseText(received, {2, 0}, set, testing::TestCatalog()), S_OK)
        << Description();
    CResponse* r = nullptr;
    ASSERT_EQ(set->ResponseList()->GetAt(0, r), S_OK);
    ASSERT_NE(r, nullptr);
    using Getter = HRESULT (CResponse::*)(std::string&, NarrowText) const;
    for (Getter get : {&CResponse::StatusMessage, &CResponse::StatusSeverity,
                       &CResponse::IteratorID}) {
      std::string text;
      ASSERT_EQ((r->*get)(text, NarrowText::kCodePage), S_OK);
      EXPECT_EQ(text, c.narrow);
      ASSERT_EQ((r->*get)(text, NarrowText::kUtf8), S_OK);
      EXPECT_EQ(text, c.utf8);
    }
    std::string xml;
    set->ToXMLString(xml);
    EXPECT_EQ(xml,
              reply("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n", c.in_document));
    EXPECT_EQ(Canonical(xml), Canonical(received));
    set->ToXMLString(xml, NarrowText::kUtf8);
    EXPECT_EQ(xml, received);
  }
}

// Where a character the code page lacks stands decides what is written for it: a reference
// where XML reads one, a CDATA section closed around it, a name character where no reference
// can stand. The declaration names the code page only when a byte beyond ASCII is written.
TEST(NarrowText, ADocumentsCharactersTheCodePageLacksKeepTheMarkupWellFormed) {
  struct Case {
    const char* utf8;
    const char* narrow;
    bool same_document;  // xmllint reads both as one document
  } cases[] = {
      {"<a>caf\xC3\xA9</a>", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<a>caf\xE9</a>",
       true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a b='\xC3\xA9'/>",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a b='\xE9'/>", true},
      {"<?xml version='1.0' encoding='utf-8' standalone='yes'?><a>\xC2\xA0</a>",
       "<?xml version='1.0' encoding='windows-1252' standalone='yes'?><a>\xA0</a>", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><![CDATA[\xC5\x81<]]></a>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><![CDATA[]]>&#321;<![CDATA[<]]></a>", true},
      {"<a b=\"&quot;\xF0\x9F\x98\x80\">\xCE\xA3</a>", "<a b=\"&quot;&#128512;\">&#931;</a>", true},
      {"<!--\xC5\x81\xC3\xA9--><\xC5\x81x>\xC3\xA9</\xC5\x81x><?p \xC5\x81?>",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<!--_\xE9--><_x>\xE9</_x><?p _?>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    std::string out;
    AssignNarrowXml(c.utf8, NarrowText::kCodePage, out);
    EXPECT_EQ(out, c.narrow);
    if (c.same_document) {
      EXPECT_EQ(Canonical(out), Canonical(c.utf8));
    } else {
      Canonical(out);  // well-formed still
    }
    AssignNarrowXml(c.utf8, NarrowText::kUtf8, out);
    EXPECT_EQ(out, c.utf8);
  }
}

}  // namespace
}  // namespace posfc::core
