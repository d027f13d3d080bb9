// Paper left in the scanner's track and the scanner leaving the bus, through every floor
// (scan_check_newer_fault_fixture.h): nothing of such a check is charged, the window's boxes are
// emptied, one box says what to do, and the next check of the same window, in the same process,
// pays.
#include "platform/win/testing/private_runtime_folder.h"
#include "scan_check_newer_fault_fixture.h"

namespace {

using namespace checkscan_window_testing;

[[maybe_unused]] ::testing::Environment* const g_runtime = ::testing::AddGlobalTestEnvironment(
    new platform::win::testing::PrivateRuntimeFolder("kj-scremove-run"));

// A jammed check left in the scanner: the next Scan says the check is stuck (the eject cannot
// move it) and charges nothing; once the person takes it out, the next check pays.
TEST_F(ScanCheckFaultTest, AJammedCheckLeftInTheScannerIsToldAsStuck) {
  ScanCheck& f = OpenForTheNewerScanner();
  usb::SimDocument jamming = Timeline();
  jamming.jam = usb::Jam{};
  jamming.jam->at_phase = PhaseOf(jamming, usb::DocumentStage::kCodeLine);
  ASSERT_NO_FATAL_FAILURE(ScanDocument(f, std::move(jamming)));
  ExpectTheCheckVoided(f, FaultAdvice(ScannerFault::kJam), 0);

  host_.ClearShown();
  f.RunScanCheck.Click();
  ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); }, 60s)) << "the scan never ended";
  ExpectTheCheckVoided(f, FaultAdvice(ScannerFault::kJam), 0);
  EXPECT_TRUE(scanner_.sim().jammed());

  scanner_.sim().ClearJam();
  int paid = 0;
  ExpectTheNextCheckPays(f, &paid);
}

// The scanner leaves the bus at a stage of the document (and comes back at once, after 0.2 s,
// or leaves a second time right after its return): the check is voided, the paper left in the
// track is ejected by the next scan, and the next check pays in the same process. When the
// scanner is pulled again as the next scan ejects that paper, that scan ends at once as well,
// having asked nothing more of the scanner than the eject, and the paper is ejected on its
// return.
struct RemovalCase {
  const char* name;
  usb::DocumentStage stage;
  std::chrono::milliseconds away;
  bool twice;
  bool again_at_the_eject = false;
};

const RemovalCase kRemovals[] = {
    {"TakingIn", usb::DocumentStage::kFeed, 0ms, false},
    {"CodeLine", usb::DocumentStage::kCodeLine, 0ms, false},
    {"Image", usb::DocumentStage::kImage, 0ms, false},
    {"Leaving", usb::DocumentStage::kEject, 0ms, false},
    {"TwiceInARow", usb::DocumentStage::kCodeLine, 0ms, true},
    {"ForAFifthOfASecond", usb::DocumentStage::kFeed, 200ms, false},
    {"AgainAsThePaperLeftIsEjected", usb::DocumentStage::kCodeLine, 0ms, false, true},
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class ScanCheckRemovalTest : public ScanCheckFaultTest,
                             public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(ScanCheckRemovalTest, ARemovalAtAnyStageVoidsTheCheckAndTheNextCheckPays) {
  const RemovalCase& c = GetParam();
  ScanCheck& f = OpenForTheNewerScanner();
  usb::SimDocument leaving = Timeline();
  leaving.removed_at_phase = PhaseOf(leaving, c.stage);
  host_.ClearShown();
  f.RunScanCheck.Click();
  ASSERT_TRUE(f.Scanning()) << AllShown();
  scanner_.sim().QueueDocument(std::move(leaving));
  ASSERT_TRUE(PumpUntil([&] { return scanner_.sim().removed(); }, 60s)) << "the scanner stayed";
  if (c.away > 0ms) std::this_thread::sleep_for(c.away);  // how long the scanner is away
  scanner_.bus().Plug(scanner_.shared());
  if (c.twice) {
    scanner_.bus().Unplug(scanner_.sim().identity().path);
    scanner_.bus().Plug(scanner_.shared());
  }
  ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); }, 60s)) << "the scan never ended";
  ExpectTheCheckVoided(f, FaultAdvice(ScannerFault::kNotConnected), 0);
  EXPECT_EQ(scanner_.sim().document_in_track(), c.stage != usb::DocumentStage::kEject);
  if (c.again_at_the_eject) {
    usb::Faults pulled;
    pulled.remove_on_command = kMoveDocument;
    scanner_.sim().set_faults(pulled);
    const std::size_t away_before = scanner_.sim().away_commands().size();
    host_.ClearShown();
    f.RunScanCheck.Click();
    ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); }, 60s)) << "the scan never ended";
    ASSERT_TRUE(scanner_.sim().removed());
    ExpectTheCheckVoided(f, FaultAdvice(ScannerFault::kNotConnected), 0);
    // While the scanner was away the scan waited for the eject's own answer only (the driver
    // tries a command again before it gives up), not for a further command's. (The agent's
    // own polls go on until the driver lets it go.)
    const std::vector<std::uint8_t> away = scanner_.sim().away_commands();
    for (std::size_t i = away_before; i < away.size(); ++i) {
      if (away[i] == usb::kLocalCommand) continue;
      EXPECT_EQ(away[i], kMoveDocument) << "command " << i - away_before << " while away";
    }
    EXPECT_TRUE(scanner_.sim().document_in_track());
    scanner_.bus().Plug(scanner_.shared());
  }
  int paid = 0;
  ExpectTheNextCheckPays(f, &paid);
  EXPECT_FALSE(scanner_.sim().document_in_track());
}

INSTANTIATE_TEST_SUITE_P(Removals, ScanCheckRemovalTest, ::testing::ValuesIn(kRemovals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
