// The check-scan window's second family over the newer scanner, through every floor: a
// "ScanCheck" menu pick opens the window; Scan drives KVXScanner over the registered control
// object "KVXCO.DAZIDUZ", the service object, its driver proxy with the registered newer driver,
// the agent that driver loads and the simulated USB scanner on the agent's bus (the company's
// connection type is "USB"). The check is charged at the loopback gateway simulator with its
// images. The program has a runtime folder of its own, so the claim of "DERODE" and the agent's
// pipes are its own.
#include <regex>

#include "app/checkscanner/result_texts.h"
#include "scan_check_newer_fault_fixture.h"

namespace {

using namespace checkscan_window_testing;
namespace usb = sim::usbscanner;

constexpr int kCheckHeight = 550;  // 2.75 inches

// The fault tables' fixture for its trace of the driver's time-outs: the promises about time
// below are checked by the time-outs spent, never by the clock.
class ScanCheckNewerStackTest : public ScanCheckFaultTest {
 protected:

  // Scan pressed with the scanner ready: the scan runs and the check goes through the scanner,
  // its code line reaching the window.
  void ScanTheCheck(ScanCheck& f) {
    f.RunScanCheck.Click();
    ASSERT_TRUE(f.Scanning()) << AllShown();
    EXPECT_FALSE(f.Command1.Enabled());
    EXPECT_GT(scanner_.sim().frames_received(), 0u);  // the driver talked to the scanner
    scanner_.Feed(Check(kPrinted));
    ASSERT_TRUE(PumpUntil([&] { return !f.ScanTrack.Text().empty(); })) << AllShown();
  }

  void ExpectTheEntriesKept(ScanCheck& f) {
    EXPECT_EQ(f.CustomerList.Text(), "Acme Tools");
    EXPECT_EQ(f.Billing_Phone.Text(), "217-555-0100");
    EXPECT_EQ(f.OrderDescription.Text(), "March rent");
  }

  // Scans the check and charges it, as after any earlier scan of the window.
  void ScanAndCharge(ScanCheck& f) {
    ASSERT_NO_FATAL_FAILURE(ScanTheCheck(f));
    EXPECT_EQ(f.ScanTrack.Text(), kPrinted);
    EXPECT_EQ(f.RoutingNumber.Text(), "011000015");
    EXPECT_EQ(f.AccountNumber.Text(), "1234567890");
    ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << AllShown();
    EXPECT_TRUE(f.Command1.Enabled());
    EXPECT_TRUE(f.RunScanCheck.Enabled());
    // Nothing was shown: the scanner keeps no image memory and was not asked to keep the image.
    EXPECT_TRUE(host_.Shown().empty()) << AllShown();
    // The window asks for the front only: one page of the check's size (its length along the
    // track by its height at 200 dpi, within what the edge search takes off).
    ASSERT_FALSE(f.DisplayImageFile.empty());
    std::string info;
    EXPECT_EQ(OnFile("tiffinfo", f.DisplayImageFile, &info), 0) << info;
    std::smatch size;
    const std::regex page(R"(Image Width: (\d+) Image Length: (\d+))");
    ASSERT_TRUE(std::regex_search(info, size, page)) << info;
    EXPECT_NEAR(std::stoi(size[1]), kCheckLines, 35);
    EXPECT_NEAR(std::stoi(size[2]), kCheckHeight, 35);
    EXPECT_EQ(info.find("TIFF Directory at offset", info.find("TIFF Directory at offset") + 1),
              std::string::npos);
    ASSERT_FALSE(f.CheckThumbnail.Picture().empty());

    f.Command1.Click();  // Process and Close
    ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u) << AllShown();
    const std::string body = LastRequest();
    EXPECT_EQ(Element(body, "MICR"), kPrinted);
    ExpectOnePageTiff(Element(body, "CheckFrontTIFF"));
    EXPECT_EQ(body.find("<CheckBackTIFF>"), std::string::npos);
    EXPECT_TRUE(PaymentByRef("G" + Line(ResultBox(), "TRANS_ID")).has_value());
    EXPECT_EQ(CheckSales(), 1);
    EXPECT_FALSE(f.Visible());
    ExpectNoScanFiles(f);
  }

  // A scan that ended without a check: Scan can be pressed again, the entries stay, nothing was
  // sent to the gateway.
  void ExpectTheScanEndedWithNothingCharged(ScanCheck& f) {
    EXPECT_TRUE(f.RunScanCheck.Enabled());
    ExpectTheEntriesKept(f);
    EXPECT_TRUE(sim_.Requests().empty());
  }

  // With the scanner back in order, the next Scan of the same window pays.
  void ScanAgainAndCharge(ScanCheck& f) {
    host_.ClearShown();
    f.image_time_limit = 60s;
    ScanAndCharge(f);
  }

  // The trace lines of the service object's power-up limit that ran out from line `from` on.
  std::size_t PowerUpLimitsSpent(std::size_t from) {
    const std::vector<std::string> lines = trace_.lines();
    std::size_t n = 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].find("the scanner did not power up") != std::string::npos) ++n;
    }
    return n;
  }
};

// The whole road: the scanner opened, claimed and enabled over USB, the code line by the data
// event, the image fetched and written by the TIFF object, the scanner closed, and the check
// charged with its images: one sale at the gateway.
TEST_F(ScanCheckNewerStackTest, CheckScannedThroughTheNewerDriverIsCharged) {
  ScanCheck& f = OpenForTheNewerScanner();
  ScanAndCharge(f);
}

// A scanner that never powers up: the enable gives up within its bound, the window says why,
// the scan ends with the entries kept, and once the scanner is ready the next Scan pays.
TEST_F(ScanCheckNewerStackTest, AScannerThatNeverBecomesReadyIsReportedAndTheWindowScansAgain) {
  ScanCheck& f = OpenForTheNewerScanner();
  scanner_.sim().set_reports_ready(false);
  const std::size_t pressed = TraceMark();
  f.RunScanCheck.Click();
  // The enable gave up at the service object's power-up limit, once, having spent none of the
  // driver's time-outs: the scanner answered every command, it never showed ready.
  EXPECT_EQ(PowerUpLimitsSpent(pressed), 1u);
  const TimeOuts spent = TimeOutsSpent(pressed, TraceMark());
  EXPECT_EQ(spent.reply_waits, 0u);
  EXPECT_EQ(spent.arrival_waits, 0u);
  EXPECT_FALSE(f.Scanning());
  // One box, in plain words, with no procedure or library call in it.
  ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
  EXPECT_TRUE(WasShown(kj::checkscanner::FaultAdvice(kj::checkscanner::ScannerFault::kNotConnected)))
      << AllShown();
  EXPECT_TRUE(Reports().empty()) << AllShown();
  EXPECT_TRUE(f.RunScanCheck.Enabled());
  EXPECT_TRUE(f.Command1.Enabled());
  ExpectTheEntriesKept(f);
  EXPECT_TRUE(sim_.Requests().empty());

  scanner_.sim().set_reports_ready(true);
  host_.ClearShown();
  ScanAndCharge(f);
}

// The scanner leaves the bus after the code line: the scan ends with a message within its
// bound, the entries stay, Clear leaves the window as it is, nothing is charged, and with the
// scanner plugged back the next Scan pays.
TEST_F(ScanCheckNewerStackTest, ARemovalMidDocumentEndsTheScanWithAMessage) {
  ScanCheck& f = OpenForTheNewerScanner();
  f.image_time_limit = 8s;
  ASSERT_NO_FATAL_FAILURE(ScanTheCheck(f));
  const std::size_t removed = TraceMark();
  scanner_.bus().Unplug(scanner_.sim().identity().path);
  ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
  ExpectWithinTheScannersTimeOuts(TimeOutsSpent(removed, TraceMark()), "the scan");
  // The service object's error event, the image fetch that found no scanner, or else the bound.
  EXPECT_TRUE(WasShown("The check scanner stopped the scan") ||
              WasShown("the scanner gave no image") || WasShown("sent no image of it in time"))
      << AllShown();
  EXPECT_TRUE(f.RunScanCheck.Enabled());
  EXPECT_TRUE(f.Command2.Enabled());
  f.ClearCheckScan.Click();
  EXPECT_FALSE(f.Scanning());
  ExpectTheEntriesKept(f);
  EXPECT_TRUE(sim_.Requests().empty());

  scanner_.bus().Plug(scanner_.shared());
  ScanAgainAndCharge(f);
}

// Scan pressed while the scanner is off the bus: the scan ends with the window's own words and
// the entries kept; once the scanner is plugged back in, the next Scan of the same window (and
// of the same process) pays.
TEST_F(ScanCheckNewerStackTest, AScanWithTheScannerAbsentFailsAndTheScanAfterThePlugPays) {
  ScanCheck& f = OpenForTheNewerScanner();
  scanner_.bus().Unplug(scanner_.sim().identity().path);
  const std::size_t pressed = TraceMark();
  f.RunScanCheck.Click();
  ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
  ExpectWithinTheScannersTimeOuts(TimeOutsSpent(pressed, TraceMark()), "the click");
  EXPECT_TRUE(WasShown(kj::checkscanner::FaultAdvice(kj::checkscanner::ScannerFault::kNotConnected)))
      << AllShown();
  ExpectTheScanEndedWithNothingCharged(f);

  scanner_.bus().Plug(scanner_.shared());
  ScanAgainAndCharge(f);
}

// The scanner leaves the bus while the window waits for a check, before any document: the scan
// ends, and with the scanner back the next Scan pays.
TEST_F(ScanCheckNewerStackTest, ARemovalWhileWaitingForTheCheckLeavesTheNextScanWorking) {
  ScanCheck& f = OpenForTheNewerScanner();
  f.image_time_limit = 8s;
  f.RunScanCheck.Click();
  ASSERT_TRUE(f.Scanning()) << AllShown();
  scanner_.bus().Unplug(scanner_.sim().identity().path);
  ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
  ExpectTheScanEndedWithNothingCharged(f);

  scanner_.bus().Plug(scanner_.shared());
  ScanAgainAndCharge(f);
}

// A check jams in the track: the scanner's error ends the scan, nothing is charged, and once
// the track is cleared the next check pays.
TEST_F(ScanCheckNewerStackTest, AJammedCheckEndsTheScanAndAfterTheClearTheNextCheckPays) {
  ScanCheck& f = OpenForTheNewerScanner();
  f.image_time_limit = 8s;
  f.RunScanCheck.Click();
  ASSERT_TRUE(f.Scanning()) << AllShown();
  const usb::ModelGeometry g = usb::GeometryOf(KVXCO::testing::SimulatedUsbCheckScanner::kModel);
  usb::SimDocument jamming = usb::TimelineFor(g, Check(kPrinted));
  jamming.jam = usb::Jam{};
  scanner_.sim().QueueDocument(jamming);
  ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
  EXPECT_TRUE(scanner_.sim().jammed());
  EXPECT_FALSE(host_.Shown().empty());
  EXPECT_TRUE(f.ScanTrack.Text().empty());
  ExpectTheScanEndedWithNothingCharged(f);

  scanner_.sim().ClearJam();
  ScanAgainAndCharge(f);
}

}  // namespace
