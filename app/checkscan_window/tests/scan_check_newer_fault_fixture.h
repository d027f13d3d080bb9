// The fixture of the window's fault tables over the newer scanner, through every floor: the
// check-scan window, opened by a "ScanCheck" menu pick, scans over the registered control object
// "KVXCO.DAZIDUZ", the service object, its driver proxy with the registered newer driver, the
// agent that driver loads and the simulated USB scanner on the agent's bus. A check of the
// model's timeline, its stages, a scan of it, and what a voided check and a paid one leave.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "OposCommon/OposConstants.h"
#include "Recorder.h"
#include "app/checkscanner/kvx_scanner.h"
#include "app/checkscanner/result_texts.h"
#include "platform/win/debug_trace.h"
#include "platform/win/registry.h"
#include "scan_check_newer_fixture.h"

namespace checkscan_window_testing {

namespace usb = sim::usbscanner;
using kj::checkscanner::FaultAdvice;
using kj::checkscanner::ScannerFault;

constexpr char kPrinted[] = "T011000015T 1234567890O 0101";
// The scanner's command that moves a document (out of the track, to the exit).
constexpr std::uint8_t kMoveDocument = 0x4E;

constexpr usb::DocumentStage kStages[] = {usb::DocumentStage::kFeed, usb::DocumentStage::kCodeLine,
                                          usb::DocumentStage::kImage, usb::DocumentStage::kEject};
inline const char* StageName(usb::DocumentStage s) {
  switch (s) {
    case usb::DocumentStage::kFeed: return "taken in";
    case usb::DocumentStage::kCodeLine: return "code line";
    case usb::DocumentStage::kImage: return "image";
    case usb::DocumentStage::kEject: return "leaving the track";
  }
  return "";
}

// An application that keeps the scanner's control object open (the window closes it after each
// check): the scanner objects, the application's hold of the control object and its advised
// event sink, which enables data events again after each one, as an application does. Made by
// ScanCheckFaultTest::OpenTheApplication; goes before the window's objects.
struct OpenApplication {
  kj::checkscanner::ScannerObjects objects;
  kj::checkscanner::KVXScanner* kvx = nullptr;
  std::optional<KVXCO::testing::Application> app;
  std::optional<KVXCO::testing::AdvisedSink> events;

  std::int32_t Status() { return app->Number("ScannerStatus"); }
  // Enabled, with a status word: the service object has the scanner (again).
  bool LooksBack() {
    return app->Get("DeviceEnabled").integer() == platform::com::VARIANT_TRUE && Status() != 0;
  }
  // The error events the application was told.
  std::size_t ErrorEvents() {
    const std::string prefix = std::to_string(KVXCO::DISPID_ErrorEvent) + "(";
    const std::vector<std::string> texts = events->sink().texts();
    return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [&](const auto& t) {
      return t.rfind(prefix, 0) == 0;
    }));
  }
  // Whether a data event of `status` came after the first `from` data events.
  bool DataEventAfter(std::size_t from, int status) {
    const std::vector<std::string> data = events->DataEvents();
    const std::string wanted = "1(I4:" + std::to_string(status) + ")";
    return data.size() > from &&
           std::find(data.begin() + static_cast<std::ptrdiff_t>(from), data.end(), wanted) !=
               data.end();
  }
};

class ScanCheckFaultTest : public NewerScannerWindowTest {
 protected:

  // The application's control object opened, claimed and enabled, with its events advised, and
  // the scanner's status read by the service object.
  void OpenTheApplication(OpenApplication& a) {
    auto made = a.objects.Scanner();
    ASSERT_TRUE(made.ok()) << made.status().ToString();
    a.kvx = *made;
    a.app.emplace(a.objects.control());
    a.events.emplace(a.objects.control());
    ASSERT_TRUE(a.events->advised());
    a.events->sink().on_event = [app = &*a.app](const std::string& text) {
      if (text.rfind("1(", 0) == 0) (void)app->Put("DataEventEnabled", {Variant::Bool(true)});
    };
    for (kj::base::Status s : {a.kvx->OpenScanner(), a.kvx->ClaimScanner(), a.kvx->EnableScanner(1)}) {
      ASSERT_TRUE(s.ok()) << s.ToString();
    }
    ASSERT_TRUE(PumpUntil([&] { return a.Status() != 0; })) << "the scanner's status never came";
  }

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
    ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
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
    ExpectTheCheckPays(f, paid);
  }

  // The check the window holds is read whole and charged (the window stays open for more).
  void ExpectTheCheckPays(ScanCheck& f, int* paid) {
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

  // How long the driver gives one command before it tells the scanner gone: its tries, each
  // within the read time-out, as the device's key sets them.
  std::chrono::milliseconds CommandTries() {
    auto key = win::RegKey::Open(win::Hive::kLocalMachine,
                                 std::string(opos::kOposRegistryRoot) + "\\MICR\\DERODE");
    EXPECT_TRUE(key.ok()) << "no device key";
    if (!key.ok()) return std::chrono::milliseconds(0);
    const auto read_timeout = key.value.GetDword("ReadTimeOut");
    const auto retries = key.value.GetDword("CmdRetries");
    EXPECT_TRUE(read_timeout.ok() && retries.ok()) << "the key names no time-outs";
    if (!read_timeout.ok() || !retries.ok()) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::int64_t{read_timeout.value} * retries.value);
  }

  // The newer driver's time-outs spent among the trace lines from line `from` up to line `to`:
  // its reply waits that ran out ("No reply to command ..." in its trace: each a try of a
  // command, up to the read time-out) and its waits for the scanner's arrival at a connection
  // that ran out ("Device not detected!"). A promise about time ("the click ends within the
  // scanner's own time-outs of the loss") is checked by these, never by the clock: a loaded
  // machine may take many times as long over the same work.
  struct TimeOuts {
    std::size_t reply_waits = 0;
    std::size_t arrival_waits = 0;
  };
  TimeOuts TimeOutsSpent(std::size_t from, std::size_t to) const {
    const std::vector<std::string> lines = trace_.lines();
    TimeOuts spent;
    for (std::size_t i = from; i < std::min(to, lines.size()); ++i) {
      if (lines[i].find("No reply to command 0x") != std::string::npos) ++spent.reply_waits;
      if (lines[i].find("Device not detected!") != std::string::npos) ++spent.arrival_waits;
    }
    return spent;
  }
  // What a click or a call may spend once the scanner is lost: the tries of the command that
  // found it lost and of one more (CmdRetries each, from the device's key), and one connection's
  // wait for the scanner's arrival; never a wait for its return.
  void ExpectWithinTheScannersTimeOuts(const TimeOuts& spent, const char* what) {
    EXPECT_LE(spent.reply_waits, 2 * std::size_t{Retries()})
        << what << " spent more reply waits than two commands' tries";
    EXPECT_LE(spent.arrival_waits, 1u) << what << " waited for the scanner's arrival again";
  }
  // Where the trace is now (for TimeOutsSpent).
  std::size_t TraceMark() const { return trace_.lines().size(); }

  // The tries the driver gives one command, as the device's key sets them.
  std::uint32_t Retries() {
    auto key = win::RegKey::Open(win::Hive::kLocalMachine,
                                 std::string(opos::kOposRegistryRoot) + "\\MICR\\DERODE");
    if (!key.ok()) return 0;
    const auto retries = key.value.GetDword("CmdRetries");
    return retries.ok() ? retries.value : 0;
  }

  win::ScopedClockOverride machine_time_{win::SystemClock()};
  platform::win::ScopedTraceCapture trace_;
};

}  // namespace checkscan_window_testing
