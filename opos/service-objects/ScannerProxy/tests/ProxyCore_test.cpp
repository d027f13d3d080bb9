// The driver proxy's core: the two modes, loading with the fall-back from the newer family to
// the older one, the connection record, the remembered link settings and the event sink.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kvxcommon/KVXScannerData.h"
#include "ScannerProxy/KVXSOEvents.h"
#include "platform/com/type_info.h"
#include "proxy_fixture.h"

namespace kvxso::testing {
namespace {

using namespace KVXScannerLib;

// Builds the 68 bytes a connection command is expected to carry: three 20-byte text fields at
// offsets 0, 20 and 40, the timeout at 60 and the index at 64. The vector starts zeroed, so a text
// of up to 19 characters ends in a NUL inside its own field; a longer one would run into the next
// field. Both numbers are copied in the byte order of the machine.
std::vector<std::uint8_t> ConnectionRecord(const char* port, const char* settings, const char* control,
                                           std::int32_t timeout, std::int32_t index) {
  std::vector<std::uint8_t> r(68, 0);
  std::memcpy(r.data(), port, std::strlen(port));
  std::memcpy(r.data() + 20, settings, std::strlen(settings));
  std::memcpy(r.data() + 40, control, std::strlen(control));
  std::memcpy(r.data() + 60, &timeout, 4);
  std::memcpy(r.data() + 64, &index, 4);
  return r;
}

// Both families are registered, so older_.made staying 0 shows a choice of the newer one and not a
// lack of the other. The host service is left unregistered, which is why its load fails with
// 0x80040154, the COM result for a class that is not registered.
TEST_F(ProxyTest, WithoutTheHostServiceTheAgentConnectionLoadsTheNewerDriver) {
  newer_.Register(CLSID_TarnXInterface);
  older_.Register(CLSID_TarnInterface);
  platform::win::ScopedTraceCapture capture;
  proxy_ = std::make_unique<CSOScannerInterface>();
  EXPECT_FALSE(proxy_->IsServiceMode());
  EXPECT_TRUE(HasLine(capture.lines(), "LoadServiceInterface() failed.\n"));
  EXPECT_TRUE(HasLine(capture.lines(), "***ERROR: Error raised at line # of soscannerinterface, rc=0x80040154\n\n"));
  // The call takes the index first and the timeout second, while the record holds them the other
  // way round: 2 ends up at offset 64 and 7000 at offset 60. The third argument is not part of the
  // record; it travels as a link setting.
  ASSERT_TRUE(proxy_->SI_ConnectAgent(2, 7000, 4096));
  EXPECT_EQ(newer_.made, 1);
  EXPECT_EQ(older_.made, 0);
  std::vector<RecordedCall> connect = newer_.last->calls(Op::kCmd, SI_CONNECT_VIA_AGENT);
  ASSERT_EQ(connect.size(), 1u);
  EXPECT_EQ(connect[0].bytes, ConnectionRecord("", "", "", 7000, 2));
  EXPECT_TRUE(HasLine(capture.lines(), "Attempting SI_Connect(AGENT)\n"));
  EXPECT_TRUE(HasLine(capture.lines(), "LoadTarnXScannerInterface() succeeded.\n"));
  EXPECT_TRUE(HasLine(capture.lines(), "SI_Connect() succeeded.\n"));
  EXPECT_EQ(newer_.last->sink_count(), 1u);  // the proxy listens to the driver's events
}

TEST_F(ProxyTest, AgentConnectionFallsBackToTheOlderFamilyWhenTheNewerIsAbsent) {
  older_.Register(CLSID_TarnInterface);
  platform::win::ScopedTraceCapture capture;
  proxy_ = std::make_unique<CSOScannerInterface>();
  // The older driver answers the agent command with success without opening a link.
  EXPECT_TRUE(proxy_->SI_ConnectAgent(0, 5000, 4096));
  // The proxy goes by the command's answer alone: it counts as connected although the scripted
  // older driver never raised link_up.
  EXPECT_TRUE(proxy_->connected());
  EXPECT_EQ(older_.made, 1);
  EXPECT_TRUE(HasLine(capture.lines(), "LoadTarnXScannerInterface() failed.\n"));
  EXPECT_TRUE(HasLine(capture.lines(), "LoadTarnScannerInterface() succeeded.\n"));
  EXPECT_EQ(older_.last->calls(Op::kCmd, SI_CONNECT_VIA_AGENT).size(), 1u);
}

TEST_F(ProxyTest, WithNeitherDriverTheConnectionFailsWithoutSendingAnything) {
  platform::win::ScopedTraceCapture capture;
  proxy_ = std::make_unique<CSOScannerInterface>();
  EXPECT_FALSE(proxy_->SI_ConnectAgent(0, 5000, 4096));
  EXPECT_TRUE(HasLine(capture.lines(), "LoadTarnScannerInterface() failed.\n"));
  // The pattern ends in a space so that it matches both "SI_Connect() succeeded." and
  // "SI_Connect() failed.": without a driver neither outcome may be traced, because no command was
  // sent.
  for (const std::string& l : capture.lines()) EXPECT_EQ(l.find("SI_Connect() "), std::string::npos) << l;
}

// The newer driver is registered here on purpose: a zero count at the end then proves that serial
// connections pass it by.
TEST_F(ProxyTest, SerialConnectionsNeverLoadTheNewerDriver) {
  newer_.Register(CLSID_TarnXInterface);
  older_.Register(CLSID_TarnInterface);
  proxy_ = std::make_unique<CSOScannerInterface>();
  ASSERT_TRUE(proxy_->SI_ConnectDirect("COM1", "57600,N,8,1", "RTS", 300, 2048));
  EXPECT_EQ(older_.last->calls(Op::kCmd, SI_CONNECT_DIRECT)[0].bytes,
            ConnectionRecord("COM1", "57600,N,8,1", "RTS", 300, 0));
  ASSERT_TRUE(proxy_->SI_ConnectRcpDirect("COM2", "9600,N,8,1", 100, 2048));
  // The second connection made a driver object of its own, so `last` now names that one and
  // element 0 is its first RCP command.
  EXPECT_EQ(older_.last->calls(Op::kCmd, SI_CONNECT_RCP_DIRECT)[0].bytes,
            ConnectionRecord("COM2", "9600,N,8,1", "", 100, 0));
  EXPECT_EQ(newer_.made, 0);
  EXPECT_EQ(older_.made, 2);
}

TEST_F(ProxyTest, ConnectionTextsLongerThanTheirFieldsAreRefused) {
  older_.Register(CLSID_TarnInterface);
  proxy_ = std::make_unique<CSOScannerInterface>();
  // Nineteen characters and a terminator fill a 20-byte field exactly; twenty leave no room for
  // the terminator.
  const std::string nineteen(19, 'p');
  const std::string twenty(20, 'p');
  // One accepted row at the limit, then one row per text field that is a single character too
  // long.
  struct Case {
    const char* port;
    const char* settings;
    const char* control;
    bool connects;
  } cases[] = {
      {nineteen.c_str(), "9600,N,8,1", "", true},
      {twenty.c_str(), "9600,N,8,1", "", false},
      {"COM1", twenty.c_str(), "", false},
      {"COM1", "9600,N,8,1", twenty.c_str(), false},
  };
  for (const Case& c : cases) {
    // The fixture's count runs on through the loop, so each row compares only the difference.
    const int before = older_.made;
    EXPECT_EQ(proxy_->SI_ConnectDirect(c.port, c.settings, c.control, 100, 1024), c.connects);
    // The first row leaves the proxy connected, yet the second expects FALSE here: a refused
    // attempt also ends the earlier connected state.
    EXPECT_EQ(proxy_->connected(), c.connects);
    EXPECT_EQ(older_.made - before, c.connects ? 1 : 0);  // nothing loaded or sent when refused
  }
  EXPECT_FALSE(proxy_->SI_ConnectRcpDirect(twenty.c_str(), "9600", 100, 1024));
}

TEST_F(ProxyTest, RememberedLinkSettingsAreStoredWhileDisconnectedAndSentAtEveryConnection) {
  newer_.Register(CLSID_TarnXInterface);
  proxy_ = std::make_unique<CSOScannerInterface>();
  platform::win::ScopedTraceCapture capture;
  EXPECT_TRUE(proxy_->SetRetryCount(3));
  EXPECT_TRUE(proxy_->SetMessageThrottle(25));
  EXPECT_TRUE(proxy_->SetReadFileRetryDelay(40));
  EXPECT_TRUE(capture.lines().empty());  // no guard trace, no call
  ASSERT_TRUE(proxy_->SI_ConnectAgent(0, 5000, 8192));
  // This reference points into the driver object the connection made. It stays usable to the end
  // of the test because no further connection replaces that object.
  ScannerState& s = newer_.last->state();
  EXPECT_EQ(s.settings[SI_RETRYCOUNT], 3);
  EXPECT_EQ(s.settings[SI_MSG_THROTTLE], 25);
  EXPECT_EQ(s.settings[SI_READFILE_RETRY_DELAY], 40);
  // The buffer size given to SI_ConnectAgent arrives as a data write and not in the connection
  // record.
  EXPECT_EQ(s.settings[SI_MAXREADBUFFERSZ], 8192);
  ASSERT_TRUE(proxy_->SetRetryCount(5));  // connected: sent at once
  EXPECT_EQ(s.settings[SI_RETRYCOUNT], 5);
}

TEST_F(ProxyTest, AFailedConnectionOnlyStoresTheSettings) {
  newer_.Register(CLSID_TarnXInterface);
  proxy_ = std::make_unique<CSOScannerInterface>();
  ASSERT_TRUE(proxy_->SI_ConnectAgent(0, 5000, 4096));
  proxy_->Disconnect();
  EXPECT_FALSE(proxy_->connected());
  // Each connection makes a new driver object: the next one refuses the link.
  newer_.setup = [](ScriptedScanner& s) { s.state().connect_succeeds = false; };
  EXPECT_TRUE(proxy_->SetRetryCount(4));
  platform::win::ScopedTraceCapture capture;
  EXPECT_FALSE(proxy_->SI_ConnectAgent(0, 5000, 4096));
  EXPECT_FALSE(proxy_->connected());
  EXPECT_TRUE(HasLine(capture.lines(), "SI_Connect() failed.\n"));
  // `last` is now the second driver object, the one that refused the link. No retry count reached
  // it, so the stored settings go out only after the connect command has succeeded.
  EXPECT_TRUE(newer_.last->calls(Op::kPut, SI_RETRYCOUNT).empty());
}

// Receives events through the plain function pointer the proxy takes. `target` is the address
// handed to SetEventCallback and must really be a vector of pairs that outlives the registration,
// since the cast is unchecked.
void CountPress(void* target, std::int32_t code, std::int32_t value) {
  auto* presses = static_cast<std::vector<std::pair<int, int>>*>(target);
  presses->emplace_back(code, value);
}

TEST_F(ProxyTest, DriverEventsReachTheCallbackOnTheCallingThread) {
  ScriptedScanner& scanner = ConnectNewer();
  std::vector<std::pair<int, int>> presses;
  proxy_->SetEventCallback(&presses, &CountPress);
  scanner.state().status.lExtendedStatus = 0x80;  // launch button
  // The status read makes the scripted driver see bit 0x80 and fire the launch-button event before
  // its call returns. The press is therefore already in the vector on the next line, with no
  // waiting.
  ASSERT_TRUE(proxy_->GetScannerStatus());
  ASSERT_EQ(presses.size(), 1u);
  // The sink reports a launch-button press as 5 for both the code and the value.
  EXPECT_EQ(presses[0], std::make_pair(5, 5));
  // A dropped link reported by the status query reaches the sink too (it does nothing more).
  scanner.state().link_up = false;
  EXPECT_FALSE(proxy_->IsDeviceConnected());
  EXPECT_TRUE(proxy_->connected());  // only a successful Disconnect clears it
  // The callback set before the next connection moves to the new sink.
  com::ComPtr<IKVXScanner> first = newer_.keep;
  // `first` holds a reference to the first driver, because this call makes the proxy load a second
  // one and `scanner` is still read below.
  ASSERT_TRUE(proxy_->SI_ConnectAgent(0, 5000, 4096));
  newer_.last->Fire(DISPID_OnLaunchButtonPressed);
  EXPECT_EQ(presses.size(), 2u);
  EXPECT_EQ(scanner.sink_count(), 0u);  // the old driver's sink stopped listening
}

// The driver-event sink describes itself as _IKVXScannerEvents, and each member its description
// lists is one the sink serves by that DISPID.
TEST(DriverEventSinkTest, DescribesTheEventsItServes) {
  // The sink is created alone, without a proxy and without a callback, so the Invoke calls below
  // also show that it accepts events when nobody is registered to hear them.
  com::ComPtr<com::ComObject<kvxso::CKVXSOEvents>> sink = com::ComObject<kvxso::CKVXSOEvents>::Create();
  std::uint32_t count = 0;
  ASSERT_EQ(sink->GetTypeInfoCount(&count), com::S_OK);
  EXPECT_EQ(count, 1u);
  com::ComPtr<com::ITypeInfo> info;
  ASSERT_EQ(sink->GetTypeInfo(0, 0, info.put()), com::S_OK);
  com::TypeAttr attr;
  ASSERT_EQ(info->GetTypeAttr(&attr), com::S_OK);
  EXPECT_EQ(attr.iid, DIID__IKVXScannerEvents);
  ASSERT_EQ(attr.func_count, 3u);
  for (std::uint32_t i = 0; i < attr.func_count; ++i) {
    com::FuncDescription f;
    ASSERT_EQ(info->GetFuncDesc(i, &f), com::S_OK);
    // Goes by the ids the description itself gives, so a member that is described but not served
    // fails here under its own name.
    EXPECT_EQ(sink->Invoke(f.id, com::IID_NULL, 0, com::DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              com::S_OK)
        << f.name;
  }
  // The counterpart of the loop: an id outside the three described members must be refused and not
  // silently accepted.
  EXPECT_EQ(sink->Invoke(4, com::IID_NULL, 0, com::DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            com::DISP_E_MEMBERNOTFOUND);
  com::ITypeInfo* none = nullptr;
  // One type info was announced, so index 0 is the last valid one.
  EXPECT_EQ(sink->GetTypeInfo(1, 0, &none), com::DISP_E_BADINDEX);
  // By name too, without regard to case; an unknown name is DISP_E_UNKNOWNNAME.
  struct Case {
    std::u16string name;
    com::HRESULT hr;
    com::DISPID id;
  };
  const Case cases[] = {
      {u"OnScannerDisconnected", com::S_OK, DISPID_OnScannerDisconnected},
      {u"onlaunchbuttonpressed", com::S_OK, DISPID_OnLaunchButtonPressed},
      {u"OnPingConnection", com::S_OK, DISPID_OnPingConnection},
      {u"OnNothing", com::DISP_E_UNKNOWNNAME, com::DISPID_UNKNOWN},
  };
  for (const Case& c : cases) {
    // Starts at 0 so that the unknown name passes only if the sink really writes DISPID_UNKNOWN.
    com::DISPID id = 0;
    EXPECT_EQ(sink->GetIDsOfNames(com::IID_NULL, {&c.name, 1}, 0, &id), c.hr);
    EXPECT_EQ(id, c.id);
  }
}

// The service and its event source must be registered before the proxy is built, because the
// constructor decides the mode and starts listening to the events.
TEST_F(ProxyTest, ServiceModeSendsEverythingToTheHostServiceAndItsEventsReachTheCallback) {
  ScriptedClass service;
  service.service = true;
  service.Register(CLSID_ServiceInterface);
  EventSrcClass events;
  events.Register();
  // Makes the zero count below meaningful: the driver could have been loaded, but service mode
  // leaves it alone.
  newer_.Register(CLSID_TarnXInterface);
  platform::win::ScopedTraceCapture capture;
  proxy_ = std::make_unique<CSOScannerInterface>();
  ASSERT_TRUE(proxy_->IsServiceMode());
  EXPECT_TRUE(HasLine(capture.lines(), "LoadServiceInterface() succeeded.\n"));
  EXPECT_TRUE(HasLine(capture.lines(), "LoadServiceEventSrcInterface() succeeded.\n"));
  EXPECT_EQ(events.source->sinks(), 1u);
  std::vector<std::pair<int, int>> presses;
  proxy_->SetEventCallback(&presses, &CountPress);
  ASSERT_TRUE(proxy_->SI_ConnectAgent(1, 5000, 4096));
  EXPECT_EQ(newer_.made, 0);  // nothing loaded in service mode
  EXPECT_EQ(service.last->calls(Op::kCmd, SI_CONNECT_VIA_AGENT)[0].bytes,
            ConnectionRecord("", "", "", 5000, 1));
  // The event comes from the separate event source and not from the scanner object that took the
  // connect command; the callback is the same in both modes.
  events.source->Fire(DISPID_OnLaunchButtonPressed);
  ASSERT_EQ(presses.size(), 1u);
  // The event receiver thread called through a pointer of its own; this thread owns the held one.
  proxy_.reset();
  // Destroying the proxy has to end its subscription and empty stream slot 4; otherwise the source
  // would go on calling a sink whose owner is gone.
  EXPECT_EQ(events.source->sinks(), 0u);
  EXPECT_FALSE(StreamInSlot(4));
}

}  // namespace
}  // namespace kvxso::testing
