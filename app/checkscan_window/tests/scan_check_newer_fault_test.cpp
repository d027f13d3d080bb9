// The scanner's faults through every floor: the check-scan window, opened by a "ScanCheck" menu
// pick, scans over the registered control object "KVXCO.DAZIDUZ", the service object, its driver
// proxy with the registered newer driver, the agent that driver loads and the simulated USB
// scanner on the agent's bus. The scanner reports a fault of a document at a stage of it (taken
// in, its code line read, its image ready, leaving the track), or leaves the bus there. Nothing
// of such a check is charged, the window's boxes are emptied, one box says what to do, and the
// next check of the same window, in the same process, pays.
#include <functional>
#include <thread>

#include "Recorder.h"
#include "app/checkscanner/kvx_scanner.h"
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
// The scanner's command that moves a document (out of the track, to the exit).
constexpr std::uint8_t kMoveDocument = 0x4E;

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

// An application that keeps the control object open from one check to the next (the window
// closes it after each): the scanner leaves the bus at a stage of a document. The application
// hears of the lost document; an insertion it asks for while the scanner is away fails at once
// and is not started later behind its back (the paper stays where it is). Once the scanner is
// back, the next insertion ejects the paper the removal left, waits for a new check and reads
// it, with no ClearInput. The window then pays the check after it, once.
class ScanCheckOpenControlTest : public ScanCheckFaultTest,
                                 public ::testing::WithParamInterface<usb::DocumentStage> {
 protected:
  // Whether a data event of `status` came after the first `from` data events.
  static bool DataEventAfter(KVXCO::testing::AdvisedSink& events, std::size_t from,
                             int status) {
    const std::vector<std::string> data = events.DataEvents();
    const std::string wanted = "1(I4:" + std::to_string(status) + ")";
    return data.size() > from &&
           std::find(data.begin() + static_cast<std::ptrdiff_t>(from), data.end(), wanted) !=
               data.end();
  }
  static bool ErrorEventCame(KVXCO::testing::AdvisedSink& events) {
    for (const std::string& text : events.sink().texts()) {
      if (text.rfind(std::to_string(KVXCO::DISPID_ErrorEvent) + "(", 0) == 0) return true;
    }
    return false;
  }
};

TEST_P(ScanCheckOpenControlTest, AfterARemovalTheNextInsertionReadsTheNextCheck) {
  const usb::DocumentStage stage = GetParam();
  {
    kj::checkscanner::ScannerObjects objects;
    auto made = objects.Scanner();
    ASSERT_TRUE(made.ok()) << made.status().ToString();
    kj::checkscanner::KVXScanner& kvx = **made;
    KVXCO::testing::Application app(objects.control());
    KVXCO::testing::AdvisedSink events(objects.control());
    ASSERT_TRUE(events.advised());
    // Data events enabled again after each one, as an application does.
    events.sink().on_event = [&](const std::string& text) {
      if (text.rfind("1(", 0) == 0) (void)app.Put("DataEventEnabled", {Variant::Bool(true)});
    };
    for (kj::base::Status s : {kvx.OpenScanner(), kvx.ClaimScanner(), kvx.EnableScanner(1)}) {
      ASSERT_TRUE(s.ok()) << s.ToString();
    }
    const auto status = [&] { return app.Number("ScannerStatus"); };
    ASSERT_TRUE(PumpUntil([&] { return status() != 0; }, 60s));

    ASSERT_EQ(app.Rc("BeginInsertion", {Variant::I4(30000)}), opos::OPOS_SUCCESS);
    usb::SimDocument leaving = Timeline();
    leaving.removed_at_phase = PhaseOf(leaving, stage);
    scanner_.sim().QueueDocument(std::move(leaving));
    ASSERT_TRUE(PumpUntil([&] { return scanner_.sim().removed(); }, 60s)) << "the scanner stayed";
    // The service object has taken the loss in (the status word forgotten) and told it.
    ASSERT_TRUE(PumpUntil([&] { return status() == 0 && ErrorEventCame(events); }, 60s))
        << ::testing::PrintToString(events.sink().texts());
    // Refused as illegal while the device shows disabled (the driver saw the scanner leave), a
    // failure while it reconnects showing enabled.
    const std::int32_t away = app.Rc("BeginInsertion", {Variant::I4(30000)});
    EXPECT_TRUE(away == opos::OPOS_E_ILLEGAL || away == opos::OPOS_E_FAILURE) << away;

    scanner_.bus().Plug(scanner_.shared());
    ASSERT_TRUE(PumpUntil(
        [&] { return app.Get("DeviceEnabled").integer() == com::VARIANT_TRUE && status() != 0; },
        60s));
    // Back with the scanner, the service object has connected and polls it (far more commands
    // than its connection and a request's first steps take): the insertion that failed has
    // moved nothing.
    const std::uint64_t heard = scanner_.sim().frames_received();
    ASSERT_TRUE(PumpUntil([&] { return scanner_.sim().frames_received() > heard + 60; }, 60s));
    EXPECT_EQ(scanner_.sim().document_in_track(), stage != usb::DocumentStage::kEject);

    const std::size_t before = events.DataEvents().size();
    EXPECT_EQ(app.Rc("BeginInsertion", {Variant::I4(30000)}), opos::OPOS_SUCCESS)
        << app.Number("ResultCodeExtended");
    EXPECT_EQ(app.Number("ResultCodeExtended"), 0);
    EXPECT_FALSE(scanner_.sim().document_in_track());
    scanner_.sim().QueueDocument(Timeline());
    ASSERT_TRUE(PumpUntil([&] { return DataEventAfter(events, before, 0); }, 60s))
        << ::testing::PrintToString(events.DataEvents());
    EXPECT_EQ(app.Get("RawData").bstr().ToUtf8(), kPrinted);
    ASSERT_TRUE(PumpUntil([&] { return DataEventAfter(events, before, 10); }, 60s))
        << ::testing::PrintToString(events.DataEvents());
    EXPECT_EQ(app.Rc("EndInsertion"), opos::OPOS_SUCCESS);
    EXPECT_TRUE(kvx.CloseScanner().ok());
  }
  ScanCheck& f = OpenForTheNewerScanner();
  int paid = 0;
  ExpectTheNextCheckPays(f, &paid);
  EXPECT_EQ(CheckSales(), 1);
}

INSTANTIATE_TEST_SUITE_P(Stages, ScanCheckOpenControlTest, ::testing::ValuesIn(kStages),
                         [](const auto& info) {
                           switch (info.param) {
                             case usb::DocumentStage::kFeed: return std::string("TakingIn");
                             case usb::DocumentStage::kCodeLine: return std::string("CodeLine");
                             case usb::DocumentStage::kImage: return std::string("Image");
                             case usb::DocumentStage::kEject: return std::string("Leaving");
                           }
                           return std::string();
                         });

}  // namespace
