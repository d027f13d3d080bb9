// The callback's event message: parsed through the session manager as the listener does.
#include "platform/sdk/events.h"

#include <gtest/gtest.h>

#include "platform/sdk/session_manager.h"

namespace platform::sdk {
namespace {

// Renders event sets to XML, reads them back through a session manager and compares the two, then
// feeds in malformed messages that must raise. Parse builds a new manager for each message, so no
// state passes between cases. Reading an event needs no open connection, and the processor given
// to the manager fails the test if one is opened.
class NoProcessor : public RequestProcessor {
 public:
  void OpenConnection(const std::string&, const std::string&) override { ADD_FAILURE(); }
  std::string BeginSession(const std::string&, int) override { return {}; }
  std::string ProcessRequest(const std::string&, const std::string&) override { return {}; }
  std::string ProcessSubscription(const std::string&) override { return {}; }
  void EndSession(const std::string&) override {}
  void CloseConnection() override {}
};

EventMsgSet Parse(const std::string& xml) {
  KJSessionManager sm(std::make_unique<NoProcessor>());
  return sm.ToEventMsgSet(xml, values::kEventMsgSetMajor, 0);
}

TEST(EventsTest, MenuAndCompanyFileEventsRoundTrip) {
  struct Case {
    const char* what;
    EventMsgSet events;
  };
  EventMsgSet menu;
  menu.event = Event{std::nullopt, MenuEvent{"D:\\Books\\Acme Tools-West, Ltd.dat", "ProcessPayment"}};
  EventMsgSet close;
  // The operation is 0 here, so a reader that took zero for absent would lose the event.
  close.event = Event{CompanyFileEvent{0}, std::nullopt};
  EventMsgSet both;
  both.event = Event{CompanyFileEvent{3}, MenuEvent{"/srv/books/demo.qbw", "-"}};
  // A set without an event and a set whose event has neither part are both valid input, and each
  // must come back equal to itself.
  EventMsgSet empty;
  EventMsgSet no_parts;
  no_parts.event = Event{};
  for (const Case& c : std::vector<Case>{{"menu", menu}, {"close", close}, {"both", both}, {"empty", empty},
                                         {"event without parts", no_parts}}) {
    EXPECT_TRUE(Parse(RenderEventXml(c.events)) == c.events) << c.what << "\n" << RenderEventXml(c.events);
  }
  // These checks look at the fields directly, so they do not depend on the equality operator used
  // in the loop.
  EventMsgSet parsed = Parse(RenderEventXml(menu));
  ASSERT_TRUE(parsed.event && parsed.event->menu_event);
  EXPECT_EQ(parsed.event->menu_event->company_file_path, "D:\\Books\\Acme Tools-West, Ltd.dat");
  EXPECT_FALSE(parsed.event->company_file_event);
}

TEST(EventsTest, BadOrNewerMessagesAreRefused) {
  // The last message differs from the empty set accepted in the round trip only by its version, so
  // 5.0 itself must cause the refusal.
  for (const char* xml : {"<TessaroEventMsgs version=\"4.0\"><Event><MenuEvent><Tag>x</Tag></MenuEvent></Event></TessaroEventMsgs>",
                          "<TessaroEventMsgs><Event><CompanyFileEvent><CompanyFileEventOperation>x</CompanyFileEventOperation></CompanyFileEvent></Event></TessaroEventMsgs>",
                          "<TessaroEventMsgs><Event/><Event/></TessaroEventMsgs>",
                          "<Other/>",
                          "<TessaroEventMsgs version=\"5.0\"/>"}) {
    EXPECT_THROW(Parse(xml), SdkError) << xml;
  }
}

}  // namespace
}  // namespace platform::sdk
