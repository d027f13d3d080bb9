// A missing character on the newer scanner's magnetic path, through every floor: the simulated
// USB scanner's read head finds no ink in a character's cell (the check's code line printed with
// that cell empty), the newer driver's reader gives a blank there, the service object splits the
// line, and the window, opened by a "ScanCheck" menu pick, refuses the check with the field
// named. Nothing reaches the loopback gateway simulator; a check read whole is charged after.
#include "scan_check_newer_fixture.h"

namespace {

using namespace checkscan_window_testing;
namespace usb = sim::usbscanner;

class ScanCheckNewerMissingTest : public NewerScannerWindowTest {
 protected:
  // One check through the scanner, to the scan's end with its image.
  void Scan(ScanCheck& f, const std::string& printed) {
    host_.ClearShown();
    f.RunScanCheck.Click();
    ASSERT_TRUE(f.Scanning()) << AllShown();
    scanner_.Feed(Check(printed));
    ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << AllShown();
    ASSERT_TRUE(host_.Shown().empty()) << AllShown();
    ASSERT_FALSE(f.ScanTrack.Text().empty());
  }

  win::ScopedClockOverride machine_time_{win::SystemClock()};
};

TEST_F(ScanCheckNewerMissingTest, AMissingCharacterOnTheMagneticPathIsNeverCharged) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "ConnectionType", "USB");
  ScanCheck& f = OpenFromMenu("KVX DS5100i");
  f.image_time_limit = 60s;
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  const struct {
    const char* printed;
    const char* named;
  } cases[] = {
      {"T021000021T 4455?67788O 2044", "The account number on the check was not read whole"},
      {"T021000021T 445566778?O 2044", "The account number on the check was not read whole"},
      {"T021000021T 4455667788O 20?4", "The check number on the check was not read whole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    ASSERT_NO_FATAL_FAILURE(Scan(f, c.printed));
    f.Command2.Click();
    EXPECT_TRUE(sim_.Requests().empty()) << "a check was sent to the gateway";
    ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
    EXPECT_TRUE(WasShown(c.named)) << AllShown();
  }
  ASSERT_NO_FATAL_FAILURE(Scan(f, "T021000021T 4455667788O 2044"));
  f.Command2.Click();
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u) << AllShown();
  EXPECT_EQ(Element(LastRequest(), "CheckAccount"), "xxxxxx7788");  // ten digits kept
  EXPECT_EQ(CheckSales(), 1);
}

}  // namespace
