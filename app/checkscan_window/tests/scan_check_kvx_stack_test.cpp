// The check-scan window's second family over the real stack: a "ScanCheck" menu pick opens the
// window; Scan drives KVXScanner over the registered control object "KVXCO.DAZIDUZ", the service
// object, its driver proxy with the registered older-family driver and the simulated scanner on
// a pseudo-terminal; the display image is written by the registered TIFF object. The check is
// charged at the loopback gateway simulator with its images. The scanner's device is "DERODE",
// whose claim is arbitrated between the user's processes by name (in the test program's own
// runtime folder).
#include "Recorder.h"
#include "SimulatedCheckScanner.h"
#include "app/checkscanner/result_texts.h"
#include "scan_check_fixture.h"

namespace {

using namespace checkscan_window_testing;

class ScanCheckStackTest : public ScanCheckWindowTest {
 protected:
  // The stack's workers, the service object's waits and the simulated scanner on its serial
  // line run on the machine's time, which a loaded machine (CI's, a soak's) stretches many times
  // over: a wait for the stack's next state (PumpUntil) is bounded only by the hang guard.
  void RegisterStack() {
    for (const char* server : {KJ_TARN_SERVER, KVXSO_SERVER, KVXCO_SERVER, KVXTIFF_SERVER}) {
      ASSERT_EQ(platform::com::testing::RunWithRoot(root(), {KJ_REGSVR, server}), 0) << server;
    }
    ASSERT_TRUE(scanner_.PointDeviceKey("DERODE"));
  }
  // The stack registered, a printed check in the scanner on its serial line, and the window
  // opened for it.
  ScanCheck& OpenWithCheckInTheScanner() {
    RegisterStack();
    const std::string image = PrintedCheck("T021000021T 0012345678O 1001");
    scanner_.LoadCheck("T021000021T 0012345678O 1001",
                       std::vector<std::uint8_t>(image.begin(), image.end()));
    a_GlobalFunctions::SaveCompanySetting(kCompany, "ConnectionType", "SERIAL");
    ScanCheck& f = OpenFromMenu("KVX DS5100i");
    // The stack runs on the machine's time: a loaded machine must not end a good scan early.
    f.image_time_limit = win::testing::kHangGuard;
    return f;
  }
  // Scan pressed until the scan runs. The claim's wait is the service object's, on the machine's
  // time: a claim that timed out on a loaded machine is tried again.
  void StartScan(ScanCheck& f) {
    const bool started = win::testing::WaitFor([&] {
      f.RunScanCheck.Click();
      if (f.Scanning()) return true;
      // The claim timed out: the scanner did not answer. Anything else ends the tries.
      if (!WasShown(kj::checkscanner::FaultAdvice(kj::checkscanner::ScannerFault::kNotAnswering))) {
        return true;
      }
      host_.ClearShown();
      return false;
    });
    ASSERT_TRUE(started && f.Scanning()) << AllShown();
  }

  // Pumps the window's thread until `done` holds while the stack works. A scan from the image
  // event to the document's end is some 2,000 frames to the scanner, each of which a loaded
  // machine stretches (two threads woken on each, the driver's and the scanner's): the hang
  // guard runs from the last frame the scanner heard, so a slow scan is waited for and a stalled
  // one is not.
  bool PumpWhileTheScannerHears(const std::function<bool()>& done) {
    for (;;) {
      const std::size_t heard = scanner_.sim().frame_count();
      const bool ended = PumpUntil([&] { return done() || scanner_.sim().frame_count() != heard; });
      if (done()) return true;
      if (!ended) return false;  // nothing heard for the whole guard: a hang
    }
  }

  KVXCO::testing::SimulatedCheckScanner scanner_;
  // The service object's waits (each event's confirmation, the image fetch's block) run on the
  // machine's time: on the fixture's simulated clock every one of them would end at once.
  win::ScopedClockOverride machine_time_{win::SystemClock()};
};

// Scan with the whole stack: the MICR fields arrive by the control object's DataEvent, the
// image event has the scanner store the image and fetches it, and the scanner is closed once the
// event has returned. The check is then charged with its images, and no file of the scan is left.
TEST_F(ScanCheckStackTest, CheckScannedThroughTheControlObjectStackIsCharged) {
  auto& f = OpenWithCheckInTheScanner();
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  host_.ClearShown();

  ASSERT_NO_FATAL_FAILURE(StartScan(f));
  EXPECT_FALSE(f.Command2.Enabled());
  EXPECT_FALSE(scanner_.sim().frames().empty());  // the driver talked to the scanner

  scanner_.CodeLineRead();
  ASSERT_TRUE(PumpUntil([&] { return !f.ScanTrack.Text().empty(); }));
  EXPECT_EQ(f.ScanTrack.Text(), "T021000021T 0012345678O 1001");
  EXPECT_EQ(f.RoutingNumber.Text(), "021000021");
  EXPECT_EQ(f.AccountNumber.Text(), "0012345678");
  scanner_.ImageReady();
  // The save in the scanner's store and the fetch run on the machine's time, as the window's
  // image bound does.
  ASSERT_TRUE(PumpWhileTheScannerHears([&] { return !f.Scanning(); }));
  EXPECT_TRUE(f.Command2.Enabled());
  EXPECT_TRUE(f.RunScanCheck.Enabled());
  // The window closed the scanner after the image event: another application claims it.
  {
    com::ComPtr<com::IDispatch> other;
    ASSERT_EQ(com::CreateInstanceByProgID("KVXCO.DAZIDUZ", com::IID_IDispatch, other.put_void()),
              com::S_OK);
    KVXCO::testing::Application app(other.get());
    EXPECT_EQ(app.Rc("Open", {Variant::Utf8("DERODE")}), opos::OPOS_SUCCESS);
    // A claim that timed out on a loaded machine is tried again (while this window held the
    // scanner, every try would time out).
    std::int32_t claimed = opos::OPOS_E_TIMEOUT;
    EXPECT_TRUE(win::testing::WaitFor([&] {
      claimed = app.Rc("ClaimDevice", {Variant::I4(1000)});
      return claimed != opos::OPOS_E_TIMEOUT;
    }));
    EXPECT_EQ(claimed, opos::OPOS_SUCCESS);
    EXPECT_EQ(app.Rc("Close"), opos::OPOS_SUCCESS);
  }
  // Nothing was reported: the capture mode, the save in the scanner and the fetch all held.
  EXPECT_EQ(Reports(), Texts{});
  for (const auto& shown : host_.Shown()) {
    EXPECT_EQ(shown.text.find("Result Code"), std::string::npos) << shown.text;
  }
  // The image event had the scanner store the document's image (next to the one it held).
  EXPECT_EQ(scanner_.sim().stored_images().size(), 2u);
  // The display file is named by the item reference number the scanner gave the document, and
  // holds the image bytes as the scanner delivered them.
  ASSERT_FALSE(f.DisplayImageFile.empty());
  EXPECT_EQ(f.DisplayImageFile.filename().string(),
            std::string("Display_") + KVXCO::testing::SimulatedCheckScanner::kIrn + "cPOS");
  EXPECT_EQ(kj::testing::ReadFileBytes(f.DisplayImageFile),
            PrintedCheck("T021000021T 0012345678O 1001"));
  ASSERT_FALSE(f.CheckThumbnail.Picture().empty());
  std::string identified;
  EXPECT_EQ(OnFile("identify -format %m", f.CheckThumbnail.Picture(), &identified), 0);
  EXPECT_EQ(identified, "BMP3");

  f.Command1.Click();  // Process and Close
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u)
      << (host_.Shown().empty() ? "" : host_.Shown()[0].Describe());
  const std::string body = LastRequest();
  EXPECT_EQ(Element(body, "MICR"), "T021000021T 0012345678O 1001");
  ExpectOnePageTiff(Element(body, "CheckFrontTIFF"));
  ExpectOnePageTiff(Element(body, "CheckBackTIFF"));
  EXPECT_NE(Element(body, "CheckFrontTIFF"), Element(body, "CheckBackTIFF"));
  EXPECT_TRUE(PaymentByRef("G" + Line(ResultBox(), "TRANS_ID")).has_value());
  EXPECT_EQ(CheckSales(), 1);
  EXPECT_FALSE(f.Visible());
  ExpectNoScanFiles(f);
}

// The scanner's cable pulled after the code line: the scan ends with a message (by the service
// object's error event or the window's 8 s bound for the image), the scanner is closed, the
// entries stay, and Clear leaves the window as it is.
TEST_F(ScanCheckStackTest, CablePulledAfterTheCodeLineEndsTheScanWithAMessage) {
  auto& f = OpenWithCheckInTheScanner();
  f.image_time_limit = 8s;
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  f.OrderDescription.SetText("March rent");
  host_.ClearShown();
  ASSERT_NO_FATAL_FAILURE(StartScan(f));
  scanner_.CodeLineRead();
  ASSERT_TRUE(PumpUntil([&] { return !f.ScanTrack.Text().empty(); }));
  scanner_.sim().PullCable();
  ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
  // The service object's error event for the lost line, or else the bound (which is what ends
  // it today: the driver does not report the pulled cable within those 8 seconds).
  EXPECT_TRUE(WasShown("The check scanner stopped the scan") ||
              WasShown("sent no image of it in time"))
      << AllShown();
  EXPECT_TRUE(f.RunScanCheck.Enabled());
  EXPECT_TRUE(f.Command2.Enabled());
  f.ClearCheckScan.Click();
  EXPECT_FALSE(f.Scanning());
  EXPECT_EQ(f.CustomerList.Text(), "Acme Tools");
  EXPECT_EQ(f.Billing_Phone.Text(), "217-555-0100");
  EXPECT_EQ(f.OrderDescription.Text(), "March rent");
  EXPECT_TRUE(sim_.Requests().empty());
}

}  // namespace
