// The scanner's faults through every floor (scan_check_newer_fault_fixture.h): the scanner
// reports a fault of a document at a stage of it (taken in, its code line read, its image ready,
// leaving the track). Nothing of such a check is charged, the window's boxes are emptied, one box
// says what to do, and the next check of the same window, in the same process, pays.
#include "scan_check_newer_fault_fixture.h"

#include <algorithm>
#include <string_view>

namespace {

using namespace checkscan_window_testing;

// Each fault flag the scanner reports for a document, at each stage of it: the window is told
// at the document's end at the latest (the late ones after the code line and the image are in
// its boxes), voids the check, and says what to do.
struct FlagCase {
  const char* name;
  // Puts the fault into the document at the phase.
  std::function<void(usb::SimDocument&, std::size_t)> place;
  ScannerFault told;
  bool stays_in_track;  // the person takes it out before the next check
};

const FlagCase kFlags[] = {
    // The check's feed went wrong but the scanner moved it on out of the track: not stuck.
    {"FeedFailed",
     [](usb::SimDocument& d, std::size_t p) { d.faults.push_back({p, 0x400, 58, 3}); },
     ScannerFault::kFeedFailed, false},
    {"DoubleFeed",
     [](usb::SimDocument& d, std::size_t p) { d.faults.push_back({p, 0x400, 58, 15}); },
     ScannerFault::kDoubleFeed, false},
    {"Jam",
     [](usb::SimDocument& d, std::size_t p) {
       d.jam = usb::Jam{};
       d.jam->at_phase = p;
     },
     ScannerFault::kJam, true},
    {"LostImage",
     [](usb::SimDocument& d, std::size_t p) { d.faults.push_back({p, 0x20, 58, 0}); },
     ScannerFault::kNotRead, false},
    // A double feed comes before any other fault of the document, told first or last.
    {"DoubleFeedWithALostImage",
     [](usb::SimDocument& d, std::size_t p) {
       d.faults.push_back({p, 0x20, 0, 0});
       d.faults.push_back({p, 0x400, 58, 15});
     },
     ScannerFault::kDoubleFeed, false},
    {"DoubleFeedInAFloodOfFlags",
     [](usb::SimDocument& d, std::size_t p) {
       d.faults.push_back({p, 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x1, 0, 0});
       d.faults.push_back({p, 0x400, 58, 15});
     },
     ScannerFault::kDoubleFeed, false},
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class ScanCheckFlagTest : public ScanCheckFaultTest,
                          public ::testing::WithParamInterface<FlagCase> {};

TEST_P(ScanCheckFlagTest, AFaultAtAnyStageVoidsTheCheckAndTheNextCheckPays) {
  const FlagCase& c = GetParam();
  ScanCheck& f = OpenForTheNewerScanner();
  int paid = 0;
  for (usb::DocumentStage stage : kStages) {
    SCOPED_TRACE(StageName(stage));
    usb::SimDocument faulty = Timeline();
    c.place(faulty, PhaseOf(faulty, stage));
    ASSERT_NO_FATAL_FAILURE(ScanDocument(f, std::move(faulty)));
    ExpectTheCheckVoided(f, FaultAdvice(c.told), static_cast<std::size_t>(paid));
    EXPECT_EQ(scanner_.sim().document_in_track(), c.stays_in_track);
    if (c.stays_in_track) scanner_.sim().ClearJam();  // the person takes the check out
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextCheckPays(f, &paid));
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, ScanCheckFlagTest, ::testing::ValuesIn(kFlags),
                         [](const auto& info) { return std::string(info.param.name); });

// The scanner is busy and refuses the request for the feed failure's detail of a double feed in
// a flood of flags: twice over with every retry of the exchange, then it answers, and the person
// is told a double feed, never a plain failed feed; at every read the service object makes, and
// the person is told the feed failed and that two checks may have gone through. Either way the
// next check pays.
TEST_F(ScanCheckFaultTest, ADoubleFeedWhoseDetailTheScannerRefusesIsNeverToldAsAPlainFailedFeed) {
  constexpr std::uint8_t kErrorDetailsCommand = 0x48;
  const FlagCase* flood = std::find_if(std::begin(kFlags), std::end(kFlags), [](const FlagCase& c) {
    return std::string_view(c.name) == "DoubleFeedInAFloodOfFlags";
  });
  ASSERT_NE(flood, std::end(kFlags));
  const struct {
    int refused;          // replies refused: three tries an exchange
    ScannerFault told;
    std::size_t asked;    // exchanges' frames sent
  } cases[] = {
      {6, ScannerFault::kDoubleFeed, 7},              // two exchanges refused, then the answer
      {9, ScannerFault::kFeedFailedMaybeDouble, 9},   // each of the three reads refused
  };
  ScanCheck& f = OpenForTheNewerScanner();
  int paid = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    usb::SimDocument faulty = Timeline();
    flood->place(faulty, PhaseOf(faulty, usb::DocumentStage::kImage));
    scanner_.sim().set_keep_log(true);
    const std::size_t before = scanner_.sim().received().size();
    scanner_.sim().set_faults(
        {.error_code = 0xD3, .refuse_command = kErrorDetailsCommand, .refused_replies = c.refused});
    ASSERT_NO_FATAL_FAILURE(ScanDocument(f, std::move(faulty)));
    ExpectTheCheckVoided(f, FaultAdvice(c.told), static_cast<std::size_t>(paid));
    std::size_t asked = 0;
    const std::vector<std::vector<std::uint8_t>> received = scanner_.sim().received();
    for (std::size_t i = before; i < received.size(); ++i) {
      if (received[i].size() > 1 && received[i][1] == kErrorDetailsCommand) ++asked;
    }
    EXPECT_EQ(asked, c.asked);
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextCheckPays(f, &paid));
  }
}

}  // namespace
