// The session manager against the simulated request processor: whole sessions in each kjposXML
// version, and every error path with its code and text.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/error_info.h"
#include "posfc/core/core_base.h"
#include "posfc/core/msg_set.h"
#include "posfc/core/session_manager.h"
#include "posfc/core/tags.h"
#include "posfc/core/values.h"
#include "sim/pos/pos_processor.h"
#include "test_catalog.h"

namespace sim::pos {
namespace {

using namespace posfc::core;
using platform::com::S_OK;

// Error source and description of a failed call as UTF-8. Both strings stay empty when no error
// object is set, so a comparison with an expected text then fails instead of reading through null.
struct Error {
  std::string source, description;
};

// Both getters write into the same Bstr, so the description has to be converted before the source
// overwrites it. Tests that check both strings keep the returned Error instead of calling twice.
Error TakeError() {
  Error e;
  auto info = platform::com::GetErrorInfo();
  if (!info) return e;
  platform::com::Bstr text;
  info->GetDescription(&text);
  e.description = text.ToUtf8();
  info->GetSource(&text);
  e.source = text.ToUtf8();
  return e;
}

// Uses EXPECT because gtest's ASSERT macros can only return from a void function. After a failed
// lookup the tag is reported and the test carries on with whatever GetAs left in out, which starts
// as null.
template <typename T>
T* Child(KJCoreBase& parent, std::int32_t tag) {
  T* out = nullptr;
  EXPECT_EQ(parent.GetAs(tag, out), S_OK) << tag;
  return out;
}

// Reads a member as text. A missing member gives the marker "<absent>", so the comparison fails
// with a readable message. The tag must name a simple value: the static_cast is unchecked and
// would be undefined for an aggregate or a list.
std::string ValueOf(KJCoreBase& object, std::int32_t tag) {
  Member* m = nullptr;
  if (object.Get(tag, m) != S_OK || m == nullptr) return "<absent>";
  std::string text;
  static_cast<BasicPropertyType*>(m)->GetAsString(text);
  return text;
}

// gtest builds a new fixture for each TEST_F, so every test starts with a freshly seeded store.
// Within one test all managers share state_, and records, faults and received texts carry over
// from one manager to the next.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    SeedDemoStore(state_->store);
  }

  std::unique_ptr<CKJPOSSessionManager> Manager() {
    return std::make_unique<CKJPOSSessionManager>(PosProcessorFactory(state_),
                                                  posfc::core::testing::TestCatalog());
  }

  // The connection has to come before the session. A failed ASSERT here leaves only this helper,
  // not the calling test. The text after << is evaluated only on failure, so TakeError does not
  // run when the call succeeds.
  void Open(CKJPOSSessionManager& sm) {
    ASSERT_EQ(sm.OpenConnection("kj-test", "KJ tests"), S_OK) << TakeError().description;
    ASSERT_EQ(sm.BeginSession(""), S_OK) << TakeError().description;
  }

  // Shared between the fixture and the processors made from it, which lets a test set faults while
  // a manager is running and read the counters after that manager is gone.
  std::shared_ptr<PosState> state_ = std::make_shared<PosState>();
};

// A client opens a connection and a session, adds a customer and queries customers in one set
// of each version, reads the answers, and closes; the processor saw each version's document.
TEST_F(SessionTest, ExchangesASetOfEachVersion) {
  // Each pass makes a new manager over the same store, so the customer added under 1.0 is still
  // there under 1.1 and 2.0. Putting the version in the last name, as in "Lovelace 1.1", tells
  // them apart.
  for (Version v : {Version{1, 0}, Version{1, 1}, Version{2, 0}}) {
    const std::string version = std::to_string(v.major) + "." + std::to_string(v.minor);
    SCOPED_TRACE(version);
    auto sm = Manager();
    Open(*sm);
    std::string file;
    // Open passed an empty company name, so this shows which company the processor chose for it.
    ASSERT_EQ(sm->GetCurrentCompanyFileName(&file), S_OK);
    EXPECT_EQ(file, "Demo Store");

    std::unique_ptr<CMsgSetRequest> rq;
    ASSERT_EQ(sm->CreateMsgSetRequest(v.major, v.minor, &rq), S_OK);
    // Chosen to differ from stopOnError, which a set writes when this attribute is left alone, as
    // the balance query test shows.
    ASSERT_EQ(rq->Attributes().PutOnError(roeContinue), S_OK);
    ChildNode* detail = nullptr;
    ASSERT_EQ(rq->Append(tag::CustomerAddRq, detail), S_OK);
    // Append returns the new request through the general node type, and the cast gives access to
    // its members. The next Append reuses detail, so the customer's members are filled in first.
    auto* add = dynamic_cast<KJCoreBase*>(detail);
    const std::string last = "Lovelace " + version;
    ASSERT_EQ(Child<CKJStringType>(*add, tag::FirstName)->SetValue("Ada"), S_OK);
    ASSERT_EQ(Child<CKJStringType>(*add, tag::LastName)->SetValue(last), S_OK);
    ASSERT_EQ(Child<CKJAmountType>(*add, tag::AccountLimit)->SetValue(750.5), S_OK);
    ASSERT_EQ(rq->Append(tag::CustomerQueryRq, detail), S_OK);
    auto* query = dynamic_cast<KJCoreBase*>(detail);
    auto* filter = Child<KJCoreBase>(*Child<KJCoreBase>(*query, tag::ORFirstNameFilters),
                                     tag::FirstNameFilter);
    // An enum can be set by its XML name, as here, or by its constant, as the balance query test
    // does with mncGreaterThan.
    ASSERT_EQ(Child<CKJENType>(*filter, tag::MatchStringCriterion)->SetAsString("Equal"), S_OK);
    ASSERT_EQ(Child<CKJStringType>(*filter, tag::FirstName)->SetValue("Ada"), S_OK);

    std::unique_ptr<CMsgSetResponse> rs;
    ASSERT_EQ(sm->DoRequests(rq.get(), &rs), S_OK) << TakeError().description;
    ASSERT_NE(rs, nullptr);
    // The received texts pile up over the passes, so the last one belongs to this pass. The check
    // is on the raw text that reached the processor, not on the set object.
    EXPECT_NE(state_->received.back().find("<?kjposxml version=\"" + version + "\"?>"),
              std::string::npos);
    ASSERT_EQ(rs->ResponseList()->Count(), 2);

    CResponse* added = nullptr;
    ASSERT_EQ(rs->ResponseList()->GetAt(0, added), S_OK);
    // Starts at -1 so that the expected 0 can only come from the call and not from the initial
    // value.
    std::int32_t code = -1;
    ASSERT_EQ(added->StatusCode(code), S_OK);
    EXPECT_EQ(code, 0);
    auto* ret = dynamic_cast<KJCoreBase*>(added->Detail());
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ValueOf(*ret, tag::LastName), last);
    // The amount was set as 750.5 and reads back with two decimals.
    EXPECT_EQ(ValueOf(*ret, tag::AccountLimit), "750.50");

    CResponse* found = nullptr;
    ASSERT_EQ(rs->ResponseList()->GetAt(1, found), S_OK);
    auto* list = dynamic_cast<AggregateList*>(found->Detail());
    ASSERT_NE(list, nullptr);
    // The seeded Ada and every Ada added so far, this one last.
    ASSERT_GE(list->Count(), 2);
    // GetAt needs a valid index, and the ASSERT on the count above guarantees that Count() - 1 is
    // one.
    KJCoreBase* newest = nullptr;
    ASSERT_EQ(list->GetAt(list->Count() - 1, newest), S_OK);
    EXPECT_EQ(ValueOf(*newest, tag::LastName), last);
    // Equal IDs prove that the query found the very record the add created, not another customer
    // of the same name.
    EXPECT_EQ(ValueOf(*newest, tag::ListID), ValueOf(*ret, tag::ListID));

    ASSERT_EQ(sm->EndSession(), S_OK);
    EXPECT_FALSE(sm->in_session());
    ASSERT_EQ(sm->CloseConnection(), S_OK);
    EXPECT_FALSE(sm->connected());
  }
}

// Raw text through DoRequestsFromXMLString: the version is read from the text.
// A customer query for balances over 100, as the library writes it, to the byte; the simulated
// application finds the one customer whose balance is over 100. Without its criterion the
// filter fails Verify, and DoRequests reports the nested text as its error's description.
TEST_F(SessionTest, ACustomerQueryOverABalanceIsWrittenAndAnswered) {
  // Built directly and not through CreateMsgSetRequest. DoRequests accepts such a set just the
  // same.
  CMsgSetRequest set({2, 0});
  posfc::core::ChildNode* node = nullptr;
  ASSERT_EQ(set.Append(tag::CustomerQueryRq, node), S_OK);
  auto* query = dynamic_cast<KJCoreBase*>(node);
  ASSERT_NE(query, nullptr);
  // The OR group is a level of the object tree only. It appears in the Verify text below, but the
  // written XML has AccountBalanceFilter directly inside CustomerQueryRq.
  auto* filter = Child<KJCoreBase>(*Child<KJCoreBase>(*query, tag::ORAccountBalanceFilters),
                                   tag::AccountBalanceFilter);
  ASSERT_EQ(Child<CKJAmountType>(*filter, tag::AccountBalance)->SetValue(100.0), S_OK);

  auto sm = Manager();
  Open(*sm);
  std::unique_ptr<CMsgSetResponse> response;
  // The filter has a balance but no criterion. The description opens and closes one line per
  // nesting level around the missing field, so the path to it can be read from the outside in.
  EXPECT_EQ(sm->DoRequests(&set, &response), KJPOS_E_VERIFY);
  EXPECT_EQ(TakeError().description,
            "CustomerQuery\r\nORAccountBalanceFilters:\r\nAccountBalanceFilter:\r\n"
            "MatchNumericCriterion: required field is missing\r\nEnd of AccountBalanceFilter\r\n"
            "End of ORAccountBalanceFilters\r\nEnd of CustomerQuery\r\n");
  // Verification comes before sending. Open has already run at this point, so received holds
  // request sets only and not the connection or session calls.
  EXPECT_TRUE(state_->received.empty());

  // The same set is completed and used again; a failed Verify does not spoil it.
  ASSERT_EQ(Child<CKJENType>(*filter, tag::MatchNumericCriterion)->SetValue(mncGreaterThan), S_OK);
  std::string xml;
  ASSERT_EQ(set.ToXMLString(xml), S_OK);
  // The criterion is written before the balance although the balance was set first, so element
  // order does not follow the order of the setters. The first request gets ID 0, and 100.0 is
  // written as 100.00.
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n"
            "<KJPOSXML>\r\n<KJPOSXMLMsgsRq onError = \"stopOnError\">\r\n"
            "<CustomerQueryRq requestID = \"0\">\r\n<AccountBalanceFilter>\r\n"
            "<MatchNumericCriterion>GreaterThan</MatchNumericCriterion>\r\n"
            "<AccountBalance>100.00</AccountBalance>\r\n</AccountBalanceFilter>\r\n"
            "</CustomerQueryRq>\r\n</KJPOSXMLMsgsRq>\r\n</KJPOSXML>\r\n");
  ASSERT_EQ(sm->DoRequests(&set, &response), S_OK) << TakeError().description;
  ASSERT_EQ(state_->received.size(), 1u);
  // DoRequests sends exactly the bytes that ToXMLString returns.
  EXPECT_EQ(state_->received[0], xml);
  CResponse* answer = nullptr;
  ASSERT_EQ(response->ResponseList()->GetAt(0, answer), S_OK);
  std::int32_t code = -1;
  ASSERT_EQ(answer->StatusCode(code), S_OK);
  EXPECT_EQ(code, 0);
  // What the application answered to that text: the one customer over 100.
  std::string reply, error;
  // Runs the same text straight against the store, without the manager, so that the raw reply can
  // be searched. The balance found, 100.01, lies one cent over the limit of 100.00.
  ASSERT_EQ(AnswerRequestSet(state_->store, {"2.0"}, xml, reply, error), S_OK) << error;
  EXPECT_NE(reply.find("<CustomerQueryRs requestID=\"0\" statusCode=\"0\""), std::string::npos) << reply;
  EXPECT_NE(reply.find("retCount=\"1\""), std::string::npos) << reply;
  EXPECT_NE(reply.find("<LastName>Hopper</LastName>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<AccountBalance>100.01</AccountBalance>"), std::string::npos) << reply;
}

// The caller passes no version. The manager takes 1.1 from the kjposxml instruction, and the
// parsed response carries the same version.
TEST_F(SessionTest, RequestTextReadsItsVersion) {
  auto sm = Manager();
  Open(*sm);
  std::unique_ptr<CMsgSetResponse> rs;
  ASSERT_EQ(sm->DoRequestsFromXMLString(
                "<?xml version=\"1.0\"?>\r\n<?kjposxml version=\"1.1\"?>\r\n<KJPOSXML>"
                "<KJPOSXMLMsgsRq onError=\"stopOnError\"><CompanyQueryRq requestID=\"3\"/>"
                "</KJPOSXMLMsgsRq></KJPOSXML>",
                &rs),
            S_OK)
      << TakeError().description;
  EXPECT_EQ(rs->version().major, 1);
  EXPECT_EQ(rs->version().minor, 1);
  CResponse* company = nullptr;
  // Responses are found by request ID and not by position. Index 0 succeeds with a null response
  // although Count is 1, so a loop from 0 to Count fits only sets whose IDs run from 0 without
  // gaps.
  ASSERT_EQ(rs->ResponseList()->GetAt(0, company), S_OK);
  EXPECT_EQ(company, nullptr);  // answered under requestID 3
  ASSERT_EQ(rs->ResponseList()->Count(), 1);
}

TEST_F(SessionTest, VersionsAndServers) {
  // The application offers 3.0 as well, but the manager returns only 1.0, 1.1 and 2.0: the list is
  // cut down to versions the library can handle too.
  state_->faults.versions = {"1.0", "1.1", "2.0", "3.0"};
  auto sm = Manager();
  std::vector<std::string> versions;
  // Asked before Open on purpose, because the version list depends on a session.
  EXPECT_EQ(sm->KJPOSXMLVersionsForSession(&versions), KJPOS_E_NO_SESSION);
  Open(*sm);
  ASSERT_EQ(sm->KJPOSXMLVersionsForSession(&versions), S_OK);
  EXPECT_EQ(versions, (std::vector<std::string>{"1.0", "1.1", "2.0"}));
  ASSERT_EQ(sm->POSVersions("localhost", "", false, &versions), S_OK);
  EXPECT_FALSE(versions.empty());
  std::string servers;
  ASSERT_EQ(sm->POSServers(false, &servers), S_OK);
  EXPECT_NE(servers.find("localhost"), std::string::npos);
  std::int16_t major = 0, minor = 0, release = 0;
  ENReleaseLevel level = rlPreAlpha;
  ASSERT_EQ(sm->GetVersion(&major, &minor, &level, &release), S_OK);
  // The four results are widened to int and compared as one array, in the order major, minor,
  // level, release.
  EXPECT_EQ((std::array<int, 4>{major, minor, level, release}), (std::array<int, 4>{2, 0, 3, 1}));
  EXPECT_EQ(sm->GetVersion(nullptr, &minor, &level, &release), platform::com::E_POINTER);
}

// Wraps request elements in a complete document. Both arguments are inserted without escaping, so
// body must already be well-formed XML; an empty body gives a set with no requests.
std::string Set(std::string_view version, std::string_view body) {
  return "<?xml version=\"1.0\"?>\r\n<?kjposxml version=\"" + std::string(version) +
         "\"?>\r\n<KJPOSXML><KJPOSXMLMsgsRq onError=\"stopOnError\">" + std::string(body) +
         "</KJPOSXMLMsgsRq></KJPOSXML>";
}

// Each failure: its code, its description, and the manager's state afterwards.
TEST_F(SessionTest, ErrorPaths) {
  // The source named when the manager raises the error itself. Errors passed on from the processor
  // carry the processor's own source.
  const std::string kSource = "KJPOSFC2.KJPOSSessionManager";
  // Shared by all the blocks. None of them expects a response, so the null checks are not
  // disturbed by an earlier block.
  std::unique_ptr<CMsgSetResponse> rs;
  {
    SCOPED_TRACE("refused connection");
    // Faults live in the shared state_, so each block that sets one has to put it back before it
    // ends, or the following blocks would fail for the wrong reason.
    state_->faults.refuse_connection = true;
    auto sm = Manager();
    EXPECT_EQ(sm->OpenConnection("kj", "KJ"), kPosConnectionRefused);
    Error e = TakeError();
    EXPECT_EQ(e.description, "The point-of-sale application refused the connection.");
    EXPECT_EQ(e.source, "KJPOSXMLRP");  // the processor's own error object
    EXPECT_FALSE(sm->connected());
    state_->faults.refuse_connection = false;
  }
  {
    SCOPED_TRACE("no processor");
    // The factory fails with a COM code, which the manager replaces with its own code and text.
    // The space at the end of the expected description is part of the text.
    CKJPOSSessionManager sm([](auto&) { return platform::com::REGDB_E_CLASSNOTREG; });
    EXPECT_EQ(sm.OpenConnection("kj", "KJ"), KJPOS_E_NO_PROCESSOR);
    Error e = TakeError();
    EXPECT_EQ(e.description, "Cannot create KJPOSXMLRP COM component. ");
    EXPECT_EQ(e.source, kSource);
  }
  {
    SCOPED_TRACE("no session");
    auto sm = Manager();
    ASSERT_EQ(sm->OpenConnection("kj", "KJ"), S_OK);
    // An open connection alone is not enough for sending; the missing session is reported first.
    EXPECT_EQ(sm->DoRequestsFromXMLString(Set("2.0", ""), &rs), KJPOS_E_NO_SESSION);
    EXPECT_EQ(TakeError().description,
              "BeginSession method has not been called or it did not succeed.");
    std::string file;
    EXPECT_EQ(sm->GetCurrentCompanyFileName(&file), KJPOS_E_NO_SESSION);
    // An ended session leaves no ticket to use.
    ASSERT_EQ(sm->BeginSession(""), S_OK);
    ASSERT_EQ(sm->EndSession(), S_OK);
    EXPECT_EQ(sm->DoRequestsFromXMLString(Set("2.0", ""), &rs), KJPOS_E_NO_SESSION);
    EXPECT_EQ(sm->GetCurrentCompanyFileName(&file), KJPOS_E_NO_SESSION);
  }
  {
    SCOPED_TRACE("version not supported by the application");
    // The library itself handles 2.0, so this refusal comes from the processor, and the manager
    // passes its code and text through.
    state_->faults.versions = {"1.0", "1.1"};
    auto sm = Manager();
    Open(*sm);
    EXPECT_EQ(sm->DoRequestsFromXMLString(Set("2.0", "<CompanyQueryRq requestID=\"0\"/>"), &rs),
              kPosVersionNotSupported);
    EXPECT_EQ(TakeError().description,
              "kjposXML version 2.0 is not supported by this point-of-sale application.");
    EXPECT_EQ(rs, nullptr);
    state_->faults.versions = {"1.0", "1.1", "2.0"};
  }
  // An empty reply counts as a parse failure just like a malformed one, not as a response set
  // without responses. Only the start of the message is compared, not the position it reports.
  for (auto reply : {PosFaults::Reply::kMalformed, PosFaults::Reply::kEmpty}) {
    SCOPED_TRACE("malformed reply");
    state_->faults.reply = reply;
    auto sm = Manager();
    Open(*sm);
    EXPECT_EQ(sm->DoRequestsFromXMLString(Set("2.0", "<CompanyQueryRq requestID=\"0\"/>"), &rs),
              KJPOS_E_PARSE);
    EXPECT_NE(TakeError().description.find("SAXParseException: error at line"), std::string::npos);
    EXPECT_EQ(rs, nullptr);
    state_->faults.reply = PosFaults::Reply::kNormal;
  }
  {
    SCOPED_TRACE("application stops answering");
    auto sm = Manager();
    Open(*sm);
    // Set after Open, because connecting and beginning the session need an application that
    // answers.
    state_->faults.gone = true;
    EXPECT_EQ(sm->DoRequestsFromXMLString(Set("2.0", "<CompanyQueryRq requestID=\"0\"/>"), &rs),
              kPosGone);
    EXPECT_EQ(TakeError().description, "The point-of-sale application is not answering.");
    EXPECT_EQ(sm->EndSession(), kPosGone);
    EXPECT_FALSE(sm->in_session());  // the manager's own state still ends
    state_->faults.gone = false;
  }
  {
    SCOPED_TRACE("refused session");
    state_->faults.refuse_session = true;
    auto sm = Manager();
    ASSERT_EQ(sm->OpenConnection("kj", "KJ"), S_OK);
    EXPECT_EQ(sm->BeginSession(""), kPosNoCompanyFile);
    EXPECT_FALSE(sm->in_session());
    state_->faults.refuse_session = false;
    // The fault is cleared by now, so this refusal is caused by the company name. It gives the
    // same code as the simulated fault.
    EXPECT_EQ(sm->BeginSession("Another Shop"), kPosNoCompanyFile);
  }
  {
    SCOPED_TRACE("verify fails: nothing is sent");
    auto sm = Manager();
    Open(*sm);
    // Earlier blocks have already sent sets, so the test compares with this count instead of
    // expecting an empty list.
    const std::size_t sent = state_->received.size();
    std::unique_ptr<CMsgSetRequest> rq;
    ASSERT_EQ(sm->CreateMsgSetRequest(2, 0, &rq), S_OK);
    ChildNode* detail = nullptr;
    ASSERT_EQ(rq->Append(tag::CustomerAddRq, detail), S_OK);
    EXPECT_EQ(sm->DoRequests(rq.get(), &rs), KJPOS_E_VERIFY);
    // FirstName is required by the test catalog used here. The last test uses the built-in
    // catalog, where an add with only a LastName succeeds.
    EXPECT_EQ(TakeError().description,
              "CustomerAdd\r\nFirstName: required field is missing\r\nEnd of CustomerAdd\r\n");
    EXPECT_EQ(state_->received.size(), sent);
    // A null request is not an error: the call succeeds and gives no response.
    EXPECT_EQ(sm->DoRequests(nullptr, &rs), S_OK);
    EXPECT_EQ(rs, nullptr);
    // This set would fail Verify, yet the result is E_POINTER, so the output pointer is checked
    // before the request is verified.
    EXPECT_EQ(sm->DoRequests(rq.get(), nullptr), platform::com::E_POINTER);
  }
  {
    SCOPED_TRACE("unsupported set versions");
    // No connection is opened, because creating a set and checking a response's version do not
    // need one.
    auto sm = Manager();
    std::unique_ptr<CMsgSetRequest> rq;
    // Versions are matched as whole pairs: 1.2 is refused although 1.0 and 1.1 are known.
    EXPECT_EQ(sm->CreateMsgSetRequest(1, 2, &rq), KJPOS_E_VERSION);
    EXPECT_EQ(TakeError().description, "Unsupported kjposXML version.");
    EXPECT_EQ(rq, nullptr);
    EXPECT_EQ(sm->ToMsgSetResponse("<x/>", 3, 0, &rs), KJPOS_E_VERSION);
  }
}

TEST_F(SessionTest, ToMsgSetRequestReadsTheVersion) {
  auto sm = Manager();
  const std::string body = "<KJPOSXML><KJPOSXMLMsgsRq onError=\"stopOnError\"/></KJPOSXML>";
  // One input text with its expected outcome. The version is compared only in rows that expect
  // S_OK, so failing rows leave it empty.
  struct Case {
    const char* name;
    std::string text;
    HRESULT expected;
    Version version;
  } cases[] = {
      {"processing instruction 1.0", "<?kjposxml version=\"1.0\"?>" + body, S_OK, {1, 0}},
      {"processing instruction 1.1 past 200 characters",
       std::string(250, ' ') + "<?kjposxml version=\"1.1\"?>" + body, S_OK, {1, 1}},
      {"both a processing instruction and a DOCTYPE",
       "<?kjposxml version=\"1.0\"?><!DOCTYPE KJPOSXML PUBLIC \"-//KJ//KJPOSXML KJPOS 1.0//EN\" "
       "\"x.dtd\">" + body,
       KJPOS_E_VERSION, {}},
      {"no version", body, KJPOS_E_VERSION, {}},
      {"version 0.5", "<?kjposxml version=\"0.5\"?>" + body, KJPOS_E_INVALID_VALUE, {}},
      {"version 3.0", "<?kjposxml version=\"3.0\"?>" + body, KJPOS_E_VERSION, {}},
      // The version reads, but the document is refused for its DOCTYPE.
      {"DOCTYPE version",
       "<!DOCTYPE KJPOSXML PUBLIC \"-//KJ//KJPOSXML KJPOS 2.0//EN\" \"x.dtd\">" + body,
       KJPOS_E_PARSE, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each row starts from null, which gives the null check after
    // a failure its meaning.
    std::unique_ptr<CMsgSetRequest> rq;
    EXPECT_EQ(sm->ToMsgSetRequest(c.text, &rq), c.expected);
    Error e = TakeError();
    if (c.expected == S_OK) {
      ASSERT_NE(rq, nullptr);
      EXPECT_EQ(rq->version().major, c.version.major);
      EXPECT_EQ(rq->version().minor, c.version.minor);
    } else {
      EXPECT_EQ(rq, nullptr);
      // Three rows get this far: both markers, no version, and 0.5, which has its own code but the
      // same text. Version 3.0 can be read but is not supported, and the DOCTYPE row fails later
      // in the parser. The name is wrapped in std::string to compare characters and not pointers.
      if (c.expected != KJPOS_E_PARSE && std::string(c.name) != "version 3.0") {
        EXPECT_EQ(e.description, "Invalid Request.  Could not parse for kjposXML version.");
      }
    }
  }
  // Calls the version reader alone, because ToMsgSetRequest refuses a document with a DOCTYPE and
  // so cannot show that its version was read.
  Version v{};
  EXPECT_EQ(CKJPOSSessionBase::GetRequestVersion(
                "<!DOCTYPE KJPOSXML PUBLIC \"-//KJ//KJPOSXML KJPOS 1.1//EN\" \"x.dtd\">", v),
            S_OK);
  EXPECT_EQ(v.minor, 1);
}

// Closing without a connection does nothing and creates no processor; the last reference ends
// an open session and closes the connection.
TEST_F(SessionTest, LifecycleWithoutAndWithAConnection) {
  int created = 0;
  // Counts how often a manager asks for a processor. It captures by reference, so created has to
  // outlive both managers below.
  auto counting = [&](platform::com::ComPtr<IKJPOSXMLRequestProcessor>& out) {
    ++created;
    out = CreatePosProcessor(state_);
    return S_OK;
  };
  {
    CKJPOSSessionManager sm(counting);
    // With nothing open, both calls succeed, and the count shows that the processor is not created
    // until a connection is opened.
    EXPECT_EQ(sm.CloseConnection(), S_OK);
    EXPECT_EQ(sm.EndSession(), S_OK);
    EXPECT_EQ(created, 0);
  }
  {
    // The inner braces matter: the manager is destroyed there with its session and connection
    // still open, and the checks after the block see what its destructor did.
    CKJPOSSessionManager sm(counting, posfc::core::testing::TestCatalog());
    ASSERT_EQ(sm.OpenConnection("kj", "KJ"), S_OK);
    ASSERT_EQ(sm.BeginSession("Demo Store"), S_OK);
    // A second session on the same connection is the processor's to refuse.
    EXPECT_EQ(sm.BeginSession(""), kPosSessionOpen);
    EXPECT_EQ(state_->open_sessions, 1);
    EXPECT_EQ(state_->open_connections, 1);
  }
  // Only the second manager opened a connection, so the factory ran once.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(state_->open_sessions, 0);
  EXPECT_EQ(state_->open_connections, 0);
}

// An add and a query of every request family built into the library (company and customers,
// departments, employees, time entries, inventory items and adjustments, data extensions, taxes,
// list deletion), in one set of the built-in catalog: every response parses into its record or
// record list, with the value the request gave.
TEST_F(SessionTest, AnAddAndAQueryOfEveryFamilyReadAsTheirRecords) {
  CKJPOSSessionManager sm(PosProcessorFactory(state_));
  Open(sm);
  std::unique_ptr<CMsgSetRequest> rq;
  ASSERT_EQ(sm.CreateMsgSetRequest(2, 0, &rq), S_OK);
  ASSERT_EQ(rq->Attributes().PutOnError(roeStop), S_OK);
  // The IDs are copied before anything is sent, since the set itself adds records and deletes one.
  // The first customer receives the data extension and the last one is deleted, so the seed needs
  // at least two customers.
  const std::string department = state_->store.records["Department"].front().id;
  const std::string pen = state_->store.records["ItemInventory"].front().id;
  const std::string ada = state_->store.records["Customer"].front().id;
  const std::string grace = state_->store.records["Customer"].back().id;
  auto append = [&](std::int32_t rq_tag) {
    ChildNode* detail = nullptr;
    EXPECT_EQ(rq->Append(rq_tag, detail), S_OK) << TakeError().description;
    return dynamic_cast<KJCoreBase*>(detail);
  };
  // Sets a member from its XML text, which lets one helper serve strings, quantities such as "50",
  // costs such as "0.80" and enums such as "Customer".
  auto text = [](KJCoreBase& object, std::int32_t tag, std::string_view value) {
    Child<BasicPropertyType>(object, tag)->SetFromString(value);
  };
  // Fills an "Equal" filter. The filter sits two levels down, inside its OR group, so both tags
  // are needed besides the field to compare.
  auto string_filter = [&](KJCoreBase& query, std::int32_t or_tag, std::int32_t filter_tag,
                           std::int32_t field, std::string_view value) {
    auto* filter = Child<KJCoreBase>(*Child<KJCoreBase>(query, or_tag), filter_tag);
    text(*filter, tag::MatchStringCriterion, "Equal");
    text(*filter, field, value);
  };
  // What each response must hold: its detail's class, and a value of it (of a list's first
  // record).
  struct Expected {
    std::string_view detail;
    std::int32_t tag;
    std::string value;
  };
  // Matched to the responses by position, so each appended request needs exactly one entry here,
  // in the same order. The code below appends 22 requests and adds 22 entries.
  std::vector<Expected> expected;

  text(*append(tag::CustomerAddRq), tag::LastName, "Noether");
  expected.push_back({"CustomerRet", tag::LastName, "Noether"});
  // The query stands after the add in the same set and must find its record, which relies on
  // requests being carried out in order.
  string_filter(*append(tag::CustomerQueryRq), tag::ORLastNameFilters, tag::LastNameFilter, tag::LastName, "Noether");
  expected.push_back({"CustomerRetList", tag::LastName, "Noether"});
  (void)append(tag::CompanyQueryRq);
  expected.push_back({"CompanyRet", tag::CompanyName, "Demo Store"});

  text(*append(tag::DepartmentAddRq), tag::DepartmentCode, "TOY");
  expected.push_back({"DepartmentRet", tag::DepartmentCode, "TOY"});
  string_filter(*append(tag::DepartmentQueryRq), tag::ORDepartmentCodeFilters, tag::DepartmentCodeFilter,
                tag::DepartmentCode, "TOY");
  expected.push_back({"DepartmentRetList", tag::DepartmentCode, "TOY"});

  text(*append(tag::EmployeeAddRq), tag::LoginName, "emmy");
  expected.push_back({"EmployeeRet", tag::LoginName, "emmy"});
  (void)append(tag::EmployeeQueryRq);
  // This query has no filter, yet the check below reads the list's first record. A seeded employee
  // returned ahead of emmy would make it fail.
  expected.push_back({"EmployeeRetList", tag::LoginName, "emmy"});
  text(*append(tag::TimeEntryAddRq), tag::CreatedBy, "emmy");
  expected.push_back({"TimeEntryRet", tag::CreatedBy, "emmy"});
  (void)append(tag::TimeEntryQueryRq);
  expected.push_back({"TimeEntryRetList", tag::CreatedBy, "emmy"});

  KJCoreBase* item = append(tag::ItemInventoryAddRq);
  text(*item, tag::DepartmentListID, department);
  text(*item, tag::Desc1, "Ruler");
  expected.push_back({"ItemInventoryRet", tag::Desc1, "Ruler"});
  string_filter(*append(tag::ItemInventoryQueryRq), tag::ORDesc1Filters, tag::Desc1Filter, tag::Desc1, "Ruler");
  expected.push_back({"ItemInventoryRetList", tag::Desc1, "Ruler"});
  // Both adjustments follow the same steps with different tags. std::tuple turns the string
  // literals into const char*, so the two tuples have one type, which the braced list needs. Each
  // pass appends an add and a query, then records their two expectations in that order.
  for (auto [add, query, line, field, value, reason, ret, ret_list] :
       {std::tuple{tag::InventoryQtyAdjustmentAddRq, tag::InventoryQtyAdjustmentQueryRq,
                   tag::InventoryQtyAdjustmentItemAdd, tag::NewQuantity, "50", "Count",
                   "InventoryQtyAdjustmentRet", "InventoryQtyAdjustmentRetList"},
        std::tuple{tag::InventoryCostAdjustmentAddRq, tag::InventoryCostAdjustmentQueryRq,
                   tag::InventoryCostAdjustmentItemAdd, tag::NewCost, "0.80", "Price",
                   "InventoryCostAdjustmentRet", "InventoryCostAdjustmentRetList"}}) {
    KJCoreBase* adjustment = append(add);
    text(*adjustment, tag::Reason, reason);
    KJCoreBase* adjusted = nullptr;
    // The adjusted items form a list inside the request. Append creates an entry and returns it
    // through adjusted, which is then pointed at the seeded item.
    ASSERT_EQ(Child<AggregateList>(*adjustment, line)->Append(adjusted), S_OK);
    text(*adjusted, tag::ListID, pen);
    text(*adjusted, field, value);
    (void)append(query);
    expected.push_back({ret, tag::Reason, reason});
    expected.push_back({ret_list, tag::Reason, reason});
  }

  // The field is defined first, for owner "0" and customers. The value added further down repeats
  // the same owner and name to refer to this definition.
  KJCoreBase* def = append(tag::DataExtDefAddRq);
  text(*def, tag::OwnerID, "0");
  text(*def, tag::DataExtName, "Size");
  text(*def, tag::DataExtType, "STR255TYPE");
  ASSERT_EQ(Child<EnumValueList>(*def, tag::AssignToObject)->AddAsString("Customer"), S_OK);
  expected.push_back({"DataExtDefRet", tag::DataExtName, "Size"});
  (void)append(tag::DataExtDefQueryRq);
  expected.push_back({"DataExtDefRetList", tag::DataExtName, "Size"});
  KJCoreBase* value = append(tag::DataExtAddRq);
  text(*value, tag::OwnerID, "0");
  text(*value, tag::DataExtName, "Size");
  // The owner of the value is chosen through an OR group: here a list record, given by its type
  // and a reference holding its ID.
  auto* owner = Child<KJCoreBase>(*Child<KJCoreBase>(*value, tag::ORDataExtOwner), tag::ListDataExt);
  text(*owner, tag::ListDataExtType, "Customer");
  text(*Child<KJCoreBase>(*owner, tag::ListObjRef), tag::ListID, ada);
  text(*value, tag::DataExtValue, "M");
  expected.push_back({"DataExtRet", tag::DataExtValue, "M"});

  text(*append(tag::TaxCategoryAddRq), tag::TaxCategory, "Food");
  expected.push_back({"TaxCategoryRet", tag::TaxCategory, "Food"});
  text(*append(tag::TaxCodeAddRq), tag::POSTaxCode, "F");
  expected.push_back({"TaxCodeRet", tag::POSTaxCode, "F"});

  // Deletion comes last, so no earlier request in the set loses the record. The query after it
  // must report the same ID among the deleted customers.
  KJCoreBase* del = append(tag::ListDelRq);
  text(*del, tag::ListDelType, "Customer");
  text(*del, tag::ListID, grace);
  expected.push_back({"ListDelRet", tag::ListID, grace});
  text(*append(tag::ListDeletedQueryRq), tag::ListDelType, "Customer");
  expected.push_back({"ListDeletedRetList", tag::ListID, grace});

  std::unique_ptr<CMsgSetResponse> rs;
  ASSERT_EQ(sm.DoRequests(rq.get(), &rs), S_OK) << TakeError().description;
  ASSERT_NE(rs, nullptr);
  // Must hold before the loop, which uses the response index to read expected.
  ASSERT_EQ(rs->ResponseList()->Count(), static_cast<std::int32_t>(expected.size()));
  for (std::int32_t i = 0; i < rs->ResponseList()->Count(); ++i) {
    const Expected& want = expected[static_cast<std::size_t>(i)];
    SCOPED_TRACE(want.detail);
    CResponse* response = nullptr;
    ASSERT_EQ(rs->ResponseList()->GetAt(i, response), S_OK);
    std::int32_t code = -1;
    std::string message;
    ASSERT_EQ(response->StatusCode(code), S_OK);
    (void)response->StatusMessage(message);
    ASSERT_EQ(code, 0) << message;
    // The detail is either a single record or a list. For a list, the class name is checked on the
    // list itself, and record is then replaced by its first entry, so the final value check serves
    // both cases.
    KJCoreBase* record = dynamic_cast<KJCoreBase*>(response->Detail());
    if (auto* list = dynamic_cast<AggregateList*>(response->Detail())) {
      EXPECT_EQ(list->desc().element, want.detail);
      ASSERT_GE(list->Count(), 1);
      ASSERT_EQ(list->GetAt(0, record), S_OK);
    } else {
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->desc().element, want.detail);
    }
    EXPECT_EQ(ValueOf(*record, want.tag), want.value);
  }
}

}  // namespace
}  // namespace sim::pos
