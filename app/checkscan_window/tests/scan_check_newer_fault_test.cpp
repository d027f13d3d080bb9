// The scanner's faults through every floor: the check-scan window, opened by a "ScanCheck" menu
// pick, scans over the registered control object "KVXCO.DAZIDUZ", the service object, its driver
// proxy with the registered newer driver, the agent that driver loads and the simulated USB
// scanner on the agent's bus. The scanner reports a fault of a document at a stage of it (taken
// in, its code line read, its image ready, leaving the track), or leaves the bus there. Nothing
// of such a check is charged, the window's boxes are emptied, one box says what to do, and the
// next check of the same window, in the same process, pays.
#include <functional>
#include <thread>

#include "app/checkscanner/result_texts.h"
#include "platform/win/testing/private_runtime_folder.h"
#include "scan_check_newer_fixture.h"

namespace {

using namespace checkscan_window_testing;
namespace usb = sim::usbscanner;
using kj::checkscanner::FaultAdvice;
using kj::checkscanner::ScannerFault;

[[maybe_unused]] ::testing::Environment* const g_runtime = ::testing::AddGlobalTestEnvironment(
    new platform::win::testing::PrivateRuntimeFolder("kj-scfault-run"));

constexpr char kPrinted[] = "T011000015T 1234567890O 0101";

constexpr usb::DocumentStage kStages[] = {usb::DocumentStage::kFeed, usb::DocumentStage::kCodeLine,
                                          usb::DocumentStage::kImage, usb::DocumentStage::kEject};
const char* StageName(usb::DocumentStage s) {
  switch (s) {
    case usb::DocumentStage::kFeed: return "taken in";
    case usb::DocumentStage::kCodeLine: return "code line";
    case usb::DocumentStage::kImage: return "image";
    case usb::DocumentStage::kEject: return "leaving the track";
  }
  return "";
}

class ScanCheckFaultTest : public NewerScannerWindowTest {
 protected:

  // The model's timeline of the check.
  static usb::SimDocument Timeline() {
    const usb::ModelGeometry g = usb::GeometryOf(KVXCO::testing::SimulatedUsbCheckScanner::kModel);
    return usb::TimelineFor(g, Check(kPrinted));
  }
  static std::size_t PhaseOf(const usb::SimDocument& d, usb::DocumentStage stage) {
    return usb::PhaseOf(usb::GeometryOf(KVXCO::testing::SimulatedUsbCheckScanner::kModel), d,
                        stage);
  }

  // Scan pressed and `document` fed; the scan runs to its end.
  void ScanDocument(ScanCheck& f, usb::SimDocument document) {
    host_.ClearShown();
    f.RunScanCheck.Click();
    ASSERT_TRUE(f.Scanning()) << AllShown();
    scanner_.sim().QueueDocument(std::move(document));
    ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); }, 60s)) << "the scan never ended";
  }

  // Nothing of the faulted check stays to be charged: its boxes, thumbnail and files are gone,
  // the entries stay, one box said `told`, and Process sends nothing.
  void ExpectTheCheckVoided(ScanCheck& f, const std::string& told, std::size_t requests) {
    EXPECT_EQ(f.ScanTrack.Text(), "");
    EXPECT_EQ(f.RoutingNumber.Text(), "");
    EXPECT_EQ(f.AccountNumber.Text(), "");
    EXPECT_EQ(f.CheckNumber.Text(), "");
    EXPECT_TRUE(f.CheckThumbnail.Picture().empty());
    EXPECT_TRUE(f.DisplayImageFile.empty());
    EXPECT_EQ(f.ScanFiles(), nullptr);
    EXPECT_EQ(f.CustomerList.Text(), "Acme Tools");
    EXPECT_EQ(f.OrderDescription.Text(), "March rent");
    ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
    EXPECT_TRUE(WasShown(told)) << AllShown();
    EXPECT_TRUE(f.RunScanCheck.Enabled());
    f.Command2.Click();  // Process and New
    EXPECT_EQ(sim_.Requests().size(), requests) << "a faulted check was sent to the gateway";
  }

  // The next check of the window is read whole and charged (the window stays open for more).
  void ExpectTheNextCheckPays(ScanCheck& f, int* paid) {
    ASSERT_NO_FATAL_FAILURE(ScanDocument(f, Timeline()));
    ASSERT_TRUE(host_.Shown().empty()) << AllShown();
    EXPECT_EQ(f.ScanTrack.Text(), kPrinted);
    ASSERT_FALSE(f.DisplayImageFile.empty());
    // Each payment its own amount: the gateway refuses the same sale twice in a row.
    f.Amount.SetText(std::to_string(151 + *paid) + ".00");
    // Acme Tools owes 151.00 in all: the first payment pays it, the second is left as a credit,
    // which the window tells before it charges the customer's invoices again; Yes charges.
    const bool in_credit = *paid > 1;
    if (in_credit) host_.AnswerMessageBox(platform::ui::vbYes);
    f.Command2.Click();
    const std::vector<std::string> boxes = host_.MessageBoxTexts();
    ASSERT_EQ(boxes.size(), in_credit ? 2u : 1u) << AllShown();
    if (in_credit) {
      EXPECT_EQ(boxes[0].rfind("Acme Tools holds a credit of ", 0), 0u) << boxes[0];
    }
    ASSERT_EQ(boxes.back().rfind("The transaction was successful.", 0), 0u) << AllShown();
    EXPECT_EQ(Element(LastRequest(), "MICR"), kPrinted);
    EXPECT_EQ(CheckSales(), ++*paid);
    // Process and New leaves the window for the next payment.
    f.CustomerList.ChooseText("Acme Tools");
    f.Billing_Phone.SetText("217-555-0100");
    f.OrderDescription.SetText("March rent");
    f.Amount.SetText("151.00");
  }

  win::ScopedClockOverride machine_time_{win::SystemClock()};
};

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
    {"FeedFailed",
     [](usb::SimDocument& d, std::size_t p) { d.faults.push_back({p, 0x400, 58, 3}); },
     ScannerFault::kJam, false},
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
// track is ejected by the next scan, and the next check pays in the same process.
struct RemovalCase {
  const char* name;
  usb::DocumentStage stage;
  std::chrono::milliseconds away;
  bool twice;
};

const RemovalCase kRemovals[] = {
    {"TakingIn", usb::DocumentStage::kFeed, 0ms, false},
    {"CodeLine", usb::DocumentStage::kCodeLine, 0ms, false},
    {"Image", usb::DocumentStage::kImage, 0ms, false},
    {"Leaving", usb::DocumentStage::kEject, 0ms, false},
    {"TwiceInARow", usb::DocumentStage::kCodeLine, 0ms, true},
    {"ForAFifthOfASecond", usb::DocumentStage::kFeed, 200ms, false},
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
  int paid = 0;
  ExpectTheNextCheckPays(f, &paid);
  EXPECT_FALSE(scanner_.sim().document_in_track());
}

INSTANTIATE_TEST_SUITE_P(Removals, ScanCheckRemovalTest, ::testing::ValuesIn(kRemovals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
