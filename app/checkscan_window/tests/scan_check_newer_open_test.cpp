// An application that keeps the scanner's control object open, through every floor
// (scan_check_newer_fault_fixture.h), and the window that pays the check after it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "Recorder.h"
#include "app/checkscanner/kvx_scanner.h"
#include "scan_check_newer_fault_fixture.h"

namespace {

using namespace checkscan_window_testing;

// The time-out of an insertion expected to be served: the hang guard, as any shorter figure is
// one of a quiet machine (preparing an insertion is a dozen exchanges with the scanner).
constexpr std::int32_t kServedMs = static_cast<std::int32_t>(
    std::chrono::duration_cast<std::chrono::milliseconds>(platform::win::testing::kHangGuard)
        .count());

// An application that keeps the control object open from one check to the next (the window
// closes it after each): the scanner leaves the bus at a stage of a document. The application
// hears of the lost document; an insertion it asks for while the scanner is away fails at once
// and is not started later behind its back (the paper stays where it is). Once the scanner is
// back, the next insertion ejects the paper the removal left, waits for a new check and reads
// it, with no ClearInput. The window then pays the check after it, once.
class OpenControlTest : public ScanCheckFaultTest {};

class ScanCheckOpenControlTest : public OpenControlTest,
                                 public ::testing::WithParamInterface<usb::DocumentStage> {};

TEST_P(ScanCheckOpenControlTest, AfterARemovalTheNextInsertionReadsTheNextCheck) {
  const usb::DocumentStage stage = GetParam();
  {
    OpenApplication a;
    ASSERT_NO_FATAL_FAILURE(OpenTheApplication(a));
    auto& app = *a.app;
    auto& events = *a.events;
    const auto status = [&] { return a.Status(); };

    ASSERT_EQ(app.Rc("BeginInsertion", {Variant::I4(kServedMs)}), opos::OPOS_SUCCESS);
    usb::SimDocument leaving = Timeline();
    leaving.removed_at_phase = PhaseOf(leaving, stage);
    scanner_.sim().QueueDocument(std::move(leaving));
    ASSERT_TRUE(PumpUntil([&] { return scanner_.sim().removed(); })) << "the scanner stayed";
    // The service object has taken the loss in (the status word forgotten) and told it.
    ASSERT_TRUE(PumpUntil([&] { return status() == 0 && (a.ErrorEvents() > 0); }))
        << ::testing::PrintToString(events.sink().texts());
    // Refused as illegal while the device shows disabled (the driver saw the scanner leave), a
    // failure while it reconnects showing enabled.
    const std::int32_t away = app.Rc("BeginInsertion", {Variant::I4(kServedMs)});
    EXPECT_TRUE(away == opos::OPOS_E_ILLEGAL || away == opos::OPOS_E_FAILURE) << away;

    scanner_.bus().Plug(scanner_.shared());
    ASSERT_TRUE(PumpUntil(
        [&] { return app.Get("DeviceEnabled").integer() == com::VARIANT_TRUE && status() != 0; }));
    // Back with the scanner, the service object has connected and polls it (far more commands
    // than its connection and a request's first steps take): the insertion that failed has
    // moved nothing.
    const std::uint64_t heard = scanner_.sim().frames_received();
    ASSERT_TRUE(PumpUntil([&] { return scanner_.sim().frames_received() > heard + 60; }));
    EXPECT_EQ(scanner_.sim().document_in_track(), stage != usb::DocumentStage::kEject);

    const std::size_t before = events.DataEvents().size();
    EXPECT_EQ(app.Rc("BeginInsertion", {Variant::I4(kServedMs)}), opos::OPOS_SUCCESS)
        << app.Number("ResultCodeExtended");
    EXPECT_EQ(app.Number("ResultCodeExtended"), 0);
    EXPECT_FALSE(scanner_.sim().document_in_track());
    scanner_.sim().QueueDocument(Timeline());
    ASSERT_TRUE(PumpUntil([&] { return a.DataEventAfter(before, 0); }))
        << ::testing::PrintToString(events.DataEvents());
    EXPECT_EQ(app.Get("RawData").bstr().ToUtf8(), kPrinted);
    ASSERT_TRUE(PumpUntil([&] { return a.DataEventAfter(before, 10); }))
        << ::testing::PrintToString(events.DataEvents());
    EXPECT_EQ(app.Rc("EndInsertion"), opos::OPOS_SUCCESS);
    EXPECT_TRUE(a.kvx->CloseScanner().ok());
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

// The same application, a double feed pulled as its detail is read; the scanner comes back on the
// bus but refuses its status while the service object connects it again, so the reconnection
// fails. Every member the application then asks of the service object returns (none waits for
// a worker that will not answer) within the scanner's time-outs, the device stays enabled, the
// loss is told once, and once the scanner answers its status again the next check is read with
// no ClearInput. The window then pays the check after it, once.
TEST_F(OpenControlTest, AFailedReconnectionReturnsEveryMemberAndTheNextCheckIsRead) {
  constexpr std::uint8_t kStatusCommand = 0x22, kErrorDetails = 0x48;
  {
    OpenApplication a;
    ASSERT_NO_FATAL_FAILURE(OpenTheApplication(a));
    auto& app = *a.app;
    auto& events = *a.events;
    const auto status = [&] { return a.Status(); };
    const auto errors = [&] { return a.ErrorEvents(); };
    ASSERT_EQ(app.Rc("BeginInsertion", {Variant::I4(kServedMs)}), opos::OPOS_SUCCESS);
    usb::SimDocument doubled = Timeline();
    const std::size_t image = PhaseOf(doubled, usb::DocumentStage::kImage);
    doubled.faults.push_back({image, 0x400, 58, 15});
    doubled.removed_at_command = usb::SimDocument::CommandRemoval{image, kErrorDetails};
    scanner_.sim().QueueDocument(std::move(doubled));
    ASSERT_TRUE(PumpUntil([&] { return scanner_.sim().removed(); })) << "the scanner stayed";
    ASSERT_TRUE(PumpUntil([&] { return status() == 0 && (a.ErrorEvents() > 0); }))
        << ::testing::PrintToString(events.sink().texts());
    const std::size_t told = errors();

    usb::Faults mute;
    mute.refuse_command = kStatusCommand;
    mute.refused_replies = 1'000'000;
    scanner_.sim().set_faults(mute);
    // The status commands the scanner has been sent (each refused while it is muted).
    const auto status_asked = [&] {
      std::size_t n = 0;
      for (const std::vector<std::uint8_t>& frame : scanner_.sim().received()) {
        if (frame.size() > 1 && frame[1] == kStatusCommand) ++n;
      }
      return n;
    };
    const std::size_t asked_before = status_asked();
    scanner_.bus().Plug(scanner_.shared());
    // The worker's connection of the scanner back on the bus has asked its status, refused, and
    // failed: the worker tries again.
    ASSERT_TRUE(PumpUntil([&] { return status_asked() >= asked_before + 2; }));
    // The members the application may ask while the scanner does not answer, asked again and
    // again over several of the worker's tries to connect it.
    struct Member {
      const char* name;
      std::vector<Variant> args;
    };
    const Member members[] = {
        {"ClearInput", {}},
        {"ClearOutput", {}},
        {"BeginInsertion", {Variant::I4(-1)}},
        {"BeginRemoval", {Variant::I4(-1)}},
        {"GetImage", {Variant::I4(-1), Variant::Bool(false)}},
    };
    for (int round = 0; round < 3; ++round) {
      for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        // Asked beside the application's thread, so that a call that never returns fails the
        // test at the hang guard instead of holding it.
        auto answer = std::async(std::launch::async, [&] { return app.Rc(m.name, m.args); });
        if (answer.wait_for(platform::win::testing::kHangGuard) != std::future_status::ready) {
          // Nothing will end that call: the run ends here, failed, rather than wait with it.
          ADD_FAILURE() << m.name << " waited on a worker that never answers";
          std::fflush(stdout);
          std::_Exit(1);
        }
        (void)answer.get();  // ClearInput and ClearOutput answer 0, their outcome in ResultCode
        EXPECT_EQ(app.Number("ResultCode"), opos::OPOS_E_FAILURE);
        EXPECT_EQ(app.Get("DeviceEnabled").integer(), com::VARIANT_TRUE)
            << "the device was disabled for good";
      }
      // The worker tries the scanner again between rounds (its status asked each time).
      const std::size_t now = status_asked();
      ASSERT_TRUE(PumpUntil([&] { return status_asked() > now; }));
    }
    EXPECT_EQ(errors(), told) << "the loss was told again";

    // The scanner answers its status again: the device is enabled with its status, told by a
    // status event; the next insertion ejects the paper the removal left and reads the next
    // check.
    const auto status_events = [&] {
      std::size_t n = 0;
      for (const std::string& text : events.sink().texts()) {
        if (text.rfind(std::to_string(KVXCO::DISPID_StatusUpdateEvent) + "(", 0) == 0) ++n;
      }
      return n;
    };
    const std::size_t status_told = status_events();
    scanner_.sim().set_faults(usb::Faults{});
    ASSERT_TRUE(PumpUntil(
        [&] { return app.Get("DeviceEnabled").integer() == com::VARIANT_TRUE && status() != 0; }));
    EXPECT_TRUE(PumpUntil([&] { return status_events() > status_told; }))
        << "the scanner's return was not told";
    EXPECT_EQ(errors(), told) << "the loss was told again";
    const std::size_t before = events.DataEvents().size();
    EXPECT_EQ(app.Rc("BeginInsertion", {Variant::I4(kServedMs)}), opos::OPOS_SUCCESS)
        << app.Number("ResultCodeExtended");
    EXPECT_FALSE(scanner_.sim().document_in_track());
    scanner_.sim().QueueDocument(Timeline());
    ASSERT_TRUE(PumpUntil([&] { return a.DataEventAfter(before, 0); }))
        << ::testing::PrintToString(events.DataEvents());
    EXPECT_EQ(app.Get("RawData").bstr().ToUtf8(), kPrinted);
    ASSERT_TRUE(PumpUntil([&] { return a.DataEventAfter(before, 10); }))
        << ::testing::PrintToString(events.DataEvents());
    EXPECT_EQ(app.Rc("EndInsertion"), opos::OPOS_SUCCESS);
    EXPECT_TRUE(a.kvx->CloseScanner().ok());
  }
  ScanCheck& f = OpenForTheNewerScanner();
  int paid = 0;
  ExpectTheNextCheckPays(f, &paid);
  EXPECT_EQ(CheckSales(), 1);
}

// The same application asks for the next insertion as soon as the scanner looks back after the
// removal (DeviceEnabled true and a status word), with a time-out of its own (the hang guard:
// a shorter one is a figure of a quiet machine): the call returns, the insertion is started (the
// worker waited for, not refused), and the next check is read. Pulled as the check is taken in, at its code line, at its image, and for a
// fifth of a second only. Asked before the service object has met a removal of a fifth of a
// second (it still looks as it did), the call returns all the same, refused (111, the loss met
// meanwhile) or timed out at worst, and the next check is read with no
// ClearInput: by that insertion, or by the next one asked.
struct EarlyCase {
  const char* name;
  usb::DocumentStage stage;
  std::chrono::milliseconds away;
  bool before_the_loss_is_met = false;
};
const EarlyCase kEarly[] = {
    {"TakingIn", usb::DocumentStage::kFeed, 0ms},
    {"CodeLine", usb::DocumentStage::kCodeLine, 0ms},
    {"Image", usb::DocumentStage::kImage, 0ms},
    {"ForAFifthOfASecond", usb::DocumentStage::kFeed, 200ms},
    {"ForAFifthOfASecondAskedAtOnce", usb::DocumentStage::kFeed, 200ms, true},
};
void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

class ScanCheckEarlyInsertionTest : public OpenControlTest,
                                    public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(ScanCheckEarlyInsertionTest, AnInsertionAskedAsTheScannerLooksBackEndsWithinItsTimeOut) {
  const EarlyCase& c = GetParam();
  OpenApplication a;
  ASSERT_NO_FATAL_FAILURE(OpenTheApplication(a));
  auto& app = *a.app;
  auto& events = *a.events;
  const auto status = [&] { return a.Status(); };
  const auto looks_back = [&] { return a.LooksBack(); };
  ASSERT_EQ(app.Rc("BeginInsertion", {Variant::I4(kServedMs)}), opos::OPOS_SUCCESS);
  usb::SimDocument leaving = Timeline();
  leaving.removed_at_phase = PhaseOf(leaving, c.stage);
  scanner_.sim().QueueDocument(std::move(leaving));
  ASSERT_TRUE(PumpUntil([&] { return scanner_.sim().removed(); })) << "the scanner stayed";
  if (c.away > 0ms) {
    std::this_thread::sleep_for(c.away);  // how long the scanner is away
    scanner_.bus().Plug(scanner_.shared());
    if (!c.before_the_loss_is_met) {
      ASSERT_TRUE(PumpUntil([&] { return (a.ErrorEvents() > 0); }))
          << ::testing::PrintToString(events.sink().texts());
    }
  } else {
    ASSERT_TRUE(PumpUntil([&] { return status() == 0 && (a.ErrorEvents() > 0); }))
        << ::testing::PrintToString(events.sink().texts());
    scanner_.bus().Plug(scanner_.shared());
  }
  ASSERT_TRUE(PumpUntil(looks_back));

  const std::size_t before = events.DataEvents().size();
  std::int32_t answer = app.Rc("BeginInsertion", {Variant::I4(kServedMs)});
  if (c.before_the_loss_is_met && answer != opos::OPOS_SUCCESS) {
    // Refused or timed out while the service object was meeting the loss: the application asks
    // again once it has heard of the loss and the scanner looks back.
    EXPECT_TRUE(answer == opos::OPOS_E_FAILURE || answer == opos::OPOS_E_TIMEOUT) << answer;
    ASSERT_TRUE(PumpUntil([&] { return (a.ErrorEvents() > 0) && looks_back(); }))
        << ::testing::PrintToString(events.sink().texts());
    answer = app.Rc("BeginInsertion", {Variant::I4(kServedMs)});
  }
  ASSERT_EQ(answer, opos::OPOS_SUCCESS) << app.Number("ResultCodeExtended");
  EXPECT_FALSE(scanner_.sim().document_in_track());
  scanner_.sim().QueueDocument(Timeline());
  ASSERT_TRUE(PumpUntil([&] { return a.DataEventAfter(before, 0); }))
      << ::testing::PrintToString(events.DataEvents());
  EXPECT_EQ(app.Get("RawData").bstr().ToUtf8(), kPrinted);
  ASSERT_TRUE(PumpUntil([&] { return a.DataEventAfter(before, 10); }))
      << ::testing::PrintToString(events.DataEvents());
  EXPECT_EQ(app.Rc("EndInsertion"), opos::OPOS_SUCCESS);
  EXPECT_TRUE(a.kvx->CloseScanner().ok());
}

INSTANTIATE_TEST_SUITE_P(Removals, ScanCheckEarlyInsertionTest, ::testing::ValuesIn(kEarly),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
