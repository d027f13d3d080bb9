// The check-scan window over the newer scanner, through every floor: the registered control
// object "KVXCO.DAZIDUZ", service object and TIFF object, the newer driver's registration for
// "DERODE", the agent it loads and the simulated USB scanner on the agent's bus.
#pragma once

#include <chrono>
#include <string>

#include "SimulatedUsbCheckScanner.h"
#include "scan_check_fixture.h"

namespace checkscan_window_testing {

class NewerScannerWindowTest : public ScanCheckWindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scanner_.ready()) << "the agent or the simulated scanner did not start";
    for (const char* server : {KVXSO_SERVER, KVXCO_SERVER, KVXTIFF_SERVER}) {
      ASSERT_EQ(platform::com::testing::RunWithRoot(root(), {KJ_REGSVR, server}), 0) << server;
    }
    ASSERT_TRUE(scanner_.Register(root(), "DERODE"));
  }
  // The window goes before the scanner and its bus do.
  void TearDown() override { CloseWindow(); }

  static constexpr int kCheckLines = 700;  // 3.5 inches at 200 dpi

  // A check with both sides and the code line `printed` on its
  // magnetic track, as the simulated scanner's own read head reads it off the simulated paper's
  // print ("?" is a cell without ink).
  static sim::usbscanner::CheckDocument Check(const std::string& printed) {
    namespace usb = sim::usbscanner;
    const usb::ModelGeometry g = usb::GeometryOf(KVXCO::testing::SimulatedUsbCheckScanner::kModel);
    usb::CheckDocument check = usb::MakeCheck(g, kCheckLines, 11);
    check.micr = usb::CodeLineStream(g, printed, 11);
    return check;
  }

  // The window opened for the newer scanner with a customer chosen and the user's entries typed.
  ScanCheck& OpenForTheNewerScanner() {
    using namespace std::chrono_literals;
    a_GlobalFunctions::SaveCompanySetting(kCompany, "ConnectionType", "USB");
    ScanCheck& f = OpenFromMenu("KVX DS5100i");
    // The stack runs on the machine's time: a loaded machine must not end a good scan early.
    f.image_time_limit = 60s;
    f.CustomerList.ChooseText("Acme Tools");
    f.Billing_Phone.SetText("217-555-0100");
    f.OrderDescription.SetText("March rent");
    host_.ClearShown();
    return f;
  }

  KVXCO::testing::SimulatedUsbCheckScanner scanner_;
};

}  // namespace checkscan_window_testing
