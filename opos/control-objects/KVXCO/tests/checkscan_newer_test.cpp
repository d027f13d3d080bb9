// The check-scan application's order of use over the newer scanner, through every floor: the
// control object and the service object from their registered libraries, the service object's
// driver proxy loading the registered newer driver, the agent that driver loads, and the
// simulated USB scanner on the agent's bus. The scanner reports its whole status word through a
// document; the code line the application reads is the one printed on the simulated check; the
// image it gets by handle is written through the TIFF object and read by libtiff's tiffinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "CheckScanFixture.h"
#include "KVXCO/DAZIDUZ.h"
#include "NewerRoadSteps.h"
#include "OposCommon/OposConstants.h"
#include "Recorder.h"
#include "SimulatedUsbCheckScanner.h"
#include "kvxtiff_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/win/message_queue.h"
#include "platform/win/registry.h"
#include "platform/win/testing/wait_for.h"
#include "platform/win/testing/watchdog.h"

namespace KVXCO::testing {
namespace {

using V = pc::Variant;
namespace usb = sim::usbscanner;

using platform::win::testing::Watchdog;

constexpr char kPrinted[] = "T011000015T 1234567890O 0101";
// The application's side: the control object and its events, with data events enabled again
// after each one as the window does; closed at the end, whatever happened (the service object
// holds the control object while open, so no worker outlives the test).
struct Session {
  explicit Session(pc::ComPtr<pc::IDispatch> control)
      : co(std::move(control)), app(co.get()), events(co.get()) {
    events.sink().on_event = [this](const std::string& text) {
      if (text.rfind("1(", 0) == 0) {
        EXPECT_EQ(app.Put("DataEventEnabled", {V::Bool(true)}), pc::S_OK);
      }
    };
  }
  ~Session() {
    Watchdog watchdog("closing");
    (void)app.Rc("Close");
  }
  pc::ComPtr<pc::IDispatch> co;
  Application app;
  AdvisedSink events;
};

class NewerCheckScanApplicationTest : public RegisteredServersTest {
 protected:
  void SetUp() override {
    RegisteredServersTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(scanner_.ready());
    ASSERT_TRUE(scanner_.Register(root_.path(), device_));
    const usb::ModelGeometry g = usb::GeometryOf(SimulatedUsbCheckScanner::kModel);
    check_ = usb::MakeCheck(g, kCheckLines, 11);
    check_.micr = usb::CodeLineStream(g, kPrinted, 11);  // the simulator's own read head
  }

  // Open, claim, enable with data events; the scanner talked to.
  void OpenAndEnable(Application& app) {
    ASSERT_EQ(app.Rc("Open", {V::Utf8(device_)}), opos::OPOS_SUCCESS);
    ASSERT_EQ(app.Rc("ClaimDevice", {V::I4(1000)}), opos::OPOS_SUCCESS);
    ASSERT_EQ(app.Put("ImageOptions", {V::I4(kTiffBothSides)}), pc::S_OK);
    {
      Watchdog watchdog("enabling");
      ASSERT_EQ(app.Put("DeviceEnabled", {V::Bool(true)}), pc::S_OK);
    }
    ASSERT_EQ(app.Get("DeviceEnabled").integer(), pc::VARIANT_TRUE) << app.Number("ResultCode");
    EXPECT_GT(scanner_.sim().frames_received(), 0u);
    ASSERT_EQ(app.Put("DataEventEnabled", {V::Bool(true)}), pc::S_OK);
  }

  // Enabled, insertion begun and the check fed until its code line came (the first data event).
  void CheckUnderWay(Session& session) {
    OpenAndEnable(session.app);
    ASSERT_EQ(session.app.Rc("BeginInsertion", {V::I4(2000)}), opos::OPOS_SUCCESS);
    scanner_.Feed(check_);
    ASSERT_TRUE(session.events.PumpUntilDataEvents(1));
  }

  // The error events that came whose text holds `part` ("" for any).
  static int ErrorEventsWith(AdvisedSink& events, const std::string& part) {
    int n = 0;
    for (const std::string& text : events.sink().texts()) {
      n += text.rfind(std::to_string(DISPID_ErrorEvent) + "(", 0) == 0 &&
           text.find(part) != std::string::npos;
    }
    return n;
  }
  static bool ErrorEventWith(AdvisedSink& events, const std::string& part) {
    return ErrorEventsWith(events, part) > 0;
  }
  // Move-document commands the scanner received.
  int Moves() {
    int n = 0;
    for (const auto& frame : scanner_.sim().received()) n += frame.size() > 1 && frame[1] == 0x4E;
    return n;
  }

  // A new insertion, the check fed, and its code line read by a data event after those already
  // there.
  void InsertAndReadTheNextCheck(Session& session) {
    Application& app = session.app;
    AdvisedSink& events = session.events;
    const std::size_t data_before = events.DataEvents().size();
    {
      Watchdog watchdog("the next insertion");
      ASSERT_EQ(app.Rc("BeginInsertion", {V::I4(5000)}), opos::OPOS_SUCCESS)
          << app.Number("ResultCodeExtended");
    }
    // The call succeeded: no extended code of an earlier error stays behind.
    EXPECT_EQ(app.Number("ResultCodeExtended"), 0);
    scanner_.Feed(check_);
    const auto code_line = [&] {
      const std::vector<std::string> data = events.DataEvents();
      return std::find(data.begin() + static_cast<std::ptrdiff_t>(data_before), data.end(),
                       "1(I4:0)") != data.end();
    };
    ASSERT_TRUE(platform::win::testing::PumpFor(code_line))
        << ::testing::PrintToString(events.DataEvents());
    EXPECT_EQ(app.Get("RawData").bstr().ToUtf8(), kPrinted);
  }

  SimulatedUsbCheckScanner scanner_;
  usb::CheckDocument check_;
};

TEST_F(NewerCheckScanApplicationTest, ScansACheckThroughTheNewerDriverAndTheSimulatedScanner) {
  Session session(CreateControl());
  ASSERT_TRUE(session.events.advised());
  Application& app = session.app;
  AdvisedSink& events = session.events;
  OpenAndEnable(app);

  ASSERT_EQ(app.Rc("BeginInsertion", {V::I4(2000)}), opos::OPOS_SUCCESS);
  scanner_.Feed(check_);
  ASSERT_TRUE(events.PumpUntilDataEvents(1));
  EXPECT_EQ(app.Get("RawData").bstr().ToUtf8(), kPrinted);
  EXPECT_EQ(app.Get("TransitNumber").bstr().ToUtf8(), "011000015");
  EXPECT_EQ(app.Get("AccountNumber").bstr().ToUtf8(), "1234567890");

  GetImageOfTheCheck(app, events, root_.path() / "Checks" / "check-newer.tif");
  if (HasFatalFailure()) return;

  {
    Watchdog watchdog("releasing");
    EXPECT_EQ(app.Rc("ReleaseDevice"), opos::OPOS_SUCCESS);
  }
  {
    Watchdog watchdog("closing");
    EXPECT_EQ(app.Rc("Close"), opos::OPOS_SUCCESS);
  }
  EXPECT_EQ(app.Number("State"), opos::OPOS_S_CLOSED);
}

// The scanner leaves the bus in the middle of a document: the device shows disabled while the
// service object's worker tries to reconnect; ReleaseDevice ends that worker (a scanner plugged
// back in afterwards hears nothing from it), and Close returns.
TEST_F(NewerCheckScanApplicationTest, ARemovalMidDocumentEndsWithReleaseAndClose) {
  Session session(CreateControl());
  ASSERT_TRUE(session.events.advised());
  Application& app = session.app;
  ASSERT_NO_FATAL_FAILURE(CheckUnderWay(session));
  scanner_.bus().Unplug(scanner_.sim().identity().path);
  const bool disabled = platform::win::testing::PumpFor(
      [&] { return app.Get("DeviceEnabled").integer() == pc::VARIANT_FALSE; });
  ASSERT_TRUE(disabled);
  {
    Watchdog watchdog("releasing after the removal");
    EXPECT_EQ(app.Rc("ReleaseDevice"), opos::OPOS_SUCCESS);
  }
  const std::uint64_t heard = scanner_.sim().frames_received();
  scanner_.bus().Plug(scanner_.shared());
  // Released, nothing talks to the scanner back on the bus. Nothing marks a frame that is not
  // sent, so the look comes after four seconds of pumping: on a loaded machine it can only miss
  // a late frame, never fail a sound release.
  (void)platform::win::MessageQueue::ForCurrentThread()->PumpUntil([] { return false; },
                                                                   std::chrono::seconds(4));
  EXPECT_EQ(scanner_.sim().frames_received(), heard);
  {
    Watchdog watchdog("closing after the removal");
    EXPECT_EQ(app.Rc("Close"), opos::OPOS_SUCCESS);
  }
}

// The scanner leaves the bus in the middle of a document and comes back: the application hears
// of the lost document by an error event, the worker reconnects by itself, the check the
// removal left in the track is ejected, and the next insertion waits for a new check and reads
// it, in the same process and the same session.
TEST_F(NewerCheckScanApplicationTest, ARemovalMidDocumentDropsTheDocumentAndTheNextCheckIsRead) {
  Session session(CreateControl());
  ASSERT_TRUE(session.events.advised());
  Application& app = session.app;
  AdvisedSink& events = session.events;
  OpenAndEnable(app);
  ASSERT_EQ(app.Rc("BeginInsertion", {V::I4(2000)}), opos::OPOS_SUCCESS);
  // The scanner leaves the bus while the check passes the read head.
  const usb::ModelGeometry g = usb::GeometryOf(SimulatedUsbCheckScanner::kModel);
  usb::SimDocument leaving = usb::TimelineFor(g, check_);
  leaving.removed_at_phase = usb::PhaseOf(g, leaving, usb::DocumentStage::kCodeLine);
  scanner_.sim().QueueDocument(leaving);
  auto queue = platform::win::MessageQueue::ForCurrentThread();
  EXPECT_TRUE(platform::win::testing::PumpFor([&] { return ErrorEventWith(events, ""); }))
      << ::testing::PrintToString(events.sink().texts());
  EXPECT_TRUE(scanner_.sim().removed());
  EXPECT_TRUE(scanner_.sim().document_in_track());
  // The worker has taken the loss in (the status word forgotten) whichever way it met it: the
  // driver saw the scanner leave (the device shows disabled meanwhile), or a command went
  // unanswered (the device stays enabled through the reconnection). Back when it has polled
  // the scanner again.
  const auto status = [&] { return app.Number("ScannerStatus"); };
  ASSERT_TRUE(platform::win::testing::PumpFor([&] { return status() == 0; }));
  scanner_.bus().Plug(scanner_.shared());
  ASSERT_TRUE(platform::win::testing::PumpFor(
      [&] { return app.Get("DeviceEnabled").integer() == pc::VARIANT_TRUE && status() != 0; }));
  // The lost document no longer holds the insertion, nor its paper the track.
  const int moves = Moves();
  InsertAndReadTheNextCheck(session);
  EXPECT_EQ(Moves(), moves + 1);
  EXPECT_FALSE(scanner_.sim().document_in_track());
}

// A check jams in the track: the application gets the scanner's feed error (20054 with the
// scanner's detail) and no code line; after the track is cleared and the input cleared, the next
// check is read.
TEST_F(NewerCheckScanApplicationTest, AJamIsReportedAndTheNextCheckIsReadAfterTheClear) {
  Session session(CreateControl());
  ASSERT_TRUE(session.events.advised());
  Application& app = session.app;
  AdvisedSink& events = session.events;
  OpenAndEnable(app);
  ASSERT_EQ(app.Rc("BeginInsertion", {V::I4(2000)}), opos::OPOS_SUCCESS);
  usb::SimDocument jamming = usb::TimelineFor(usb::GeometryOf(SimulatedUsbCheckScanner::kModel), check_);
  jamming.jam = usb::Jam{};
  jamming.jam->detail = 7;
  scanner_.sim().QueueDocument(jamming);
  auto queue = platform::win::MessageQueue::ForCurrentThread();
  EXPECT_TRUE(platform::win::testing::PumpFor([&] {
    return ErrorEventWith(events, "I4:20054,I4:7");
  })) << ::testing::PrintToString(events.sink().texts());
  // The jam stays in the track, its flags in every status the worker reads: it is told once.
  const std::uint64_t heard = scanner_.sim().frames_received();
  ASSERT_TRUE(platform::win::testing::PumpFor(
      [&] { return scanner_.sim().frames_received() > heard + 60; }));
  EXPECT_EQ(ErrorEventsWith(events, ""), 1) << ::testing::PrintToString(events.sink().texts());
  EXPECT_TRUE(events.DataEvents().empty()) << ::testing::PrintToString(events.DataEvents());
  EXPECT_TRUE(scanner_.sim().jammed());

  // The person clears the track; ClearInput ends the failed document (its completion, data 10).
  scanner_.sim().ClearJam();
  EXPECT_EQ(app.Rc("ClearInput"), opos::OPOS_SUCCESS);
  InsertAndReadTheNextCheck(session);
}

// A scanner that never powers up: enabling gives up within its bound and fails with 111, and the
// application goes on to release and close.
TEST_F(NewerCheckScanApplicationTest, AScannerThatNeverPowersUpFailsTheEnable) {
  scanner_.sim().set_reports_ready(false);
  pc::ComPtr<pc::IDispatch> co = CreateControl();
  ASSERT_TRUE(co);
  Application app(co.get());
  ASSERT_EQ(app.Rc("Open", {V::Utf8(device_)}), opos::OPOS_SUCCESS);
  ASSERT_EQ(app.Rc("ClaimDevice", {V::I4(1000)}), opos::OPOS_SUCCESS);
  {
    Watchdog watchdog("enabling a scanner that never powers up");
    EXPECT_EQ(app.Put("DeviceEnabled", {V::Bool(true)}), pc::S_OK);
  }
  EXPECT_EQ(app.Get("DeviceEnabled").integer(), pc::VARIANT_FALSE);
  EXPECT_EQ(app.Number("ResultCode"), opos::OPOS_E_FAILURE);
  {
    Watchdog watchdog("releasing and closing");
    EXPECT_EQ(app.Rc("ReleaseDevice"), opos::OPOS_SUCCESS);
    EXPECT_EQ(app.Rc("Close"), opos::OPOS_SUCCESS);
  }
}

}  // namespace
}  // namespace KVXCO::testing
