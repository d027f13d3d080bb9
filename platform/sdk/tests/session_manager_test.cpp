// The session manager's call order and failures, against a scripted processor.
#include "platform/sdk/session_manager.h"

#include <gtest/gtest.h>

#include "platform/sdk/xml.h"

namespace platform::sdk {
namespace {

// Drives KJSessionManager against a processor that logs each call in a Script owned by the test,
// so the log can still be read after the manager is gone. The tests compare that log with the
// expected order, and check that misuse raises and that destruction cleans up. Requests reach the
// processor as XML; Answer parses them and renders a reply, so a round trip covers writing and
// reading in both directions.
static_assert(kj::base::kReportsThroughBase<SdkError>);

// Records the calls it gets and answers each request with status 0 and no detail.
struct Script {
  std::vector<std::string> calls;
  std::string last_request;
  bool drop_a_response = false;
};

class ScriptedProcessor : public RequestProcessor {
 public:
  explicit ScriptedProcessor(Script& s) : s_(s) {}
  void OpenConnection(const std::string& id, const std::string& name) override {
    s_.calls.push_back("open " + id + " " + name);
  }
  std::string BeginSession(const std::string& file, int mode) override {
    s_.calls.push_back("begin '" + file + "' " + std::to_string(mode));
    // The fixed ticket shows up again in the log as "process t1" and "end t1", which proves that
    // the manager passes on what BeginSession returned.
    return "t1";
  }
  std::string ProcessRequest(const std::string& ticket, const std::string& xml) override {
    s_.calls.push_back("process " + ticket);
    s_.last_request = xml;
    return Answer(xml);
  }
  std::string ProcessSubscription(const std::string& xml) override {
    s_.calls.push_back("subscribe");
    return Answer(xml);
  }
  void EndSession(const std::string& ticket) override { s_.calls.push_back("end " + ticket); }
  void CloseConnection() override { s_.calls.push_back("close"); }

 private:
  // Gives one response for each request, in the same order and of the same kind. Dropping the last
  // one needs a set with at least one request.
  std::string Answer(const std::string& xml) {
    MsgSetRequest set = ParseMsgSetRequest(xml);
    MsgSetResponse rs(set.subscription());
    for (const Request& r : set.requests()) rs.responses().emplace_back(r.kind(), 0, "Info", "Status OK");
    if (s_.drop_a_response) rs.responses().pop_back();
    return RenderMsgSetResponse(rs, {.mask_secrets = false});
  }
  Script& s_;
};

TEST(SessionManagerTest, RoundTripInOrder) {
  Script s;
  {
    KJSessionManager sm(std::make_unique<ScriptedProcessor>(s));
    sm.OpenConnection("APP1", "Plenar");
    sm.BeginSession("", values::kOpenModeDoNotCare);
    MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
    set.Append(RequestKind::kCustomerQuery).fields().Add("FullName", "Acme");
    MsgSetResponse rs = sm.DoRequests(set);
    EXPECT_EQ(rs.at(0).status_code(), 0);
    sm.EndSession();
    sm.CloseConnection();
  }
  // The mode constant appears as 2 in the log, and the empty file name as a pair of quotes.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"open APP1 Plenar", "begin '' 2", "process t1", "end t1", "close"}));
  EXPECT_NE(s.last_request.find("version=\"6.0\""), std::string::npos);
}

TEST(SessionManagerTest, CallsOutOfOrderRaise) {
  Script s;
  KJSessionManager sm(std::make_unique<ScriptedProcessor>(s));
  // A request set can be created and filled before any connection exists, so the failures below
  // come from the call order and not from the set.
  MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
  set.Append(RequestKind::kCustomerQuery);
  // A close without an open fails; a caller's error handler relies on it raising.
  EXPECT_THROW(sm.CloseConnection(), SdkError);
  EXPECT_THROW(sm.BeginSession("", 2), SdkError);
  EXPECT_THROW(sm.DoRequests(set), SdkError);
  EXPECT_THROW(sm.EndSession(), SdkError);
  sm.OpenConnection("APP1", "Plenar");
  EXPECT_THROW(sm.OpenConnection("APP1", "Plenar"), SdkError);
  EXPECT_THROW(sm.DoRequests(set), SdkError);  // still no session
  // The version is checked when the set is created: 6.0 was accepted above, 7.0 raises.
  EXPECT_THROW(sm.CreateMsgSetRequest("US", 7, 0), SdkError);
  MsgSetRequest subs = sm.CreateSubscriptionMsgSetRequest(6, 0);
  subs.Append(RequestKind::kSubscriptionDel).fields().Set("SubscriberID", "APP1").SetInt("SubscriptionType", 2);
  EXPECT_EQ(sm.DoSubscriptionRequests(subs).at(0).status_code(), 0);  // needs no session
  // An ordinary request set is refused here even with the connection open.
  EXPECT_THROW(sm.DoSubscriptionRequests(set), SdkError);
  // Only the first open and the subscription reached the processor, so the manager stopped the
  // refused calls itself.
  EXPECT_TRUE(s.calls.size() == 2 && s.calls[1] == "subscribe");
}

TEST(SessionManagerTest, ReleaseClosesWhatWasLeftOpen) {
  Script s;
  {
    KJSessionManager sm(std::make_unique<ScriptedProcessor>(s));
    sm.OpenConnection("APP1", "Plenar");
    sm.BeginSession("", 2);
  }
  // The destructor ends the session before it closes the connection, the same order as the
  // explicit calls.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"open APP1 Plenar", "begin '' 2", "end t1", "close"}));
}

TEST(SessionManagerTest, AReplyMissingAResponseIsAnError) {
  Script s;
  s.drop_a_response = true;
  KJSessionManager sm(std::make_unique<ScriptedProcessor>(s));
  sm.OpenConnection("APP1", "Plenar");
  sm.BeginSession("", 2);
  MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
  set.Append(RequestKind::kCustomerQuery);
  // One request went out and no response came back. The manager must raise, or a caller reading
  // at(0) would look for a response that is not there.
  EXPECT_THROW(sm.DoRequests(set), SdkError);
}

TEST(SessionManagerTest, CreationFailsWithoutAnInstalledProcessor) {
  try {
    KJSessionManager sm;
    ADD_FAILURE() << "created without a processor";
  } catch (const SdkError& e) {
    EXPECT_EQ(e.number(), static_cast<long>(SdkErrc::kNoProcessor));
  }
  Script s;
  {
    // The factory serves managers built without a processor, and only while this object lives. It
    // captures the script by reference, so the script is declared outside the scope.
    ScopedProcessorFactory factory([&] { return std::make_unique<ScriptedProcessor>(s); });
    KJSessionManager sm;
    sm.OpenConnection("APP1", "Plenar");
    sm.CloseConnection();
  }
  // One open and one close: after the explicit CloseConnection the destructor adds no further
  // call.
  EXPECT_EQ(s.calls.size(), 2u);
  EXPECT_THROW(KJSessionManager(), SdkError);  // the scope put the empty factory back
}

}  // namespace
}  // namespace platform::sdk
