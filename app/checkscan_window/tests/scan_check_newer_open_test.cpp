// An application that keeps the scanner's control object open, through every floor
// (scan_check_newer_fault_fixture.h), and the window that pays the check after it.
#include <algorithm>
#include <thread>

#include "Recorder.h"
#include "app/checkscanner/kvx_scanner.h"
#include "scan_check_newer_fault_fixture.h"

namespace {

using namespace checkscan_window_testing;

// An application that keeps the control object open from one check to the next (the window
// closes it after each): the scanner leaves the bus at a stage of a document. The application
// hears of the lost document; an insertion it asks for while the scanner is away fails at once
// and is not started later behind its back (the paper stays where it is). Once the scanner is
// back, the next insertion ejects the paper the removal left, waits for a new check and reads
// it, with no ClearInput. The window then pays the check after it, once.
class OpenControlTest : public ScanCheckFaultTest {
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

class ScanCheckOpenControlTest : public OpenControlTest,
                                 public ::testing::WithParamInterface<usb::DocumentStage> {};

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

// The same application asks for the next insertion as soon as the scanner looks back after the
// removal (DeviceEnabled true and a status word), with a time-out of its own: the call ends
// within that time-out, the insertion is started (the worker waited for, not refused), and the
// next check is read. Pulled as the check is taken in, at its code line, at its image, and for a
// fifth of a second only.
struct EarlyCase {
  const char* name;
  usb::DocumentStage stage;
  std::chrono::milliseconds away;
};
const EarlyCase kEarly[] = {
    {"TakingIn", usb::DocumentStage::kFeed, 0ms},
    {"CodeLine", usb::DocumentStage::kCodeLine, 0ms},
    {"Image", usb::DocumentStage::kImage, 0ms},
    {"ForAFifthOfASecond", usb::DocumentStage::kFeed, 200ms},
};
void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

class ScanCheckEarlyInsertionTest : public OpenControlTest,
                                    public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(ScanCheckEarlyInsertionTest, AnInsertionAskedAsTheScannerLooksBackEndsWithinItsTimeOut) {
  const EarlyCase& c = GetParam();
  constexpr std::int32_t kTimeOutMs = 5000;
  // What a loaded machine adds to the call's own time-out before the answer is back.
  constexpr auto kMachineSlack = 2s;
  kj::checkscanner::ScannerObjects objects;
  auto made = objects.Scanner();
  ASSERT_TRUE(made.ok()) << made.status().ToString();
  kj::checkscanner::KVXScanner& kvx = **made;
  KVXCO::testing::Application app(objects.control());
  KVXCO::testing::AdvisedSink events(objects.control());
  ASSERT_TRUE(events.advised());
  events.sink().on_event = [&](const std::string& text) {
    if (text.rfind("1(", 0) == 0) (void)app.Put("DataEventEnabled", {Variant::Bool(true)});
  };
  for (kj::base::Status s : {kvx.OpenScanner(), kvx.ClaimScanner(), kvx.EnableScanner(1)}) {
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
  const auto status = [&] { return app.Number("ScannerStatus"); };
  const auto looks_back = [&] {
    return app.Get("DeviceEnabled").integer() == com::VARIANT_TRUE && status() != 0;
  };
  ASSERT_TRUE(PumpUntil([&] { return status() != 0; }, 60s));
  ASSERT_EQ(app.Rc("BeginInsertion", {Variant::I4(30000)}), opos::OPOS_SUCCESS);
  usb::SimDocument leaving = Timeline();
  leaving.removed_at_phase = PhaseOf(leaving, c.stage);
  scanner_.sim().QueueDocument(std::move(leaving));
  ASSERT_TRUE(PumpUntil([&] { return scanner_.sim().removed(); }, 60s)) << "the scanner stayed";
  if (c.away > 0ms) {
    std::this_thread::sleep_for(c.away);  // how long the scanner is away
    scanner_.bus().Plug(scanner_.shared());
    ASSERT_TRUE(PumpUntil([&] { return ErrorEventCame(events); }, 60s))
        << ::testing::PrintToString(events.sink().texts());
  } else {
    ASSERT_TRUE(PumpUntil([&] { return status() == 0 && ErrorEventCame(events); }, 60s))
        << ::testing::PrintToString(events.sink().texts());
    scanner_.bus().Plug(scanner_.shared());
  }
  ASSERT_TRUE(PumpUntil(looks_back, 60s));

  const std::size_t before = events.DataEvents().size();
  const auto asked = std::chrono::steady_clock::now();
  const std::int32_t answer = app.Rc("BeginInsertion", {Variant::I4(kTimeOutMs)});
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LE(took, std::chrono::milliseconds(kTimeOutMs) + kMachineSlack);
  ASSERT_EQ(answer, opos::OPOS_SUCCESS) << app.Number("ResultCodeExtended");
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

INSTANTIATE_TEST_SUITE_P(Removals, ScanCheckEarlyInsertionTest, ::testing::ValuesIn(kEarly),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
