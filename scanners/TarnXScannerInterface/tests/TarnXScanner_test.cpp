// The newer driver's scanner object end to end: the driver, the real agent library loaded from
// the install folder, the simulated USB scanner behind it, and the real recognition library
// (a fault-injecting one where a test needs an engine failure).
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "KVXRecog/OcrCipher.h"
#include "TarnXScannerInterface/GlyphTable.h"
#include "agent_fixture.h"
#include "pipeline_reference.h"

namespace {

using namespace tarnx_test;

TEST_F(TarnXScannerTest, ConnectsAndInitialisesIdentityCapabilitiesAndStandby) {
  ConnectAndInitialise();
  EXPECT_EQ(driver->LastScannerReturnCode(), 16);
  EXPECT_TRUE(driver->connected());
  // Firmware 7.02.13: reply bytes patch, minor, major.
  EXPECT_EQ(driver->software_version_text(), "7.02.13");
  EXPECT_EQ(driver->software_version(), 0x070213);
  EXPECT_EQ(driver->serial_number(), id.serial);
  EXPECT_EQ(driver->model_name(), "DS7100");
  EXPECT_EQ(driver->scanner_type(), 5);
  const K::stScannerInfo info = driver->ScannerInfo();
  EXPECT_STREQ(info.szModelName, "DS7100");
  EXPECT_STREQ(info.szSerialNumber, id.serial.c_str());
  EXPECT_STREQ(info.szSoftwareVersion, "7.02.13");
  EXPECT_EQ(info.lScannerType, 5);
  // Standby was set with condition 2.
  const auto codes = scanner->condition_codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), 2);
  EXPECT_TRUE(driver->TarnX_IsStandby());
  // The imager of the model.
  const bool colour = sim::usbscanner::GeometryOf(kModel).channels == 3;
  EXPECT_EQ(driver->colour_imager(), colour);
  EXPECT_EQ(driver->raw_line_width(), colour ? 1200 : 800);
  EXPECT_EQ(driver->image_resolution(), colour ? 300 : 200);
  // The agent's MICR text and the capability table's each as written: peers compare them.
  using C = tarnx::CDeviceCapabilities;
  EXPECT_EQ(driver->capabilities().row(C::MICR).text, "E13B,CMC7");
  EXPECT_EQ(C::TextFlag(C::MICR, "E13B,CMC-7"), 32u);
  EXPECT_EQ(C::TextFlag(C::MICR, "E13B,CMC7"), 0u);
  EXPECT_TRUE(driver->TarnX_Disconnect().ok());
  EXPECT_FALSE(driver->connected());
}

TEST_F(TarnXScannerTest, ScannerTypeByModelName) {
  const std::pair<const char*, int> cases[] = {{"DS4600", 6},  {"DS4100", 0},  {"DS4100I", 0},
                                               {"DS5600", 4},  {"DS5100I", 0}, {"DS7134", 5},
                                               {"DS3100I", 7}, {"", 0},        {"WL-Z", 0}};
  for (const auto& [name, type] : cases)
    EXPECT_EQ(CTarnXScanner::ScannerTypeOf(name), type) << name;
}

struct ConfigCase {
  std::int32_t item;
  std::uint32_t value;
  const char* text;
  std::int32_t image_options, destination, franking, endorsing, edge;
  std::vector<std::uint8_t> sent;  // data of the set-configuration frame
  std::uint32_t read_back;         // dwConfigBytes of the get (text items: unused)
  bool forwarded = true;           // the agent passes the frame to the scanner
};

TEST_F(TarnXScannerTest, EveryConfigurationItemIsWrittenAndReadBack) {
  ConnectAndInitialise();
  namespace I = tarnx::config_item;
  const ConfigCase cases[] = {
      {I::kWidth, 300, "", 0, 0, 0, 0, 0, {0x2E, 0x1D, 254}, 254u * 257u},
      {I::kItem3D2C, 0x141, "", 0, 0, 0, 0, 0, {0x2C, 0x3D, 0x41}, 0x41},
      {I::kMicrFont, 12, "", 0, 0, 0, 0, 0, {0x2A, 0x5D, 12}, 12, false},
      {I::kByteOrder, 0xFFB3, "", 0, 0, 0, 0, 0, {0x29, 0x6D, 0xB3, 0xFF}, 0xFFB3, false},
      {I::kItem7D28, 0x1234, "", 0, 0, 0, 0, 0, {0x28, 0x7D, 0x12, 0x34}, 0x1234},
      {I::kOcrDirective, 0x0201, "", 0, 0, 0, 0, 0, {0x03, 0xCF, 0x02, 0x01}, 0x0201, false},
      {I::kTextCD23,
       0,
       "ABC 12",
       0,
       0,
       0,
       0,
       0,
       {0x23, 0xCD, 'A', 'B', 'C', ' ', '1', '2', 0},
       0,
       false},
      {I::kTextFD20, 0, "XYZ", 0, 0, 0, 0, 0, {0x20, 0xFD, 'X', 'Y', 'Z', 0}, 0, false},
      // Document flow: front only, franked and endorsed on edge 1.
      {I::kDocumentFlow,
       's',
       "",
       0x02,
       0,
       1,
       1,
       1,
       {0x09, 0x6F, 's', 0x00, 0x71, 0xAA, 0x00, 0x61, 0x06},
       'q'},
      // Both sides, 't' (MICR off), pocket 2 endorsed on edge 1.
      {I::kDocumentFlow,
       't',
       "",
       0x06,
       2,
       0,
       1,
       1,
       {0x09, 0x6F, 't', 0x00, 0x20, 0x00, 0x71, 0xAB, 0x00, 0x61, 0x06},
       't'},
      // No side bits, another destination: the shortest record.
      {I::kDocumentFlow, 's', "", 0, 1, 0, 0, 0, {0x09, 0x6F, 's', 0x00, 0x71, 0xAB}, 'q'},
      // 'r' turns MICR off; the scanner then reports 'r'.
      {I::kDocumentFlow,
       'r',
       "",
       0x04,
       0,
       0,
       0,
       0,
       {0x09, 0x6F, 's', 0x00, 0x20, 0x00, 0x71, 0xAB, 0x00, 0x61, 0x01},
       'r'},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.item << " " << c.value);
    K::stConfigOpts o{};
    o.lConfigItem = c.item;
    o.dwConfigBytes = c.value;
    std::strncpy(o.achConfig, c.text, sizeof o.achConfig - 1);
    o.lImageOptions = c.image_options;
    o.lDocumentDestination = c.destination;
    o.bFrankingActive = c.franking;
    o.bEndorsingActive = c.endorsing;
    o.lEndorsementPreferredEdge = c.edge;
    const std::size_t from = scanner->received().size();
    ASSERT_TRUE(driver->PutConfig(o).ok()) << driver->LastScannerReturnCode();
    // The agent keeps the MICR font, byte order, texts and OCR directive in device memory
    // itself; the other records reach the scanner as sent.
    const auto sent = Sent(0x41, from);
    if (c.forwarded) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], c.sent);
    } else {
      EXPECT_TRUE(sent.empty());
    }
    K::stConfigOpts q{};
    q.lConfigItem = c.item;
    auto got = driver->GetConfig(q);
    ASSERT_TRUE(got.ok()) << driver->LastScannerReturnCode();
    if (c.text[0] != 0) {
      EXPECT_STREQ(got->achConfig, c.text);
    } else {
      EXPECT_EQ(got->dwConfigBytes, c.read_back);
    }
  }
  EXPECT_EQ(scanner->Memory(0x4060, 1), std::vector<std::uint8_t>{12});  // the MICR font
  // What the flow records left: the last one.
  EXPECT_EQ(driver->flow_mode(), 1);
  EXPECT_EQ(driver->scan_mode(), 's');
  EXPECT_TRUE(driver->micr_off());
  EXPECT_TRUE(driver->double_sided());  // back side only: both sides are scanned
  EXPECT_EQ(driver->micr_font(), 12);
  EXPECT_EQ(driver->byte_order_item(), 0xFFB3);
  EXPECT_EQ(driver->config_text_cd23(), "ABC 12");
}

TEST_F(TarnXScannerTest, DocumentFlowModesAndRefusedValues) {
  ConnectAndInitialise();
  namespace I = tarnx::config_item;
  K::stConfigOpts o{};
  o.lConfigItem = I::kDocumentFlow;
  o.dwConfigBytes = 's';
  o.lImageOptions = 0x02;
  o.bFrankingActive = 1;
  o.bEndorsingActive = 1;
  o.lEndorsementPreferredEdge = 1;
  ASSERT_TRUE(driver->PutConfig(o).ok());
  EXPECT_EQ(driver->flow_mode(), 9);
  EXPECT_FALSE(driver->double_sided());
  o.lImageOptions = 0x06;
  o.lEndorsementPreferredEdge = 0;
  ASSERT_TRUE(driver->PutConfig(o).ok());
  EXPECT_EQ(driver->flow_mode(), 8);
  EXPECT_TRUE(driver->double_sided());

  struct Refused {
    std::int32_t item;
    std::uint32_t value;
    const char* text;
  };
  const Refused refused[] = {{I::kMicrFont, 13, ""},         {I::kByteOrder, 0x1234, ""},
                             {I::kOcrDirective, 0x0003, ""}, {I::kOcrDirective, 0x0100, ""},
                             {I::kTextCD23, 0, "A\tB"},      {I::kTextFD20, 0, "\x7F"}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.item);
    K::stConfigOpts p{};
    p.lConfigItem = r.item;
    p.dwConfigBytes = r.value;
    std::strncpy(p.achConfig, r.text, sizeof p.achConfig - 1);
    const std::size_t from = scanner->received().size();
    EXPECT_FALSE(driver->PutConfig(p).ok());
    EXPECT_EQ(driver->LastScannerReturnCode(), 221);
    EXPECT_TRUE(Sent(0x41, from).empty());
  }
  EXPECT_EQ(driver->micr_font(), 14);
  // An item outside the table: no exchange, the record as it came.
  K::stConfigOpts other{};
  other.lConfigItem = 0x1111;
  other.dwConfigBytes = 77;
  const std::size_t from = scanner->received().size();
  EXPECT_TRUE(driver->PutConfig(other).ok());
  auto back = driver->GetConfig(other);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->dwConfigBytes, 77u);
  EXPECT_EQ(scanner->received().size(), from);
}

TEST_F(TarnXScannerTest, ConditionsOverrideErrorDetailsSelfTestAndDiagnostics) {
  ConnectAndInitialise();
  // Power-up is acknowledged and waited for.
  ASSERT_TRUE(driver->TarnX_AcknowledgePowerUp().ok());
  EXPECT_EQ(scanner->status_conditions() & 0x10, 0u);
  // Reset on a scanner in standby: no set done, data held cleared (always), nothing else.
  std::size_t before = scanner->condition_codes().size();
  driver->TarnX_ResetStatus();
  auto codes = scanner->condition_codes();
  EXPECT_EQ(
      std::vector<std::uint8_t>(codes.begin() + static_cast<std::ptrdiff_t>(before), codes.end()),
      std::vector<std::uint8_t>{3});
  // The status record.
  scanner->set_status_counts(7, 0x0105);
  ASSERT_TRUE(driver->TarnX_ReadStatus().ok());
  const K::stScannerStatus st = driver->StatusRecord();
  EXPECT_EQ(st.lImageCount, 7);
  EXPECT_EQ(st.lStatus & 0x100, 0x100);
  if (st.lStatus & 0x40) {
    EXPECT_EQ(st.lErrorFlags, 0x0105);
  }
  // No override: five reads.
  before = Sent(0x22).size();
  EXPECT_FALSE(driver->TarnX_IsOverrideAllowed());
  EXPECT_EQ(Sent(0x22).size() - before, 5u);

  scanner->set_error_detail(3, 0x1234);
  auto detail = driver->TarnX_GetErrorDetails(3);
  ASSERT_TRUE(detail.ok());
  EXPECT_EQ(*detail, 0x1234);
  EXPECT_TRUE(driver->TarnX_RunSelfTest(0x101).ok());
  EXPECT_EQ(Sent(0x49).back(), std::vector<std::uint8_t>{0x01});
  scanner->Script(0x49, [](const std::vector<std::uint8_t>&, std::uint8_t* code) {
    *code = 0xD3;
    return std::vector<std::uint8_t>{};
  });
  EXPECT_FALSE(driver->TarnX_RunSelfTest(1).ok());
  EXPECT_EQ(driver->LastScannerReturnCode(), 20022);

  // Diagnostics through the agent's prepared reply, in chunks of 10.
  ASSERT_TRUE(driver->SetMaxReadChunk(10).ok());
  EXPECT_FALSE(driver->SetMaxReadChunk(0).ok());
  EXPECT_FALSE(driver->SetMaxReadChunk(256).ok());
  const std::uint8_t request[] = {0x01, 0x16, 8};
  auto diag = driver->TarnX_GetDiagnostics(request);
  ASSERT_TRUE(diag.ok()) << driver->LastScannerReturnCode();
  ASSERT_GT(diag->total_size, 10u);
  EXPECT_EQ(diag->block.size(), diag->total_size);
  const std::string text(diag->block.begin(), diag->block.end());
  EXPECT_NE(text.find("VID 0x0E1A PID 0x0005"), std::string::npos) << text;
  // The same block in one chunk.
  ASSERT_TRUE(driver->SetMaxReadChunk(253).ok());
  auto whole = driver->TarnX_GetDiagnostics(request);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->block, diag->block);
}

TEST_F(TarnXScannerTest, ConditionThatNeverClearsEndsWithinTheBoundedWait) {
  ConnectAndInitialise();
  // The scanner takes the clear command and keeps power-up set.
  scanner->Script(0x15, [](const std::vector<std::uint8_t>&, std::uint8_t*) {
    return std::vector<std::uint8_t>{};
  });
  driver->set_condition_wait(20, std::chrono::milliseconds(10000));
  const std::size_t before = Sent(0x22).size();
  Watchdog watchdog(kHangGuard, "the wait for power-up to clear");
  EXPECT_FALSE(driver->TarnX_AcknowledgePowerUp().ok());
  EXPECT_EQ(driver->LastScannerReturnCode(), 20001);
  EXPECT_LE(Sent(0x22).size() - before, 21u);
}

TEST_F(TarnXScannerTest, RemovalMidCommandEndsWithTheRemovalResult) {
  ConnectAndInitialise();
  ASSERT_TRUE(driver->Connection_Configure(200, 0).ok());
  scanner->set_faults({.remove_on_next_command = true});
  K::stCommandMsg msg{};
  msg.lCmd = 0x22;
  Watchdog watchdog(kHangGuard, "the command to a removed scanner");
  EXPECT_FALSE(driver->TarnX_DirectCommand(msg).ok());
  // The agent told the removal: the scanner left, and there is no connection to write to (a
  // scanner that stays and does not answer gives 20001, below).
  EXPECT_EQ(driver->LastScannerReturnCode(), 20000);
  EXPECT_FALSE(driver->TarnX_IsDeviceConnected());
  EXPECT_FALSE(driver->TarnX_IsDeviceConnected());  // stays so until the next connect
}

// A compound operation (a status test then a set or clear, the reset's sequence, the override
// query's five reads, the initialise) that meets a scanner pulled off the bus, or
// one that stays on the bus and stops answering (all commands, only the condition clears, or
// every command until a fourth try), ends at the first exchange that gets no reply: at most that
// one command's tries go out and nothing more, the operation costs one command's tries, the result
// is that exchange's (20000 for a scanner the agent told removed, 20001 for one that stays and
// does not answer), and the connection query then answers not connected without a
// command. A new connect with the scanner back (or answering again) serves it again. (The
// operations keep their sequences: each later step is still taken, and fails at once.)
std::vector<std::uint8_t> Tail(const std::vector<std::uint8_t>& all, std::size_t from) {
  return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

struct LossCase {
  const char* name;
  sim::usbscanner::Faults faults;
  bool pulled;
  // What the loss is held as: the scanner left (20000), or it stays and gave no reply (20001).
  std::int32_t lost_code;
};
struct CompoundCase {
  const char* name;
  std::function<void(CTarnXScanner&)> run;
};

TEST_F(TarnXScannerTest, ACompoundOperationEndsAtItsFirstLostExchange) {
  namespace su = sim::usbscanner;
  constexpr std::uint32_t kReadTimeoutMs = 200;
  const LossCase losses[] = {
      {"pulled", {.remove_on_next_command = true}, true, 20000},
      {"silent", {.silent = true}, false, 20001},
      {"no condition clear answered", {.unanswered_command = 0x15}, false, 20001},
      {"answering at the fourth try", {.answers_at_try = 4}, false, 20001},
  };
  const CompoundCase operations[] = {
      {"reset status", [](CTarnXScanner& d) { d.TarnX_ResetStatus(); }},
      {"set done", [](CTarnXScanner& d) { d.TarnX_SetDone(); }},
      {"purge data", [](CTarnXScanner& d) { d.TarnX_StatusPurgeData(); }},
      {"override query", [](CTarnXScanner& d) { (void)d.TarnX_IsOverrideAllowed(); }},
      {"initialise", [](CTarnXScanner& d) { (void)d.TarnX_Initialize(); }},
  };
  ConnectAndInitialise();
  for (const LossCase& loss : losses) {
    for (const CompoundCase& op : operations) {
      SCOPED_TRACE(std::string(loss.name) + " at " + op.name);
      ASSERT_TRUE(driver->Connection_Configure(kReadTimeoutMs, 0).ok());
      // The condition clear is met only by the operations that send one: the purge always does.
      if (loss.faults.unanswered_command && std::string(op.name) != "reset status" &&
          std::string(op.name) != "purge data") {
        continue;
      }
      const std::size_t heard = scanner->received().size();
      const std::size_t away = scanner->away_commands().size();
      scanner->set_faults(loss.faults);
      const std::int32_t tries = driver->comm().retry_count;
      const tarnx::ScannerComm::Cost before = driver->comm().cost();
      {
        Watchdog watchdog(kHangGuard, op.name);
        op.run(*driver);
      }
      // What the operation spent after the loss: one command's tries, each at most a read
      // time-out run out and the pause after it; every further exchange answered at once with
      // the loss, without a frame or a wait. (Counted, not timed: a loaded machine may take
      // seconds over the same work.)
      const tarnx::ScannerComm::Cost spent = driver->comm().cost();
      const auto tries_n = static_cast<std::uint64_t>(tries);
      EXPECT_GE(spent.frames_written - before.frames_written, 1u);
      // (A scanner that leaves only the clear unanswered answers the exchanges before it, and
      // on a loaded machine one of their tries may run out before its answer comes: those
      // exchanges are not the loss's, and the frames the scanner saw from the clear on are.)
      if (!loss.faults.unanswered_command) {
        EXPECT_LE(spent.frames_written - before.frames_written, tries_n);
        EXPECT_LE(spent.reply_waits_run_out - before.reply_waits_run_out, tries_n);
        EXPECT_LE(spent.failure_pauses - before.failure_pauses, tries_n);
      }
      EXPECT_EQ(driver->comm().lost_code(), loss.lost_code);
      // The scanner commands that went out after the loss: the tries of one command.
      std::vector<std::uint8_t> after;
      if (loss.pulled) {
        for (std::uint8_t c : Tail(scanner->away_commands(), away)) {
          if (c != su::kLocalCommand) after.push_back(c);
        }
      } else {
        const auto frames = scanner->received();
        for (std::size_t i = heard; i < frames.size(); ++i) {
          if (frames[i][1] != su::kLocalCommand) after.push_back(frames[i][1]);
        }
        // Commands answered before the loss (the clear's status test) are not the loss's.
        while (loss.faults.unanswered_command && !after.empty() &&
               after.front() != *loss.faults.unanswered_command) {
          after.erase(after.begin());
        }
      }
      // At most the tries of one command (fewer reach the scanner when the agent is still
      // waiting on USB for an earlier try, or when the pull took the first frame with it).
      EXPECT_LE(after.size(), static_cast<std::size_t>(tries)) << ::testing::PrintToString(after);
      for (std::uint8_t c : after) EXPECT_EQ(c, after.front());
      // The connection query answers without a frame or a wait. (Counted at the driver: a try
      // written before the loss was found may still reach the simulated scanner through a loaded
      // agent after the operation has returned.)
      const tarnx::ScannerComm::Cost asked = driver->comm().cost();
      EXPECT_FALSE(driver->TarnX_IsDeviceConnected());
      EXPECT_EQ(driver->comm().cost().frames_written, asked.frames_written)
          << "the query asked a lost scanner";
      EXPECT_EQ(driver->comm().cost().reply_waits_run_out, asked.reply_waits_run_out);

      scanner->set_faults({});
      if (loss.pulled) bus.Plug(scanner);
      ASSERT_TRUE(driver->TarnX_Connect(0, 500).ok()) << driver->LastScannerReturnCode();
      EXPECT_TRUE(driver->TarnX_ReadStatus().ok());
      EXPECT_TRUE(driver->TarnX_IsDeviceConnected());
    }
  }
}

// A scanner that answers late but within the agent's wait for its reply, or only at a second
// try of the exchange's three, is served: nothing is lost, the scanner stays connected.
TEST_F(TarnXScannerTest, ALateOrASecondTryAnswerIsNoLoss) {
  ConnectAndInitialise();
  ASSERT_TRUE(driver->Connection_Configure(500, 0).ok());
  const sim::usbscanner::Faults slow[] = {{.every_reply_late = std::chrono::milliseconds(150)},
                                          {.answers_at_try = 2}};
  for (const auto& f : slow) {
    SCOPED_TRACE(f.answers_at_try);
    scanner->set_faults(f);
    Watchdog watchdog(kHangGuard, "a slow scanner");
    driver->TarnX_ResetStatus();
    EXPECT_EQ(driver->LastScannerReturnCode(), 16);
    EXPECT_TRUE(driver->TarnX_ReadStatus().ok());
    EXPECT_EQ(driver->comm().lost_code(), 0);
    EXPECT_TRUE(driver->TarnX_IsDeviceConnected());
  }
  scanner->set_faults({});
}

// The real clock, which keeps the longest wait anything asked of it.
class LongestWaitClock final : public platform::win::Clock {
 public:
  platform::win::TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 platform::win::TimePoint deadline) override {
    const platform::win::Duration asked = deadline - Now();
    platform::win::Duration::rep seen = longest_.load();
    while (asked.count() > seen && !longest_.compare_exchange_weak(seen, asked.count())) {
    }
    cv.wait_until(lock, deadline);
  }
  platform::win::Duration longest() const { return platform::win::Duration(longest_.load()); }

 private:
  std::atomic<platform::win::Duration::rep> longest_{0};
};

TEST_F(TarnXScannerTest, CardSwipeTestReadsTwentyFiveSwipesThenPauses) {
  ConnectAndInitialise();
  const std::vector<std::vector<std::uint8_t>> card = {
      sim::usbscanner::StripeTrackBits(0, "B4111111111111111^DOE/JOHN Q^2512101"),
      sim::usbscanner::StripeTrackBits(1, "4111111111111111=2512101")};
  std::atomic<int> swiped{0};
  std::atomic<bool> stop{false};
  // A person at the scanner: the next card once the driver has cleared the last swipe.
  std::thread person([&] {
    while (!stop && swiped < CTarnXScanner::kTestSwipes) {
      if ((scanner->status_conditions() & 0x40000) == 0) {
        scanner->SwipeCard(card);
        ++swiped;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Real time (a fast-forwarded clock would run the exchanges' reply waits out before the
  // agent answers); the closing pause is seen as the longest wait asked.
  LongestWaitClock clock;
  platform::win::ScopedTraceCapture trace;
  kj::base::Status s;
  {
    platform::win::ScopedClockOverride use(clock);
    Watchdog watchdog(kHangGuard, "the card-swipe test");
    s = driver->TarnX_RunTestCode();
  }
  stop = true;
  person.join();
  EXPECT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(swiped.load(), 25);
  EXPECT_EQ(scanner->stripe_reads(), 75);  // tracks 1, 2 and 3 of each swipe
  EXPECT_EQ(scanner->status_conditions() & 0x40000, 0u);
  EXPECT_GE(clock.longest(),
            std::chrono::milliseconds(2990));  // the closing pause (asked a moment after it began)
  const auto lines = trace.lines();
  EXPECT_TRUE(HasLine(lines, "Beginning TEST code..."));
  EXPECT_TRUE(HasLine(lines, "Swipe Detected (1 of 25)"));
  EXPECT_TRUE(HasLine(lines, "Swipe Detected (25 of 25)"));
  EXPECT_TRUE(HasLine(lines, "Done TEST code..."));
  // The card data is not traced.
  EXPECT_FALSE(HasLine(lines, "4111111111111111"));
}

TEST_F(TarnXScannerTest, CardSwipeTestEndsWhenTheScannerIsGone) {
  ConnectAndInitialise();
  ASSERT_TRUE(driver->Connection_Configure(100, 0).ok());
  scanner->set_faults({.remove_on_next_command = true});
  FastForwardClock clock;
  platform::win::ScopedClockOverride use(clock);
  Watchdog watchdog(kHangGuard, "the card-swipe test on a removed scanner");
  const kj::base::Status s = driver->TarnX_RunTestCode();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(driver->LastScannerReturnCode(), 20000);
}

TEST_F(TarnXScannerTest, CardSwipeTestEndsWhenNobodySwipesForItsWait) {
  ConnectAndInitialise();
  driver->set_test_swipe_wait(std::chrono::seconds(2));
  FastForwardClock clock;
  platform::win::ScopedClockOverride use(clock);
  platform::win::ScopedTraceCapture trace;
  const auto started = clock.Now();
  kj::base::Status s;
  {
    Watchdog watchdog(kHangGuard, "the card-swipe test without a person");
    s = driver->TarnX_RunTestCode();
  }
  EXPECT_FALSE(s.ok());
  EXPECT_GE(clock.Now() - started, std::chrono::seconds(5));  // the wait and the closing pause
  EXPECT_TRUE(HasLine(trace.lines(), "No swipe for 2 s: TEST code abandoned"));
  EXPECT_TRUE(HasLine(trace.lines(), "Done TEST code..."));
}

// The host ends the test of a client that has gone: a cancel from another thread ends it at
// its next look, without the closing pause; a cancel while no test runs is forgotten.
TEST_F(TarnXScannerTest, CardSwipeTestEndsOnACancelFromAnotherThread) {
  ConnectAndInitialise();
  EXPECT_FALSE(driver->CancelTestCode());
  platform::win::ScopedTraceCapture trace;
  kj::base::Status s;
  std::atomic<bool> ended{false};
  std::thread test([&] {
    s = driver->TarnX_RunTestCode();
    ended = true;
  });
  // The cancel is taken once the test runs (a test never cancelled would hold the join for its
  // ten minutes without a swipe: the watchdog ends the program first).
  Watchdog watchdog(2 * kHangGuard, "the cancelled card-swipe test");
  const bool cancelled = WaitFor([&] { return driver->CancelTestCode(); });
  test.join();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(s.kind(), kj::base::StatusKind::kCancelled);
  EXPECT_TRUE(HasLine(trace.lines(), "TEST code cancelled"));
  // Ended at the cancel: the closing pause, which follows the "Done" line, was not taken.
  EXPECT_FALSE(HasLine(trace.lines(), "Done TEST code..."));
  EXPECT_FALSE(driver->CancelTestCode());
}

TEST_F(TarnXScannerTest, TracesNameEachStepAndItsValues) {
  platform::win::ScopedTraceCapture trace;
  ConnectAndInitialise();
  K::stConfigOpts o{};
  o.lConfigItem = tarnx::config_item::kMicrFont;
  o.dwConfigBytes = 12;
  ASSERT_TRUE(driver->PutConfig(o).ok());
  EXPECT_FALSE(driver->TarnX_IsOverrideAllowed());
  ASSERT_TRUE(driver->TarnX_GetErrorDetails(3).ok());
  ASSERT_TRUE(driver->TarnX_RunSelfTest(0x21).ok());
  const auto lines = trace.lines();
  for (const char* text :
       {"TarnX_Connect deviceindex=0 readtimeout=500", "TarnX_Initialize",
        "Setup_SoftwareVersion 7.02.13", "Setup_ScannerCapabilities",
        "Setup_ScannerSerialNumber KX0000000045",
        "Setup_ScannerModel TarnX_ModelName 'DS7100' (TarnX_ScannerType=5)",
        "Item(0x5d2a), Cmd(0), CmdStr(), Bytes(0xc)", "Item(0x5d2a), Cmd(0), CmdStr(), Status(0xe)",
        "TarnX_IsOverrideAllowed - No", "TarnX_GetErrorDetails module=3",
        "TarnX_RunSelfTest mode=0x21"}) {
    EXPECT_TRUE(HasLine(lines, text)) << text;
  }
  // A refused value: the assertion line with the scanner unit and 221 (0xdd).
  o.dwConfigBytes = 13;
  EXPECT_FALSE(driver->PutConfig(o).ok());
  EXPECT_TRUE(HasLine(trace.lines(), "of TarnXScanner, rrc=0xdd"));
}

TEST_F(TarnXScannerTest, HiddenWindowNamesItsWrapperInItsUserData) {
  ConnectAndInitialise();
  const platform::win::HWND window = driver->agent().window();
  ASSERT_NE(window, 0u);
  EXPECT_EQ(platform::win::GetWindowUserData(window),
            reinterpret_cast<platform::win::LONG_PTR>(&driver->agent()));
  // A second connect keeps the window.
  ASSERT_TRUE(driver->TarnX_Disconnect().ok());
  ASSERT_TRUE(driver->TarnX_Connect(0, 500).ok());
  EXPECT_EQ(driver->agent().window(), window);
  driver.reset();
  EXPECT_FALSE(platform::win::IsWindow(window));
}

TEST_F(TarnXScannerTest, CodeLineFromTheWaveformThroughTheEngineOncePerDocument) {
  ConnectAndInitialise();
  // A check whose magnetic line is printed "T011000015T 1234567890O 0101  A0000012345A", read
  // through the agent and the real engine. Without the OCR directive the engine reads the
  // waveform alone.
  const std::string printed = "T011000015T 1234567890O 0101  A0000012345A";
  ASSERT_TRUE(FeedCheck(700, 3, printed));
  const std::size_t conditions = scanner->condition_codes().size();
  auto line = driver->TarnX_GetCodeline();
  ASSERT_TRUE(line.ok()) << line.status().ToString();
  EXPECT_EQ(*line, printed);
  EXPECT_EQ(driver->LastScannerReturnCode(), 16);
  EXPECT_EQ(Conditions(conditions), std::vector<std::uint8_t>{11});
  EXPECT_EQ(driver->document().waveform.size(), check.micr.size());
  EXPECT_EQ(std::vector<std::uint8_t>(driver->document().waveform.data(),
                                      driver->document().waveform.data() + check.micr.size()),
            check.micr);
  // A second request of the same document is served from what was read.
  auto again = driver->TarnX_GetCodeline();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *line);

  // With the OCR directive the engine also gets the recognition image of the front, rows of
  // 800 pixels; a line it reads whole stays as it is.
  K::stConfigOpts o{};
  o.lConfigItem = tarnx::config_item::kOcrDirective;
  o.dwConfigBytes = 0x0201;
  ASSERT_TRUE(driver->PutConfig(o).ok());
  driver->ResetDocument();
  ASSERT_TRUE(FeedCheck(700, 4, printed));
  line = driver->TarnX_GetCodeline();
  ASSERT_TRUE(line.ok()) << line.status().ToString();
  EXPECT_EQ(*line, printed);
  EXPECT_EQ(driver->document().recognition.width, 800);
  EXPECT_GT(driver->document().recognition.height, 100);
}

// The same line as the simulated scanner's own head draws it from the simulated paper's print,
// not by the recognition library's generator: every character, the symbols and the amount field.
TEST_F(TarnXScannerTest, CodeLineTheSimulatorDrewReadsAsPrinted) {
  ConnectAndInitialise();
  const std::string printed = "T011000015T 1234567890O 0101  A0000012345A";
  sim::usbscanner::CheckDocument doc =
      sim::usbscanner::MakeCheck(sim::usbscanner::GeometryOf(model), 700, 3);
  doc.micr = sim::usbscanner::CodeLineStream(sim::usbscanner::GeometryOf(model), printed, 3);
  ASSERT_TRUE(FeedDocument(doc));
  auto line = driver->TarnX_GetCodeline();
  ASSERT_TRUE(line.ok()) << line.status().ToString();
  EXPECT_EQ(*line, printed);
}

// The driver's side of the engine's calls: what it hands over and releases.
class TarnXFaultEngineTest : public TarnXScannerTest {
 protected:
  TarnXFaultEngineTest() { engine = Engine::kFaults; }
};

TEST_F(TarnXFaultEngineTest, CodeLineCallHandsOverTheRunInLessWaveformAndReleasesEveryHandle) {
  ConnectAndInitialise();
  K::stConfigOpts o{};
  o.lConfigItem = tarnx::config_item::kOcrDirective;
  o.dwConfigBytes = 0x0201;  // the engine gets the recognition image
  ASSERT_TRUE(driver->PutConfig(o).ok());
  EngineEntry<void(const char*, std::int32_t)>("FaultEngine_SetMicrText")(
      "T011000015T 1234567890O 0101", 0);
  EngineEntry<void(std::int32_t)>("FaultEngine_SetResult")(0);
  ASSERT_TRUE(FeedCheck(700, 3));
  auto line = driver->TarnX_GetCodeline();
  ASSERT_TRUE(line.ok()) << line.status().ToString();
  EXPECT_EQ(*line, "T011000015T 1234567890O 0101");
  // What the engine was given: E-13B, the waveform after DS7100's 2929-byte run-in, the speed,
  // the directive and an image of rows of 800 pixels.
  std::int32_t last[6] = {};
  EngineEntry<void(std::int32_t*)>("FaultEngine_LastMicr")(last);
  EXPECT_EQ(last[0], 1);
  EXPECT_EQ(last[1], static_cast<std::int32_t>(check.micr.size() - kType5RunIn));
  EXPECT_EQ(last[2], 27126);
  EXPECT_EQ(last[3], 1);
  EXPECT_EQ(last[5], 800);
  EXPECT_GT(last[4], 100);
  EXPECT_EQ(EngineEntry<std::int32_t()>("FaultEngine_OpenHandles")(), 0);  // every handle released
  const std::int32_t calls = EngineEntry<std::int32_t()>("FaultEngine_Calls")();
  ASSERT_TRUE(driver->TarnX_GetCodeline().ok());
  EXPECT_EQ(EngineEntry<std::int32_t()>("FaultEngine_Calls")(), calls);
}

// The OCR zones of a check's front, read from its recognition image by the real engine and
// deciphered: a zone printed in OCR-A, one in OCR-B, and one on blank paper.
TEST_F(TarnXScannerTest, OcrZonesOfTheFrontAreReadByTheEngineAndDeciphered) {
  ConnectAndInitialise();
  namespace synth = kvxrecog::synth;
  struct Printed {
    synth::OcrFont font;
    std::int32_t font_type;
    std::string text;
    int first_line;  // where the zone starts on the check (scan lines)
  };
  const Printed printed[] = {{synth::OcrFont::kOcrA, 0, "40213857", 100},
                             {synth::OcrFont::kOcrB, 3, "9081726354", 420}};
  const auto g = sim::usbscanner::GeometryOf(kModel);
  auto doc = sim::usbscanner::MakeCheck(g, 900, 31);
  ASSERT_TRUE(driver->ocr.Clear("") == 0);
  driver->ocr.active = true;
  driver->ocr.micr_detect = true;  // the code line stays on
  for (const Printed& p : printed) {
    const ZoneRect r = PrintOcrZone(doc, p.font, p.text, p.first_line);
    ASSERT_TRUE(driver->ocr.Add(p.font_type, "zone-" + p.text, r.x, r.y, r.w, r.h, 0, 1));
  }
  // Between the print's stripes, 0.65 to 0.95 inch above the bottom edge, the check is bare paper.
  ASSERT_TRUE(driver->ocr.Add(0, "blank", 3000, 650, 1000, 300, 0, 0));
  ASSERT_TRUE(FeedDocument(doc));
  platform::win::ScopedTraceCapture trace;
  ASSERT_TRUE(driver->AcquireSide(driver->document().front).ok());
  const auto lines = trace.lines();
  for (const Printed& p : printed) {
    SCOPED_TRACE(p.text);
    ASSERT_TRUE(driver->ocr.SetCurrent("zone-" + p.text));
    EXPECT_EQ(driver->ocr.ResultText().value_or("(none)"), p.text);
    driver->ocr.result_position = 0;
    EXPECT_GE(driver->ocr.Confidence(), 90);
    EXPECT_TRUE(HasLine(lines, "Agent_GetOcr - zone-" + p.text + ":'" + p.text + "'"));
  }
  // A zone with nothing printed: nothing read, and the empty result is no text to decipher.
  ASSERT_TRUE(driver->ocr.SetCurrent("blank"));
  EXPECT_FALSE(driver->ocr.ResultText().has_value());
  EXPECT_TRUE(
      HasLine(lines, "Agent_GetOcr - Decrypt failed [27] [zero length buffer] Zone = 'blank'"));
  EXPECT_EQ(driver->LastScannerReturnCode(), tarnx::data_code::kOcrFailed);
  EXPECT_NE(driver->AdjustStatusWord(0) & tarnx::condition::kOcrResults, 0u);
}

// The driver's side of a zone reading: the blocks it hands the engine, the decipher of what comes
// back (enciphered by the recognition library's own helper), and the failures that leave 20029.
struct ZoneCase {
  const char* what;
  std::int32_t font_type;
  std::uint32_t font_code;  // what the engine is asked for
  std::int32_t engine_result;
  std::string plain;             // the zone's text, enciphered before the engine hands it back
  std::int32_t reported_length;  // the length the engine reports
  std::uint32_t kept_length;     // the length the zone keeps
  std::string text;              // the zone's text afterwards (none when empty)
  const char* trace;
};

TEST_F(TarnXFaultEngineTest, ZoneResultsAreDecipheredCappedAndFailuresLeave20029) {
  ConnectAndInitialise();
  const ZoneCase cases[] = {
      {"a result round trip", 1, 0x4105, 0, "ACCT-7731 PAY", 13, 13, "ACCT-7731 PAY",
       "Agent_GetOcr - Z:'ACCT-7731 PAY'"},
      {"OCR-B alphanumeric", 2, 0x5105, 0, "0042", 4, 4, "0042", "Agent_GetOcr - Z:'0042'"},
      {"OCR-B numeric", 3, 0x5104, 0, "7", 1, 1, "7", "Agent_GetOcr - Z:'7'"},
      {"a font type read by its low byte", 0x101, 0x4105, 0, "1", 1, 1, "1",
       "Agent_GetOcr - Z:'1'"},
      {"a font outside the four (the last result stays)", 9, 0, 0, "1", 1, 1, "1",
       "Agent_GetOcr - DecodeOMNI failed [-10] Zone = 'Z'"},
      {"nothing read", 0, 0x4100, 0, "", 0, 0, "",
       "Agent_GetOcr - Decrypt failed [27] [zero length buffer] Zone = 'Z'"},
      // A result that cannot be deciphered stays as the engine left it (here still enciphered).
      {"a length beyond the buffer", 0, 0x4100, 0, std::string(240, '5'), 256, 255, "(enciphered)",
       "Agent_GetOcr - Decrypt failed [87] [CryptDecrypt] Zone = 'Z'"},
      {"a negative length", 0, 0x4100, 0, "", -3, 255, std::string(255, '\0'),
       "Agent_GetOcr - Decrypt failed [87] [CryptDecrypt] Zone = 'Z'"},
  };
  unsigned seed = 60;
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<std::uint8_t, 256> text{};
    std::memcpy(text.data(), c.plain.data(), c.plain.size());
    if (!c.plain.empty()) {
      ASSERT_TRUE(kvxrecog::EncipherOcrResult(text, c.plain.size()));
    }
    EngineEntry<void(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)>(
        "FaultEngine_SetZone")(text.data(), static_cast<std::int32_t>(c.plain.size()),
                               c.reported_length, 97, c.plain.empty() ? 1 : 0);
    EngineEntry<void(std::int32_t)>("FaultEngine_SetResult")(c.engine_result);
    ASSERT_EQ(driver->ocr.Clear(""), 0);
    driver->ocr.active = true;
    ASSERT_TRUE(driver->ocr.Add(c.font_type, "Z", 1200, 250, 2000, 300, 0, 1));
    driver->ResetDocument();
    ASSERT_TRUE(FeedCheck(700, seed++));
    // The code line's request reads the front (and its zones) and ends the document.
    platform::win::ScopedTraceCapture trace;
    ASSERT_TRUE(driver->AcquireSide(driver->document().front).ok());
    const std::int32_t code = driver->LastScannerReturnCode();
    static_cast<void>(driver->TarnX_GetCodeline());
    const auto lines = trace.lines();
    EXPECT_TRUE(HasLine(lines, c.trace)) << (lines.empty() ? "" : lines.back());
    std::int32_t zone[7] = {};
    EngineEntry<void(std::int32_t*)>("FaultEngine_LastZone")(zone);
    // The zone block holds the height before the width; the image is the recognition image.
    EXPECT_EQ(zone[0], static_cast<std::int32_t>(c.font_code));
    EXPECT_EQ(zone[1], 1200);
    EXPECT_EQ(zone[2], 250);
    EXPECT_EQ(zone[3], 300);
    EXPECT_EQ(zone[4], 2000);
    EXPECT_EQ(zone[5], driver->document().recognition.height);
    EXPECT_EQ(EngineEntry<std::int32_t()>("FaultEngine_OpenHandles")(), 0);
    const tarnx::OcrZone& z = driver->ocr.zones()[0];
    EXPECT_EQ(z.result_length, c.kept_length);
    EXPECT_EQ(z.text[255], 0);
    ASSERT_TRUE(driver->ocr.SetCurrent("Z"));
    if (c.text != "(enciphered)") {
      EXPECT_EQ(driver->ocr.ResultText().value_or(""), c.text.substr(0, c.text.find('\0')));
    }
    const bool failed = c.font_code == 0 || c.plain.empty() || c.kept_length != c.plain.size();
    if (failed) {
      EXPECT_EQ(code, tarnx::data_code::kOcrFailed);
    } else {
      EXPECT_NE(code, tarnx::data_code::kOcrFailed);
      driver->ocr.result_position = static_cast<std::int32_t>(c.plain.size()) - 1;
      EXPECT_EQ(driver->ocr.Confidence(), 97);
    }
  }
}

TEST_F(TarnXFaultEngineTest, AFailingZoneLeavesTheOthersReadAndNothingIsReadWhileOcrIsOff) {
  ConnectAndInitialise();
  std::array<std::uint8_t, 256> text{};
  std::memcpy(text.data(), "815", 3);
  ASSERT_TRUE(kvxrecog::EncipherOcrResult(text, 3));
  EngineEntry<void(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)>(
      "FaultEngine_SetZone")(text.data(), 3, 3, 99, 0);
  EngineEntry<void(std::int32_t)>("FaultEngine_SetResult")(0);
  ASSERT_TRUE(driver->ocr.Add(9, "bad font", 1000, 200, 1000, 200, 0, 0));  // zone type 0: refused
  ASSERT_TRUE(driver->ocr.Add(0, "good", 1000, 200, 1000, 200, 0, 0));
  // OCR off: no zone is read and no recognition image is made for it.
  ASSERT_TRUE(FeedCheck(700, 70));
  const std::int32_t calls = EngineEntry<std::int32_t()>("FaultEngine_Calls")();
  ASSERT_TRUE(driver->AcquireSide(driver->document().front).ok());
  EXPECT_EQ(EngineEntry<std::int32_t()>("FaultEngine_Calls")(), calls);
  EXPECT_FALSE(driver->document().recognition_fetched);
  static_cast<void>(driver->TarnX_GetCodeline());  // ends the document
  // OCR on: the zone the engine refuses fails alone.
  driver->ocr.active = true;
  driver->ResetDocument();
  ASSERT_TRUE(FeedCheck(700, 71));
  ASSERT_TRUE(driver->AcquireSide(driver->document().front).ok());
  EXPECT_EQ(EngineEntry<std::int32_t()>("FaultEngine_Calls")(), calls + 1 + 2);
  EXPECT_EQ(driver->LastScannerReturnCode(), tarnx::data_code::kOcrFailed);
  ASSERT_TRUE(driver->ocr.SetCurrent("good"));
  EXPECT_EQ(driver->ocr.ResultText().value_or(""), "815");
}

struct EngineCase {
  std::string text;
  std::int32_t flags, result;
  std::uint8_t micr_font;
  bool ok;
  std::int32_t code;
  std::string line;
  std::uint8_t condition;
  std::int32_t font_code;
};

TEST_F(TarnXFaultEngineTest, CodeLineEngineAnswersAndTheirResults) {
  ConnectAndInitialise();
  const std::string long_text(130, '1');
  const EngineCase cases[] = {
      // 130 characters are decoded whole and cut to the field's 99.
      {long_text, 0, 0, 14, true, 16, std::string(99, '1'), 11, 1},
      // A rejected character: a read of what came, 10002.
      {"T0110?0015T", 2, 0, 14, true, 10002, "T0110?0015T", 12, 1},
      // Nothing read.
      {"", 1, 0, 12, true, 10002, "", 12, 2},
      // The engine refuses the call.
      {"", 0, -22, 14, false, 20025, "", 12, 1},
  };
  unsigned seed = 20;
  for (const EngineCase& c : cases) {
    SCOPED_TRACE(c.code);
    K::stConfigOpts o{};
    o.lConfigItem = tarnx::config_item::kMicrFont;
    o.dwConfigBytes = c.micr_font;
    ASSERT_TRUE(driver->PutConfig(o).ok());
    EngineEntry<void(const char*, std::int32_t)>("FaultEngine_SetMicrText")(c.text.c_str(),
                                                                            c.flags);
    EngineEntry<void(std::int32_t)>("FaultEngine_SetResult")(c.result);
    driver->ResetDocument();
    ASSERT_TRUE(FeedCheck(700, seed++));
    const std::size_t conditions = scanner->condition_codes().size();
    auto line = driver->TarnX_GetCodeline();
    EXPECT_EQ(line.ok(), c.ok);
    EXPECT_EQ(driver->LastScannerReturnCode(), c.code);
    if (line.ok()) {
      EXPECT_EQ(*line, c.line);
    }
    EXPECT_EQ(driver->code_line().size(), c.line.size());
    EXPECT_EQ(Conditions(conditions), std::vector<std::uint8_t>{c.condition});
    std::int32_t last[6] = {};
    EngineEntry<void(std::int32_t*)>("FaultEngine_LastMicr")(last);
    EXPECT_EQ(last[0], c.font_code);
    EXPECT_EQ(last[3], 0);  // directive 0: no image
    EXPECT_EQ(last[4], 0);
  }
}

std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST_F(TarnXScannerTest, StripeTracksOfASwipedCardAreReadDecodedAndParsed) {
  ConnectAndInitialise();
  // Track 2 swiped the other way round: its bits come last first.
  scanner->SwipeCard(
      {sim::usbscanner::StripeTrackBits(0, "B4111111111111111^DOE/JOHN Q^2512101123"),
       sim::usbscanner::StripeTrackBits(1, "4111111111111111=2512101999", true),
       sim::usbscanner::StripeTrackBits(2, "011234567890=12345")});
  tarnx::MsrStore& msr = driver->msr();
  msr.Reset();
  msr.SetTracksToRead(7);
  msr.SetParseFlag(true);
  const std::size_t conditions = scanner->condition_codes().size();
  ASSERT_TRUE(driver->TarnX_LoadMsrData().ok());
  EXPECT_EQ(scanner->stripe_reads(), 3);
  // The swipe is acknowledged with condition 5.
  EXPECT_EQ(Conditions(conditions), std::vector<std::uint8_t>{5});
  EXPECT_EQ(scanner->status_conditions() & 0x40000, 0u);
  msr.SetCurrentTrack(0);
  EXPECT_EQ(Utf8(msr.PrimaryAccountNumber()), "4111111111111111");
  EXPECT_EQ(Utf8(msr.ExpirationDate()), "2512");
  EXPECT_EQ(Utf8(msr.ServiceCode()), "101");
  EXPECT_EQ(Utf8(msr.Surname()), "DOE");
  EXPECT_EQ(Utf8(msr.FirstName()), "JOHN");
  EXPECT_EQ(Utf8(msr.MiddleInitial()), "Q");
  msr.SetCurrentTrack(1);
  EXPECT_EQ(Utf8(msr.TrackData()), ";4111111111111111=2512101999?");
  EXPECT_EQ(Utf8(msr.DiscretionaryData()), "999");
  msr.SetCurrentTrack(2);
  EXPECT_EQ(Utf8(msr.PrimaryAccountNumber()), "011234567890");
  // Only the selected tracks are read.
  msr.SetTracksToRead(2);
  ASSERT_TRUE(driver->TarnX_LoadMsrData().ok());
  EXPECT_EQ(scanner->stripe_reads(), 4);
}

// Runs a command line; its exit code, and its standard output in `out`.
int RunCommand(const std::string& command, std::string* out) {
  out->clear();
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path WriteFile(const std::string& name, const tarnx::HeapBlock& b) {
  const fs::path path = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  return path;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

constexpr std::uint32_t kTiff = 0x100000, kDib = 0x200000, kBmp = 0x400000, kRawSide = 0x800000;
constexpr std::uint32_t kBilevel = 0x10000, kGrey = 0x20000, kColour = 0x40000;
constexpr std::uint32_t kDpi100 = 0x1000, kDpi200 = 0x2000, kDpi300 = 0x4000;
constexpr std::uint32_t kNone = 0x100, kG4 = 0x200, kJpeg = 0x400;
constexpr std::uint32_t kFront = 2, kBoth = 6;

// The colour imager scans at 300 dpi: the recognition image is reduced to rows of 800 pixels by
// the imager's resolution, also when the front is first fetched for a request at 100 or 200 dpi
// (the engine reads rows of 800 pixels; the zone call hands it every byte of them).
class TarnXColourFaultEngineTest : public TarnXScannerTest {
 protected:
  TarnXColourFaultEngineTest() {
    engine = Engine::kFaults;
    model = 6;
  }
};

TEST_F(TarnXColourFaultEngineTest, RecognitionRowsStay800PixelsAfterAFirstFetchAt100Or200Dpi) {
  ConnectAndInitialise();
  ASSERT_TRUE(driver->colour_imager());
  std::array<std::uint8_t, 256> text{};
  text[0] = '1';
  ASSERT_TRUE(kvxrecog::EncipherOcrResult(text, 1));
  EngineEntry<void(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)>(
      "FaultEngine_SetZone")(text.data(), 1, 1, 99, 0);
  EngineEntry<void(std::int32_t)>("FaultEngine_SetResult")(0);
  driver->ocr.active = true;
  ASSERT_TRUE(driver->ocr.Add(0, "Z", 1000, 200, 1000, 200, 0, 0));
  unsigned seed = 80;
  for (std::uint32_t dpi : {kDpi200, kDpi100}) {
    SCOPED_TRACE(dpi);
    driver->ResetDocument();
    ASSERT_TRUE(FeedCheck(900, seed++));
    platform::win::ScopedTraceCapture trace;
    tarnx::HeapBlock out;
    ASSERT_TRUE(driver->TarnX_GetImage(out, kTiff | kGrey | dpi | kNone | kFront).ok())
        << driver->LastScannerReturnCode();
    std::int32_t zone[7] = {};
    EngineEntry<void(std::int32_t*)>("FaultEngine_LastZone")(zone);
    EXPECT_EQ(zone[6], 800);
    EXPECT_GT(zone[5], 100);
    EXPECT_TRUE(HasLine(trace.lines(), "Agent_GetOcr - Z:'1'"));
    static_cast<void>(driver->TarnX_GetCodeline());  // ends the document
  }
}

// The endorsement the tests stamp: "PAID 4711" in Arial of 14 points, half an inch in and 0.3
// inch up, in a zone of 2 by 0.4 inches.
KVXScannerLib::stVirtualEndorsementOpts PaidEndorsement() {
  KVXScannerLib::stVirtualEndorsementOpts record{};
  record.bTextEnable = 1;
  record.ptZoneOrigin = {500, 300};
  record.sizeZone = {2000, 400};
  std::strcpy(record.szText, "PAID 4711");
  std::strcpy(record.szFontName, "Arial");
  record.lFontSize = 14;
  return record;
}

// The virtual endorsement: the text stamped into the back (the front when the back is not
// asked for) inside its rectangle, nothing outside it changed, and nothing without the bit.
TEST_F(TarnXScannerTest, VirtualEndorsementTextIsStampedInsideItsRectangle) {
  ConnectAndInitialise();
  ASSERT_TRUE(FeedCheck(700, 12));
  driver->endorsement = tarnx::EndorsementOptionsOf(PaidEndorsement());
  const std::uint32_t back = kRawSide | kGrey | kNone | 4;
  tarnx::HeapBlock plain, endorsed, front_only;
  ASSERT_TRUE(driver->TarnX_GetImage(plain, back).ok());
  ASSERT_TRUE(driver->TarnX_GetImage(endorsed, back | 0x1000000).ok())
      << driver->LastScannerReturnCode();
  ASSERT_EQ(plain.size(), endorsed.size());
  const std::int32_t width = driver->final_bytes_per_line(), rows = driver->final_rows();
  ASSERT_EQ(static_cast<std::size_t>(width) * rows, plain.size());
  const tarnx::EndorsementRect r =
      tarnx::EndorsementRectOf(width, rows, 200, 200, driver->endorsement);
  // 0.5 inch in, 0.3 inch up, 2 by 0.4 inches, cut to the image's width.
  EXPECT_EQ(r, (tarnx::EndorsementRect{100, rows - 60 - 80, std::min(500, width), rows - 60}));
  std::size_t inside = 0, outside = 0;
  for (std::int32_t y = 0; y < rows; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      if (plain.data()[at] == endorsed.data()[at]) continue;
      const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      ++(in ? inside : outside);
    }
  }
  EXPECT_GT(inside, 100u);
  EXPECT_EQ(outside, 0u);
  // The bit with the front alone stamps the front; with the text off nothing is stamped.
  tarnx::HeapBlock front_plain, front_endorsed;
  ASSERT_TRUE(driver->TarnX_GetImage(front_plain, kRawSide | kGrey | kNone | kFront).ok());
  ASSERT_TRUE(
      driver->TarnX_GetImage(front_endorsed, kRawSide | kGrey | kNone | kFront | 0x1000000).ok());
  EXPECT_NE(std::vector<std::uint8_t>(front_plain.data(), front_plain.data() + front_plain.size()),
            std::vector<std::uint8_t>(front_endorsed.data(),
                                      front_endorsed.data() + front_endorsed.size()));
  driver->endorsement.text_enable = false;
  ASSERT_TRUE(
      driver->TarnX_GetImage(front_only, kRawSide | kGrey | kNone | kFront | 0x1000000).ok());
  EXPECT_EQ(std::vector<std::uint8_t>(front_plain.data(), front_plain.data() + front_plain.size()),
            std::vector<std::uint8_t>(front_only.data(), front_only.data() + front_only.size()));
}

// One unpacking of the client's endorsement record serves both drivers: texts end at their NUL or
// at the end of their fields.
TEST(TarnXEndorsement, OptionsOfTheClientRecord) {
  KVXScannerLib::stVirtualEndorsementOpts record{};
  record.bTextEnable = 7;
  record.ptZoneOrigin = {-5, 12};
  record.sizeZone = {30, 40};
  std::memset(record.szText, 'T', sizeof record.szText);  // no NUL at all
  std::strcpy(record.szFontName, "Courier New");
  record.lFontSize = 9;
  record.iTextOrientation = 90;
  record.iReferenceEdge = 1;
  const tarnx::EndorsementOptions o = tarnx::EndorsementOptionsOf(record);
  EXPECT_TRUE(o.text_enable);
  EXPECT_EQ(o.x, -5);
  EXPECT_EQ(o.y, 12);
  EXPECT_EQ(o.cx, 30);
  EXPECT_EQ(o.cy, 40);
  EXPECT_EQ(o.text, std::string(1024, 'T'));
  EXPECT_EQ(o.font, "Courier New");
  EXPECT_EQ(o.font_size, 9);
  EXPECT_EQ(o.orientation, 90);
  EXPECT_EQ(o.reference_edge, 1);
}

// The zones stored in the TIFF: one record each as private sub-tag 1001 of the page, the result cut
// to the 69 characters its field holds.
TEST_F(TarnXFaultEngineTest, ZoneResultsGoIntoTheTiffCutToTheirField) {
  ConnectAndInitialise();
  const std::string result(100, 'A');
  std::array<std::uint8_t, 256> text{};
  std::memcpy(text.data(), result.data(), result.size());
  ASSERT_TRUE(kvxrecog::EncipherOcrResult(text, result.size()));
  EngineEntry<void(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)>(
      "FaultEngine_SetZone")(text.data(), 100, 100, 97, 0);
  EngineEntry<void(std::int32_t)>("FaultEngine_SetResult")(0);
  driver->ocr.active = true;
  ASSERT_TRUE(driver->ocr.Add(1, "stored zone", 1000, 200, 1000, 200, 0, 1));
  ASSERT_TRUE(driver->ocr.Add(1, "kept out", 1000, 200, 1000, 200, 0, 0));
  ASSERT_TRUE(FeedCheck(700, 90));
  tarnx::HeapBlock tiff;
  ASSERT_TRUE(driver->TarnX_GetImage(tiff, kTiff | kBilevel | kG4 | kFront).ok())
      << driver->LastScannerReturnCode();
  EXPECT_TRUE(driver->ocr.zones()[0].stored_in_tiff);
  EXPECT_FALSE(driver->ocr.zones()[1].stored_in_tiff);
  kvx::IKvxTiff* reader = GetTiff();
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint8_t* value = nullptr;
  try {
    // The records stay inside the file: the reader names their type and count only.
    reader->GetMultiTiffKVXTagValue(tiff.data(), static_cast<std::uint32_t>(tiff.size()), 0, 1001,
                                    &type, &count, &value, 1);
  } catch (const kvx::KvxTiffError&) {
  }
  reader->FreeBuffer(&value);
  reader->Release();
  EXPECT_EQ(type, kvx::kTiffLong);
  EXPECT_EQ(count, 1u);
  const std::string bytes(reinterpret_cast<const char*>(tiff.data()), tiff.size());
  EXPECT_NE(bytes.find("stored zone"), std::string::npos);
  EXPECT_EQ(bytes.find("kept out"), std::string::npos);
  EXPECT_NE(bytes.find(std::string(69, 'A') + '\0'), std::string::npos);
  EXPECT_EQ(bytes.find(std::string(70, 'A')), std::string::npos);
}

TEST_F(TarnXScannerTest, TwoSidedGroup4TiffInEitherByteOrderThatLibtiffReads) {
  ConnectAndInitialise();
  K::stConfigOpts o{};
  o.lConfigItem = tarnx::config_item::kTextCD23;
  std::strcpy(o.achConfig, "PRIVATE 1");
  ASSERT_TRUE(driver->PutConfig(o).ok());
  ASSERT_TRUE(FeedCheck(700, 5));
  driver->set_iqa_active(true);
  struct Order {
    std::uint32_t item;
    const char* magic;
  };
  bool first = true;
  for (const Order& order : {Order{0xFFB3, "MM"}, Order{0xFFA3, "II"}}) {
    SCOPED_TRACE(order.magic);
    K::stConfigOpts b{};
    b.lConfigItem = tarnx::config_item::kByteOrder;
    b.dwConfigBytes = order.item;
    ASSERT_TRUE(driver->PutConfig(b).ok());
    const std::size_t conditions = scanner->condition_codes().size();
    tarnx::HeapBlock tiff;
    const kj::base::Status s =
        driver->TarnX_GetImage(tiff, kTiff | kBilevel | kDpi200 | kG4 | kBoth);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(driver->LastScannerReturnCode(), 16);
    // Only the document's first request reports its outcome.
    EXPECT_EQ(Conditions(conditions),
              first ? std::vector<std::uint8_t>{13} : std::vector<std::uint8_t>{});
    first = false;
    ASSERT_GT(tiff.size(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tiff.data()), 2), order.magic);
    const fs::path file = WriteFile("kj-tarnx-check.tif", tiff);
    std::string info;
    ASSERT_EQ(RunCommand("tiffinfo '" + file.string() + "' 2>&1", &info), 0) << info;
    EXPECT_EQ(Count(info, "TIFF Directory"), 2u) << info;
    EXPECT_EQ(Count(info, "CCITT Group 4"), 2u) << info;
    EXPECT_NE(info.find("PageName: <PADOC VER='2' SURFACE='FRONT'/>"), std::string::npos) << info;
    EXPECT_NE(info.find("PageName: <PADOC VER='2' SURFACE='BACK'/>"), std::string::npos) << info;
    EXPECT_NE(info.find("Make: KVX Corp."), std::string::npos) << info;
    EXPECT_NE(info.find("DocumentName: " + id.serial + "00000001"), std::string::npos) << info;
    // libtiff warns of the private tag and the two texts of ImageDescription and Model (the
    // check-TIFF layout), and reads the rest.
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    std::string copied;
    const fs::path copy = fs::path(file.string() + ".copy.tif");
    EXPECT_EQ(RunCommand("tiffcp '" + file.string() + "' '" + copy.string() + "' 2>&1", &copied), 0)
        << copied;
    EXPECT_EQ(RunCommand("tiffinfo -D '" + copy.string() + "' >/dev/null 2>&1", &copied), 0);
    // The private text as sub-tag 1002 of the first page.
    kvx::IKvxTiff* reader = GetTiff();
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint8_t* value = nullptr;
    reader->GetMultiTiffKVXTagValue(tiff.data(), static_cast<std::uint32_t>(tiff.size()), 0, 1002,
                                    &type, &count, &value,
                                    std::strcmp(order.magic, "II") == 0 ? 1 : 0);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "PRIVATE 1");
    reader->FreeBuffer(&value);
    reader->Release();
    fs::remove(file);
    fs::remove(copy);
  }
  // The image quality of the bilevel sides was judged.
  EXPECT_EQ(driver->TarnX_GetIqaResults(true), 0u);
  EXPECT_GT(driver->final_rows(), 0);
  EXPECT_GT(driver->final_bytes_per_line(), 0);
}

// The size search's qualities: a table of settings, the sizes each compression gives (kilobytes)
// and the qualities tried.
struct SearchCase {
  const char* what;
  tarnx::JpegSettings p;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> qualities;
};

tarnx::JpegSettings Window(std::uint32_t first, std::uint32_t min_q, std::uint32_t max_q,
                           std::uint32_t min_kb, std::uint32_t max_kb) {
  tarnx::JpegSettings p;
  p.constraint_quality = first;
  p.quality_min = min_q;
  p.quality_max = max_q;
  p.size_min = min_kb;
  p.size_max = max_kb;
  p.enabled = true;
  return p;
}

TEST(TarnXJpeg, SizeSearchQualitiesByHalvingSteps) {
  const SearchCase cases[] = {
      {"far above the window from 100",
       Window(100, 1, 100, 0, 10),
       {900, 500, 300, 200},
       {100, 51, 26, 14}},
      {"inside at once", Window(80, 1, 100, 10, 500), {200}, {80}},
      {"no upper size: one attempt", Window(70, 1, 100, 50, 0), {20}, {70}},
      {"too small: raised towards the maximum",
       Window(40, 1, 100, 400, 800),
       {100, 200, 300, 350},
       {40, 70, 85, 92}},
      {"too small at the maximum", Window(100, 1, 100, 400, 800), {100}, {100}},
      {"a step under 5 goes to the limit", Window(10, 2, 100, 0, 5), {50, 40}, {10, 2}},
      {"the minimum reached", Window(10, 2, 100, 0, 5), {50, 40, 30}, {10, 2}},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    tarnx::JpegSettings p = c.p;
    tarnx::JpegConstraintsInit(p);
    std::vector<std::uint32_t> tried;
    std::uint32_t current = 0, q = 0;
    for (int attempt = 0;
         attempt < tarnx::kJpegAttempts && tarnx::JpegConstraintsNextQ(p, current, q); ++attempt) {
      tried.push_back(q);
      current = attempt < static_cast<int>(c.sizes.size())
                    ? c.sizes[static_cast<std::size_t>(attempt)]
                    : 1;
    }
    EXPECT_EQ(tried, c.qualities);
  }
  // The normalisation: quality bounds widened to the first quality, size bounds put in order.
  tarnx::JpegSettings p = Window(50, 60, 40, 900, 100);
  tarnx::JpegConstraintsInit(p);
  EXPECT_EQ(p.quality_min, 50u);
  EXPECT_EQ(p.quality_max, 50u);
  EXPECT_EQ(p.size_min, 100u);
  EXPECT_EQ(p.size_max, 900u);
}

// JPEG sides: one encode at quality 100 by default, the size search when constrained, its result
// and quality reported back; every output a JPEG stream that djpeg decodes.
TEST_F(TarnXScannerTest, JpegSidesAtTheSizeSearchStepsThatDjpegDecodes) {
  ConnectAndInitialise();
  ASSERT_TRUE(FeedCheck(700, 8));
  const std::uint32_t request = kRawSide | kGrey | kJpeg | kFront;
  auto decode = [&](const tarnx::HeapBlock& jpeg, const std::string& name) {
    const fs::path file = WriteFile(name, jpeg);
    std::string pnm;
    const int rc = RunCommand("djpeg -pnm '" + file.string() + "'", &pnm);
    fs::remove(file);
    EXPECT_EQ(rc, 0) << name;
    // The header of a grey PNM: "P5\n<width> <height>\n255\n".
    EXPECT_EQ(pnm.substr(0, 2), "P5") << name;
    return pnm.size();
  };
  // Constraints off (the defaults): quality 100, nothing reported back.
  tarnx::HeapBlock first;
  ASSERT_TRUE(driver->TarnX_GetImage(first, request).ok()) << driver->LastScannerReturnCode();
  ASSERT_GT(first.size(), 2u);
  EXPECT_EQ(first.data()[0], 0xFF);
  EXPECT_EQ(first.data()[1], 0xD8);
  const std::size_t pixels = decode(first, "jpeg-default");
  EXPECT_EQ(driver->jpeg[0].quality, 100u);
  // Each step of the search from 100 down: one attempt at that quality, smaller at each step.
  std::size_t last = first.size() + 1;
  for (std::uint32_t q : {100u, 51u, 26u, 14u}) {
    SCOPED_TRACE(q);
    driver->jpeg[0] = Window(q, 1, 100, 0, 0);  // no upper size: one attempt
    tarnx::HeapBlock out;
    ASSERT_TRUE(driver->TarnX_GetImage(out, request).ok());
    EXPECT_LT(out.size(), last);
    last = out.size();
    EXPECT_EQ(decode(out, "jpeg-" + std::to_string(q)), pixels);
    EXPECT_EQ(driver->jpeg[0].quality, q);
    EXPECT_EQ(driver->jpeg[0].result, 0);
  }
  // A window the side stays above even at quality 14: four attempts, 100, 51, 26, 14, reported
  // above it.
  const std::uint32_t kb14 = static_cast<std::uint32_t>(last / 1024);
  ASSERT_GT(kb14, 1u);
  driver->jpeg[0] = Window(100, 1, 100, 0, kb14 - 1);
  platform::win::ScopedTraceCapture trace;
  tarnx::HeapBlock searched;
  ASSERT_TRUE(driver->TarnX_GetImage(searched, request).ok());
  const auto lines = trace.lines();
  EXPECT_TRUE(HasLine(lines, "Image_CompressToJpeg attempt[4]"));
  EXPECT_FALSE(HasLine(lines, "Image_CompressToJpeg attempt[5]"));
  EXPECT_EQ(driver->jpeg[0].quality, 14u);
  EXPECT_EQ(driver->jpeg[0].result, 1);
  EXPECT_EQ(searched.size(), last);
  EXPECT_EQ(decode(searched, "jpeg-searched"), pixels);
}

// The pipeline benchmark's reference: the same passes over the same raw scans with libjpeg,
// libtiff and plain loops make the same JPEG bytes and the same TIFF pages' bits, so the
// benchmark weighs the same work. The check is fed twice: the pipeline takes the first feed's
// scans, the reference the second's.
void ExpectReferenceCodesTheSameBytes(tarnx::CTarnXScanner& driver,
                                      const std::function<bool()>& feed_again,
                                      const std::vector<tarnx::bench::DocumentRequest>& requests) {
  std::vector<tarnx::bench::DocumentOutputs> ours(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const kj::base::Status s = tarnx::bench::RunPipeline(driver, requests[i], ours[i]);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
  tarnx::bench::ReferenceInput in;
  tarnx::bench::DescribeDocument(driver, in);
  static_cast<void>(driver.TarnX_GetCodeline());
  driver.ResetDocument();
  ASSERT_TRUE(feed_again());
  ASSERT_TRUE(tarnx::bench::FetchRawScans(driver, in).ok());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const tarnx::bench::DocumentRequest& r = requests[i];
    SCOPED_TRACE(testing::Message()
                 << "colour 0x" << std::hex << r.jpeg_colour << " dpi 0x" << r.jpeg_dpi);
    tarnx::bench::DocumentOutputs theirs;
    ASSERT_TRUE(tarnx::bench::RunReference(in, r, theirs));
    ASSERT_GT(ours[i].tiff.size(), 1000u);
    EXPECT_EQ(tarnx::bench::SameImages(ours[i], theirs), "");
  }
}

TEST_F(TarnXScannerTest, BenchmarkReferenceCodesTheSameBytesAsThePipeline) {
  ConnectAndInitialise();
  K::stConfigOpts o{};
  o.lConfigItem = tarnx::config_item::kTextCD23;
  std::strcpy(o.achConfig, "PRIVATE 2");
  ASSERT_TRUE(driver->PutConfig(o).ok());
  ASSERT_TRUE(FeedCheck(1200, 12));
  namespace bo = tarnx::bench::options;
  ExpectReferenceCodesTheSameBytes(*driver, [this] { return FeedDocument(check); },
                                   {{bo::kGrey, bo::kDpi200}, {bo::kGrey, bo::kDpi100}});
}

class TarnXColourScannerTest : public TarnXScannerTest {
 protected:
  TarnXColourScannerTest() { model = 6; }
};

TEST_F(TarnXColourScannerTest, BenchmarkReferenceCodesTheSameBytesAsThePipeline) {
  ConnectAndInitialise();
  ASSERT_TRUE(driver->colour_imager());
  ASSERT_TRUE(FeedCheck(900, 13));
  namespace bo = tarnx::bench::options;
  ExpectReferenceCodesTheSameBytes(
      *driver, [this] { return FeedDocument(check); },
      {{bo::kGrey, bo::kDpi200}, {bo::kColour, bo::kDpi200}, {bo::kColour, bo::kDpi100}});
}

TEST_F(TarnXScannerTest, BitmapRawOutputsAndRefusedRequestsOfOneDocument) {
  ConnectAndInitialise();
  ASSERT_TRUE(FeedCheck(700, 6));
  // Refused before anything is fetched.
  const std::pair<std::uint32_t, std::int32_t> refused[] = {
      {kDib | kBilevel | kG4 | kFront, 20060},
      {kBmp | kGrey | kJpeg | kFront, 20060},
      {kTiff | kColour | kNone | kFront, 20061},
      {kTiff | kGrey | kDpi300 | kNone | kFront, 20061}};
  for (const auto& [options, code] : refused) {
    tarnx::HeapBlock out;
    EXPECT_FALSE(driver->TarnX_GetImage(out, options).ok());
    EXPECT_EQ(driver->LastScannerReturnCode(), code) << std::hex << options;
    EXPECT_TRUE(out.empty());
  }
  EXPECT_FALSE(driver->document().front.fetched);
  // No side: success, nothing written.
  tarnx::HeapBlock none;
  EXPECT_TRUE(driver->TarnX_GetImage(none, 0).ok());
  EXPECT_TRUE(none.empty());

  // A grey DIB at 100 dpi: a packed DIB of 8 bits.
  tarnx::HeapBlock dib;
  ASSERT_TRUE(driver->TarnX_GetImage(dib, kDib | kGrey | kDpi100 | kNone | kBoth).ok());
  kvx::BitmapInfoHeader h{};
  ASSERT_GE(dib.size(), sizeof h);
  std::memcpy(&h, dib.data(), sizeof h);
  EXPECT_EQ(h.biBitCount, 8);
  EXPECT_GT(h.biWidth, 0);
  EXPECT_NE(h.biHeight, 0);
  const std::int32_t rows = driver->final_rows();
  EXPECT_EQ(std::abs(h.biHeight), rows);
  // A bilevel BMP file of the same front, without a second fetch from the agent.
  tarnx::HeapBlock bmp;
  ASSERT_TRUE(driver->TarnX_GetImage(bmp, kBmp | kBilevel | kDpi200 | kNone | kFront).ok());
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(bmp.data()[0], 'B');
  EXPECT_EQ(bmp.data()[1], 'M');
  const fs::path file = WriteFile("kj-tarnx-check.bmp", bmp);
  std::string info;
  EXPECT_EQ(RunCommand("identify '" + file.string() + "' 2>&1", &info), 0) << info;
  EXPECT_NE(info.find("BMP"), std::string::npos) << info;
  fs::remove(file);
  // The raw side: its rows and bytes per row.
  tarnx::HeapBlock raw;
  ASSERT_TRUE(driver->TarnX_GetImage(raw, kRawSide | kGrey | kDpi200 | kNone | kFront).ok());
  EXPECT_EQ(raw.size(), static_cast<std::size_t>(driver->final_rows()) *
                            static_cast<std::size_t>(driver->final_bytes_per_line()));
  // Only the front's stages were kept from the request: the raw scans stay for the next.
  EXPECT_TRUE(driver->document().front.compressed.data.empty());
  EXPECT_FALSE(driver->document().front.raw.data.empty());
  // A grey request switches the image quality off.
  driver->set_iqa_active(true);
  tarnx::HeapBlock grey;
  ASSERT_TRUE(driver->TarnX_GetImage(grey, kRawSide | kGrey | kNone | kFront).ok());
  EXPECT_EQ(driver->TarnX_GetIqaResults(true), 0u);
}

TEST_F(TarnXScannerTest, SizesFromCallersAreCheckedBeforeUse) {
  ConnectAndInitialise();
  const std::size_t from = scanner->received().size();
  K::stCommandMsg msg{};
  msg.lCmd = 0x7F;
  msg.lCmdMsgLen = 300;
  EXPECT_FALSE(driver->TarnX_DirectCommand(msg).ok());
  EXPECT_EQ(driver->LastScannerReturnCode(), 20000);
  msg.lCmdMsgLen = -1;
  EXPECT_FALSE(driver->TarnX_DirectCommand(msg).ok());
  EXPECT_EQ(driver->LastScannerReturnCode(), 20000);
  EXPECT_EQ(scanner->received().size(), from);
  for (std::int32_t n : {0, -5, 4097}) {
    EXPECT_FALSE(driver->TarnX_GetBytes(n).ok());
    EXPECT_EQ(driver->LastScannerReturnCode(), 20000);
  }
  EXPECT_FALSE(driver->TarnX_SendBytes(std::vector<std::uint8_t>(256, 0)).ok());
  EXPECT_EQ(driver->LastScannerReturnCode(), 20000);
  msg.lCmdMsgLen = 0;
  ASSERT_TRUE(driver->TarnX_DirectCommand(msg).ok());
  EXPECT_EQ(msg.btResponseMsg[0], 0);  // ping answers no data
}

TEST(TarnXLibraries, AMissingAgentLibraryFailsTheConnectWithTheWrapperCode) {
  const fs::path folder = MakeInstallFolder("noagent", false, Engine::kReal);
  CTarnXScanner driver(folder);
  EXPECT_FALSE(driver.agent().loaded());
  EXPECT_FALSE(driver.TarnX_Connect(0, 200).ok());
  EXPECT_EQ(driver.LastScannerReturnCode(), 20002);
  EXPECT_EQ(driver.agent().last_result(), -899);
  EXPECT_FALSE(driver.TarnX_IsDeviceConnected());
  EXPECT_TRUE(driver.recog().loaded());
  fs::remove_all(folder);
}

TEST(TarnXLibraries, LibrariesAreLoadedOnlyByAbsolutePath) {
  // A relative install folder that holds both libraries loads neither.
  const fs::path rel = "kj-tarnx-relative-" + std::to_string(::getpid());
  fs::create_directories(rel);
  fs::create_symlink(KVXSORL_AGENT_LIBRARY, rel / "libKVXSorl_AgentDll.so");
  fs::create_symlink(KVXRECOG_LIBRARY, rel / "libKVXRecog.so");
  {
    CTarnXScanner driver(rel);
    EXPECT_FALSE(driver.agent().loaded());
    EXPECT_FALSE(driver.recog().loaded());
    EXPECT_EQ(driver.recog().last_result(), -800);
  }
  {
    CTarnXScanner driver(fs::absolute(rel));
    EXPECT_TRUE(driver.agent().loaded());
    EXPECT_TRUE(driver.recog().loaded());
  }
  fs::remove_all(rel);
  // The driver's own check: no path at all for a folder that is not absolute.
  EXPECT_TRUE(tarnx::InstallLibraryPath("opt/kj", "KVXRecog.dll").empty());
  EXPECT_TRUE(tarnx::InstallLibraryPath("", "KVXRecog.dll").empty());
  EXPECT_TRUE(tarnx::InstallLibraryPath("/opt/kj", "../KVXRecog.dll").empty());
  EXPECT_EQ(tarnx::InstallLibraryPath("/opt/kj", "KVXRecog.dll"), "/opt/kj/libKVXRecog.so");
}

TEST(TarnXLibraries, RecognitionEntriesResolveFromTheInstallFolder) {
  const fs::path folder = MakeInstallFolder("recog", false, Engine::kFaults);
  tarnx::RecogLibrary recog(folder);
  ASSERT_TRUE(recog.loaded());
  auto micr = recog.Micr();
  ASSERT_TRUE(micr.ok());
  auto omni = recog.OmniFont();
  ASSERT_TRUE(omni.ok());
  auto lib = platform::win::SharedLibrary::Load(folder / "libKVXRecog.so");
  ASSERT_TRUE(lib.ok());
  lib.value()->Function<void(std::int32_t)>("FaultEngine_SetResult").value()(-796);
  std::uint8_t main[32] = {32, 0, 0, 0, 2};
  EXPECT_EQ((*micr)(main), -796);
  main[4] = 3;
  EXPECT_EQ((*micr)(main), -10);
  std::uint8_t omni_main[24] = {24, 0, 0, 0, 11};
  EXPECT_EQ((*omni)(omni_main), -20);
  recog.Unload();
  EXPECT_FALSE(recog.Micr().ok());
  EXPECT_EQ(recog.last_result(), -800);
  fs::remove_all(folder);
}

// The driver's end of the agent's pipe on one end of a socket pair; `peer` is the agent's end.
class TarnXPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pipe.Attach(sv[0]);
    peer = sv[1];
  }
  void TearDown() override {
    if (peer >= 0) ::close(peer);
  }

  tarnx::AgentPipeTransport pipe;
  int peer = -1;
};

// The raw block read over the pipe.
TEST_F(TarnXPipe, OpenEndedRawBlockEndsOnATimeOutAfterItsBytes) {
  pipe.set_read_timeout(50);
  ASSERT_EQ(::write(peer, "HELLO", 5), 5);
  auto block = pipe.ReadRawBlock(0);
  ASSERT_TRUE(block.ok()) << block.status().ToString();
  EXPECT_EQ(std::string(block->begin(), block->end()), "HELLO");
  EXPECT_EQ(pipe.read_timeout(), 100u);  // shortened after two bytes
  // Nothing at all: 20001.
  auto none = pipe.ReadRawBlock(0);
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.status().code(), 20001);
  // At most 1025 bytes; the rest waits.
  std::vector<char> many(1100, 'x');
  ASSERT_EQ(::write(peer, many.data(), many.size()), 1100);
  auto capped = pipe.ReadRawBlock(0);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->size(), 1025u);
  auto rest = pipe.ReadRawBytes(75);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest->size(), 75u);
  EXPECT_FALSE(pipe.ReadRawBlock(4097).ok());
  EXPECT_FALSE(pipe.ReadRawBytes(0).ok());
}

// Whether the thread `tid` of this process is asleep in the kernel now (its state in /proc).
bool ThreadAsleep(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < line.size() &&
         line[end_of_name + 2] == 'S';
}

// Bytes that come during a pause of the wait for a reply end the pause. The first wait's pause
// here is ten hang guards (a tenth of the read time-out); the peer writes once the reading thread
// sleeps inside the read, and the read returns within the hang guard: a pause slept out would
// take ten of them.
TEST_F(TarnXPipe, TheFirstBytesOfAReplyEndThePauseOfTheWait) {
  using platform::win::testing::kHangGuard;
  pipe.set_read_timeout(static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(100 * kHangGuard).count()));
  const pid_t reader = static_cast<pid_t>(::syscall(SYS_gettid));
  std::atomic<bool> reading{false};
  std::thread agent([&] {
    EXPECT_TRUE(platform::win::testing::WaitFor([&] { return reading && ThreadAsleep(reader); }));
    EXPECT_EQ(::write(peer, "OK", 2), 2);
  });
  const auto start = std::chrono::steady_clock::now();
  reading = true;
  auto reply = pipe.ReadRawBytes(2);
  const auto waited = std::chrono::steady_clock::now() - start;
  agent.join();
  ASSERT_TRUE(reply.ok()) << reply.status().ToString();
  EXPECT_EQ(std::string(reply->begin(), reply->end()), "OK");
  EXPECT_LT(waited, kHangGuard) << "the pause was slept out";
}

// A machine so loaded that every pause of the wait ends late: on this clock each pause takes its
// time and 30 ms more. A silent pipe's wait still ends at its read time-out on the clock (the
// first wait of a connection at ten of them, each later one at one), not after a hundred late
// pauses.
class LatePausesClock final : public platform::win::Clock {
 public:
  platform::win::TimePoint Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void WaitUntil(std::condition_variable&, std::unique_lock<std::mutex>&,
                 platform::win::TimePoint deadline) override {
    std::lock_guard lock(mu_);
    now_ = std::max(now_, deadline) + kLate;
  }
  static constexpr std::chrono::milliseconds kLate{30};

 private:
  mutable std::mutex mu_;
  platform::win::TimePoint now_{std::chrono::hours(1)};
};

TEST_F(TarnXPipe, ASilentPipesWaitEndsAtItsReadTimeOutThoughEveryPauseEndsLate) {
  LatePausesClock clock;
  platform::win::ScopedClockOverride use(clock);
  constexpr std::chrono::milliseconds kReadTimeout{2000};
  pipe.set_read_timeout(static_cast<std::uint32_t>(kReadTimeout.count()));
  for (const std::chrono::milliseconds wait : {10 * kReadTimeout, kReadTimeout}) {
    SCOPED_TRACE(wait.count());
    const auto start = clock.Now();
    EXPECT_FALSE(pipe.ReadRawBytes(1).ok());
    // The wait, then at most one pause (a hundredth of it) that began before its end, late.
    EXPECT_GE(clock.Now() - start, wait);
    EXPECT_LE(clock.Now() - start, wait + wait / 100 + LatePausesClock::kLate);
  }
}

TEST(TarnXResults, EachFailureHasItsDriverCode) {
  using F = tarnx::ScannerFailure;
  const std::pair<kj::base::Status, std::int32_t> cases[] = {
      {kj::base::Status::Ok(), 16},
      {tarnx::ScannerError(F::kConnect, ""), 20002},
      {tarnx::ScannerError(F::kValueRefused, ""), 221},
      {tarnx::ScannerError(F::kSelfTest, ""), 20022},
      {tarnx::ScannerError(F::kEmptyChunk, ""), 20010},
      {tarnx::ScannerError(F::kWaitExpired, ""), 20001},
      {tarnx::ScannerError(F::kBadSize, ""), 20000},
      // An exchange's own code passes through, also when it equals a failure's number.
      {kj::base::Status(20017, "ScannerComm", ""), 20017},
      {kj::base::Status(2, "ScannerComm", ""), 2},
      // Whose number a code is never comes from the source text.
      {kj::base::Status(2, tarnx::kScannerSource, ""), 2},
  };
  for (const auto& [status, code] : cases) EXPECT_EQ(tarnx::DriverResultOf(status), code);
  // The object's own failure already holds the code its clients see, wherever it is read.
  EXPECT_EQ(tarnx::ScannerError(F::kWaitExpired, "").code(), 20001);
}

// Fills every heap record of a document as the data path would.
void FillDocument(tarnx::DocumentRecords& d) {
  auto block = [](tarnx::HeapBlock& b, std::size_t n) {
    b.Adopt(static_cast<std::uint8_t*>(std::malloc(n)), n);
  };
  d.waveform_fetched = true;
  block(d.waveform, 5000);
  d.recognition_fetched = true;
  block(d.recognition.data, 800 * 10);
  d.recognition.width = 800;
  d.recognition.height = 10;
  for (tarnx::SideImages* s : {&d.front, &d.back}) {
    s->fetched = true;
    for (tarnx::ImageRecord* r :
         {&s->raw, &s->grey, &s->stamped, &s->coloured, &s->resized, &s->compressed, &s->output}) {
      block(r->data, 64);
      r->rows = 8;
      r->bytes_per_row = 8;
      r->bytes_per_pixel = 1;
    }
  }
}

// The recognition image's grey levels: each channel's product with its weight truncated, the
// complement of the sum's low byte; a white pixel of the colour imager sums to 254.

// The recognition image of two rows of 300 pixels (grey levels 0..255 and on; mixed channels)
// against each pixel's truncated products; returns the level of the white pixel.
std::uint8_t ExpectRecognitionGreyLevels(const float (&weights)[3]) {
  constexpr int kWidth = 300;
  tarnx::ImageRecord raw;
  raw.bytes_per_pixel = 3;
  raw.bytes_per_row = 3 * kWidth;
  raw.rows = 2;
  EXPECT_TRUE(raw.data.Resize(2 * 3 * kWidth));
  for (int p = 0; p < kWidth; ++p) {
    for (int k = 0; k < 3; ++k) {
      raw.data.data()[p * 3 + k] = static_cast<std::uint8_t>(std::min(p, 255));  // grey pixels
      raw.data.data()[3 * kWidth + p * 3 + k] =
          static_cast<std::uint8_t>((p * 37 + k * 101) % 256);  // mixed
    }
  }
  tarnx::RecognitionImage out;
  EXPECT_TRUE(tarnx::BuildRecognitionImage(raw, weights, false, out));
  EXPECT_EQ(out.width, kWidth);
  EXPECT_EQ(out.height, 2);
  if (out.width != kWidth || out.height != 2) return 0;
  for (int i = 0; i < 2 * kWidth; ++i) {
    const std::uint8_t* px = raw.data.data() + i * 3;
    std::int32_t sum = 0;
    for (int k = 0; k < 3; ++k) sum += static_cast<std::int32_t>(px[k] * weights[k]);
    EXPECT_EQ(out.data.data()[i], static_cast<std::uint8_t>(~sum)) << i;
  }
  return static_cast<std::uint8_t>(~out.data.data()[255]);
}

// The imager's weights and others: whole rows are worked out in fixed point where every
// channel's products allow it, pixel by pixel from the tables otherwise; the same either way.
TEST(TarnXImager, RecognitionGreyLevelsTruncateEachChannelsProduct) {
  const float cases[][3] = {{0.30f, 0.59f, 0.11f}, {0.299f, 0.587f, 0.114f}, {0.0f, 1.0f, 0.0f},
                            {0.7f, 0.9f, 0.8f},    {1.5f, 0.25f, 0.0f},      {-0.2f, 0.6f, 0.6f}};
  for (const auto& weights : cases) {
    SCOPED_TRACE(testing::Message() << weights[0] << " " << weights[1] << " " << weights[2]);
    const std::uint8_t white = ExpectRecognitionGreyLevels(weights);
    if (&weights == &cases[0]) {
      EXPECT_EQ(white, 254);  // the imager's weights
    }
  }
}

// The recognition image by its definition: the rows (at 300 dpi those up to the largest multiple
// of 3, every third one left out), of each the first pixels (at 300 dpi every third one left
// out, two thirds of the width kept), each the complement of its truncated weighted sum.
std::vector<std::uint8_t> RecognitionByDefinition(const tarnx::ImageRecord& raw,
                                                  const float (&weights)[3], bool reduce_300,
                                                  std::int32_t& width, std::int32_t& height) {
  const std::int32_t bpp = std::max(raw.bytes_per_pixel, 1);
  const std::int32_t columns = raw.bytes_per_row / bpp;
  std::int32_t rows = raw.rows;
  width = columns;
  if (reduce_300) {
    rows -= rows % 3;
    width = width * 2 / 3;
  }
  height = reduce_300 ? rows * 2 / 3 : rows;
  std::vector<std::uint8_t> out;
  if (width <= 0 || height <= 0) return out;
  for (std::int32_t r = 0; r < rows; ++r) {
    if (reduce_300 && r % 3 == 2) continue;
    std::int32_t kept = 0;
    for (std::int32_t c = 0; c < columns && kept < width; ++c) {
      if (reduce_300 && c % 3 == 2) continue;
      const std::uint8_t* px =
          raw.data.data() + static_cast<std::size_t>(r) * raw.bytes_per_row + c * bpp;
      std::int32_t sum = 0;
      for (std::int32_t k = 0; k < std::min(bpp, 3); ++k)
        sum += static_cast<std::int32_t>(px[k] * weights[k]);
      out.push_back(static_cast<std::uint8_t>(~sum));
      ++kept;
    }
  }
  return out;
}

// Every byte of the recognition image, at the imager's resolution and reduced from 300 dpi, for
// sizes around the vector widths and the groups of three, one and three bytes a pixel.
TEST(TarnXImager, RecognitionImageTakesEveryDefinedPixelOfEverySize) {
  const float weights[][3] = {{0.30f, 0.59f, 0.11f}, {0.7f, 0.9f, 0.8f}};
  const std::int32_t widths[] = {1, 2, 3, 4, 5, 7, 31, 32, 33, 47, 48, 49, 97, 1200, 1201, 1202};
  const std::int32_t heights[] = {1, 2, 3, 4, 5, 7, 9};
  std::uint32_t seed = 99;
  for (const auto& w : weights) {
    for (std::int32_t bpp : {1, 3}) {
      for (bool reduce : {false, true}) {
        for (std::int32_t columns : widths) {
          for (std::int32_t rows : heights) {
            SCOPED_TRACE(testing::Message() << w[1] << " bpp " << bpp << " reduce " << reduce << " "
                                            << columns << "x" << rows);
            tarnx::ImageRecord raw;
            raw.bytes_per_pixel = bpp;
            raw.bytes_per_row = columns * bpp + (columns % 2);  // a ragged row end too
            raw.rows = rows;
            ASSERT_TRUE(raw.data.Resize(static_cast<std::size_t>(raw.bytes_per_row) * rows));
            for (std::size_t i = 0; i < raw.data.size(); ++i) {
              seed = seed * 1103515245u + 12345u;
              raw.data.data()[i] = static_cast<std::uint8_t>(seed >> 16);
            }
            std::int32_t width = 0, height = 0;
            const std::vector<std::uint8_t> expected =
                RecognitionByDefinition(raw, w, reduce, width, height);
            tarnx::RecognitionImage out;
            ASSERT_TRUE(tarnx::BuildRecognitionImage(raw, w, reduce, out));
            if (expected.empty()) {
              EXPECT_TRUE(out.data.empty());
              continue;
            }
            ASSERT_EQ(out.width, width);
            ASSERT_EQ(out.height, height);
            ASSERT_EQ(out.data.size(), expected.size());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.data.data()));
          }
        }
      }
    }
  }
}

TEST(TarnXImager, PerDocumentRecordsAreFreedByTheResetAndTheDisconnect) {
  const fs::path folder = MakeInstallFolder("records", false, Engine::kNone);
  CTarnXScanner driver(folder);
  tarnx::DocumentRecords& d = driver.document();
  FillDocument(d);
  driver.ResetDocument();
  EXPECT_FALSE(d.waveform_fetched || d.recognition_fetched || d.front.fetched || d.back.fetched);
  EXPECT_TRUE(d.waveform.empty());
  EXPECT_TRUE(d.recognition.data.empty());
  EXPECT_EQ(d.recognition.width, 0);
  for (tarnx::SideImages* s : {&d.front, &d.back}) {
    for (tarnx::ImageRecord* r :
         {&s->raw, &s->grey, &s->stamped, &s->coloured, &s->resized, &s->compressed, &s->output}) {
      EXPECT_TRUE(r->data.empty());
      EXPECT_EQ(r->data.size(), 0u);
      EXPECT_EQ(r->rows, 0);
    }
  }
  EXPECT_EQ(d.back.side, 1);
  driver.ResetDocument();  // a second reset leaves the same state
  EXPECT_TRUE(d.front.raw.data.empty());

  // The disconnect of a link through the agent frees the eight blocks and keeps the markers. (The
  // connect fails here, without an agent, but marks the link as through the agent.)
  EXPECT_FALSE(driver.TarnX_Connect(0, 100).ok());
  FillDocument(d);
  driver.TarnX_Disconnect().IgnoreError();  // no agent library: its close fails
  EXPECT_TRUE(d.waveform.empty());
  EXPECT_TRUE(d.recognition.data.empty());
  EXPECT_TRUE(d.front.raw.data.empty() && d.front.grey.data.empty() && d.front.output.data.empty());
  EXPECT_TRUE(d.back.raw.data.empty() && d.back.grey.data.empty() && d.back.output.data.empty());
  EXPECT_TRUE(d.waveform_fetched && d.front.fetched && d.back.fetched);
  fs::remove_all(folder);
}

TEST(TarnXImager, PerDocumentResetNamesTheDocumentAndSetsResolutions) {
  const fs::path folder = MakeInstallFolder("reset", false, Engine::kNone);
  CTarnXScanner driver(folder);
  driver.SetImagerDefaults();  // no capability table read: grey
  EXPECT_FALSE(driver.colour_imager());
  EXPECT_EQ(driver.raw_line_width(), 800);
  EXPECT_EQ(driver.bytes_per_pixel(), 1u);
  driver.ResetDocument();
  EXPECT_EQ(driver.document_time(), "0000:01:01 00:00:00");
  EXPECT_EQ(driver.image_resolution(), 200);
  EXPECT_EQ(driver.horizontal_resolution(), 200);
  EXPECT_EQ(driver.document_name(), "00000001");
  driver.set_ocr_results_ready(true);
  EXPECT_EQ(driver.AdjustStatusWord(0x100), 0x20100u);
  driver.ResetDocument();
  EXPECT_EQ(driver.AdjustStatusWord(0x100), 0x100u);
  fs::remove_all(folder);
}

// ---- Document transport, printing and the endorser ----

TEST(TarnXTransport, MoveActionByDestinationEndorsingFrankingAndFlowMode) {
  struct Case {
    std::int32_t destination;
    bool endorsing, franking, by_flow;
    std::optional<std::uint8_t> action;
  } cases[] = {
      {0, true, true, true, 3},
      {0, true, true, false, 6},
      {0, false, true, true, 3},
      {0, false, true, false, 3},
      {0, true, false, false, 5},
      {0, true, false, true, 2},
      {0, false, false, true, 2},
      {0, false, false, false, 2},
      {1, true, true, true, 1},
      {1, false, false, false, 1},
      {2, true, false, false, 4},
      {3, false, true, true, 4},
      {4, false, false, false, std::nullopt},
      {-1, false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarnx::MoveActionOf(c.destination, c.endorsing, c.franking, c.by_flow), c.action)
        << c.destination << c.endorsing << c.franking << c.by_flow;
  }
}

TEST(TarnXTransport, PrinterStatusByteOfAPrintLineReply) {
  const std::pair<std::uint8_t, std::int32_t> cases[] = {
      {0x00, 16},    {0x11, 16},    {0x13, 16},    {0xC0, 16},    {0xFF, 20047}, {0xC1, 20047},
      {0xC2, 20048}, {0xC6, 20048}, {0xC4, 20049}, {0xCC, 20049}, {0xC8, 20050}, {0xD0, 20051},
      {0xF0, 20051}, {0xE0, 20052}, {0x01, 20046}, {0x12, 20046}, {0xBF, 20046}, {0x80, 20046},
  };
  for (const auto& [status, result] : cases) {
    EXPECT_EQ(tarnx::PrintStatusResult(status), result) << std::hex << int{status};
  }
}

TEST_F(TarnXScannerTest, MoveDocumentSendsTheActionAndFrankingRegion) {
  ConnectAndInitialise();
  struct Case {
    tarnx::MoveDocumentOptions o;
    std::vector<std::uint8_t> sent;
  } cases[] = {
      {{0, false, true, true, 300, 20, 0}, {0x03, 0x00, 0xA1, 0x2C, 0x14}},
      {{0, false, true, false, 300, 20, 0}, {0x03}},
      {{1, false, true, true, 300, 20, 0}, {0x01}},
      {{3, false, false, false, 0, 0, 0}, {0x04}},
  };
  for (const Case& c : cases) {
    const std::size_t from = scanner->received().size();
    ASSERT_TRUE(driver->TarnX_MoveDocument(c.o).ok()) << driver->LastScannerReturnCode();
    const auto sent = Sent(0x4E, from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.sent);
    EXPECT_TRUE(Sent(0x6D, from).empty());  // no dot count without endorsing
  }
  // No pocket above 3: nothing is sent and the last result stays.
  const std::size_t from = scanner->received().size();
  tarnx::MoveDocumentOptions none;
  none.destination = 4;
  EXPECT_FALSE(driver->TarnX_MoveDocument(none).ok());
  EXPECT_EQ(scanner->received().size(), from);
  EXPECT_EQ(driver->LastScannerReturnCode(), 16);
}

TEST_F(TarnXScannerTest, EndorsedMoveStoresTheEndorserCountAsTheDotCount) {
  ConnectAndInitialise();
  ASSERT_TRUE(driver->TarnX_ReadStatus().ok());
  const std::int32_t documents = driver->document_count();
  scanner->set_dot_count(0x01020304);
  tarnx::MoveDocumentOptions o;
  o.endorsing = true;
  const std::size_t from = scanner->received().size();
  ASSERT_TRUE(driver->TarnX_MoveDocument(o).ok());
  EXPECT_EQ(Sent(0x4E, from), (std::vector<std::vector<std::uint8_t>>{{0x05}}));
  EXPECT_EQ(Sent(0x6D, from).size(), 1u);
  EXPECT_EQ(driver->dot_count(), 0x01020304);
  EXPECT_EQ(driver->document_count(), documents);
  EXPECT_EQ(driver->StatusRecord().lDocumentCount, documents);
}

TEST_F(TarnXScannerTest, EndorserDataInChunksInkPurgeAndDotCount) {
  ConnectAndInitialise();
  // Eleven characters: 264 glyph bytes in chunks of 240 and 24, after the clearing.
  ASSERT_TRUE(driver->TarnX_EndorserClearData().ok());
  ASSERT_TRUE(driver->TarnX_EndorserSetData("PAID 123456").ok());
  const std::vector<std::uint8_t> glyphs = tarnx::TextToPrintData("PAID 123456");
  ASSERT_EQ(glyphs.size(), 264u);
  std::vector<std::uint8_t> expected{0, 0, 0, 0, 0, 120};
  expected.insert(expected.end(), glyphs.begin(), glyphs.begin() + 240);
  expected.insert(expected.end(), {120, 0, 12});
  expected.insert(expected.end(), glyphs.begin() + 240, glyphs.end());
  EXPECT_EQ(scanner->endorser_data(), expected);
  // An empty text sends no chunk.
  const std::size_t from = scanner->received().size();
  EXPECT_TRUE(driver->TarnX_EndorserSetData("").ok());
  EXPECT_TRUE(Sent(0x6B, from).empty());
  scanner->set_dot_count(77);
  ASSERT_TRUE(driver->TarnX_EndorserGetDotCount().ok());
  EXPECT_EQ(driver->dot_count(), 77);
  ASSERT_TRUE(driver->TarnX_EndorserResetInkLevel().ok());
  ASSERT_TRUE(driver->TarnX_EndorserGetDotCount().ok());
  EXPECT_EQ(driver->dot_count(), 0);
  ASSERT_TRUE(driver->TarnX_EndorserPurgeCartridge(0x102).ok());
  EXPECT_EQ(Sent(0x6E, from), (std::vector<std::vector<std::uint8_t>>{{0x02}}));
}

// A scanner with a franker (hardware byte 16), idle when the agent opens it.
class TarnXPrinterTest : public TarnXScannerTest {
 protected:
  void SetUp() override {
    TarnXScannerTest::SetUp();
    scanner->SetHardwareByte(16, 3);
    scanner->set_franker_reply_code(0xE1);
  }
  // The print lines the franker received from frame `from` on, by their sizes: the agent hands
  // a line over in frames of 11 bytes, the last one shorter.
  std::vector<std::size_t> Lines(std::size_t from) {
    std::vector<std::size_t> lines;
    std::size_t n = 0;
    const auto frames = scanner->franker_frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (frames[i].bytes.empty()) continue;
      n += frames[i].bytes.size();
      if (frames[i].bytes.size() < 11) {
        lines.push_back(n);
        n = 0;
      }
    }
    if (n > 0) lines.push_back(n);
    return lines;
  }
};

// Real time, recording every wait the given thread makes. A fast-forwarded clock would also cut
// short the agent's own reply waits when the machine is busy; the pauses here are worth their
// 300 ms of real time.
class WaitRecordingClock final : public platform::win::Clock {
 public:
  explicit WaitRecordingClock(std::thread::id thread) : thread_(thread) {}
  platform::win::TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 platform::win::TimePoint deadline) override {
    if (std::this_thread::get_id() == thread_) {
      std::lock_guard own(mu_);
      waits_.push_back(deadline - Now());
    }
    cv.wait_until(lock, deadline);
  }
  // The waits of at least `d`: a pause of the driver's own, not one of its short pipe polls.
  int WaitsOfAtLeast(platform::win::Duration d) const {
    std::lock_guard own(mu_);
    int n = 0;
    for (platform::win::Duration w : waits_) n += w >= d ? 1 : 0;
    return n;
  }

 private:
  const std::thread::id thread_;
  mutable std::mutex mu_;
  std::vector<platform::win::Duration> waits_;
};

TEST_F(TarnXPrinterTest, PrintLineInChunksWithAPauseBeforeEach) {
  ConnectAndInitialise();
  std::vector<std::uint8_t> line(600);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>('A' + i % 26);
  const std::size_t from = scanner->franker_frames().size();
  WaitRecordingClock clock(std::this_thread::get_id());
  {
    platform::win::ScopedClockOverride on(clock);
    ASSERT_TRUE(driver->TarnX_PrintLine(line).ok()) << driver->LastScannerReturnCode();
  }
  // Three pauses of 100 ms, one before each chunk (a sleep may wake early and wait again for
  // the rest, so count the first wait of each pause only: those are the ones near 100 ms).
  EXPECT_EQ(clock.WaitsOfAtLeast(std::chrono::milliseconds(90)), 3);
  EXPECT_EQ(Lines(from), (std::vector<std::size_t>{249, 249, 102}));
  std::vector<std::uint8_t> printed;
  for (const auto& f : scanner->franker_frames())
    printed.insert(printed.end(), f.bytes.begin(), f.bytes.end());
  EXPECT_EQ(printed, line);
}

TEST_F(TarnXPrinterTest, PrintReplyWithOnlyTheAgentsByteReadsAsAccepted) {
  ConnectAndInitialise();
  // The franker answers every exchange ready without an answer byte: the agent's reply carries
  // its own status byte and nothing of the printer.
  scanner->QueueFrankerAnswers(std::vector<sim::usbscanner::FrankerAnswer>(80, {0x02, {}}));
  const std::vector<std::uint8_t> line(300, 'X');
  const std::size_t from = scanner->franker_frames().size();
  ASSERT_TRUE(driver->TarnX_PrintLine(line).ok()) << driver->LastScannerReturnCode();
  EXPECT_EQ(Lines(from), (std::vector<std::size_t>{249, 51}));
  EXPECT_EQ(driver->LastScannerReturnCode(), 16);
  auto status = driver->TarnX_PrinterStatus();
  ASSERT_TRUE(status.ok());
}

TEST_F(TarnXPrinterTest, PrinterFaultOnTheSecondChunkStopsThePrint) {
  ConnectAndInitialise();
  // How many franker exchanges one chunk takes, then the same again with a voltage fault
  // reported on the second chunk's first exchange.
  const std::vector<std::uint8_t> chunk(249, 'Y');
  const std::size_t before = scanner->franker_frames().size();
  ASSERT_TRUE(driver->TarnX_PrintLine(chunk).ok());
  const std::size_t per_chunk = scanner->franker_frames().size() - before;
  ASSERT_GT(per_chunk, 0u);
  std::vector<sim::usbscanner::FrankerAnswer> answers(per_chunk, {0, {0x11}});
  answers.push_back({0, {0xC4}});
  scanner->QueueFrankerAnswers(answers);
  const std::vector<std::uint8_t> line(600, 'Z');
  const std::size_t from = scanner->franker_frames().size();
  EXPECT_FALSE(driver->TarnX_PrintLine(line).ok());
  EXPECT_EQ(driver->LastScannerReturnCode(), 20049);
  const auto lines = Lines(from);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], 249u);  // the third chunk is not sent
  EXPECT_LE(lines.size(), 2u);
}

TEST_F(TarnXScannerTest, ModifiedRecordTextsAreCutToTheirFields) {
  tarnx::CTarnXScanner unknown(install);
  EXPECT_FALSE(unknown.TarnX_ModifyRecord(33, "A"));  // no scanner type yet
  EXPECT_FALSE(unknown.TarnX_GetIrn(30).ok());
  ConnectAndInitialise();
  driver->ResetDocument();
  const std::string long_text(60, 'N');
  ASSERT_TRUE(driver->TarnX_ModifyRecord(33, long_text));
  ASSERT_TRUE(driver->TarnX_ModifyRecord(34, long_text));
  ASSERT_TRUE(driver->TarnX_ModifyRecord(35, "2026:12:14 10:11:12 and more"));
  EXPECT_TRUE(driver->TarnX_ModifyRecord(36, "ignored"));
  EXPECT_EQ(driver->document_name(), std::string(29, 'N'));
  EXPECT_EQ(driver->document_description2(), std::string(11, 'N'));
  EXPECT_EQ(driver->document_time(), "2026:12:14 10:11:12");
  // The caller's buffer: exactly its size, the text cut to leave its NUL.
  auto irn = driver->TarnX_GetIrn(10);
  ASSERT_TRUE(irn.ok());
  EXPECT_EQ(*irn, (std::vector<std::uint8_t>{'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 0}));
  auto when = driver->TarnX_GetDateTime(24);
  ASSERT_TRUE(when.ok());
  ASSERT_EQ(when->size(), 24u);
  EXPECT_STREQ(reinterpret_cast<const char*>(when->data()), "2026:12:14 10:11:12");
  // The next document starts from its own texts.
  driver->TarnX_GoReady();
  EXPECT_EQ(driver->document_description2(), "");
  EXPECT_EQ(driver->document_time(), "0000:01:01 00:00:00");
}

TEST_F(TarnXScannerTest, ImageSizeFromOverrideSendsNothing) {
  ConnectAndInitialise();
  const std::size_t from = scanner->received().size();
  tarnx::HeapBlock out;
  EXPECT_TRUE(driver->TarnX_GetImageSize(out, 0x11111, true).ok());
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(scanner->received().size(), from);
}

// Every output form of one fixed check, pinned by digest: the image pipeline may be made faster,
// never different. Each line holds the request, the SHA-256 of its output and the final rows and
// bytes per line; the first line is the front's recognition image. The requests run in order on
// one document (image quality on, an OCR zone defined, an endorsement set), so later requests
// also show that the raw sides the earlier ones prepared stay as they were.
std::vector<std::string> OutputDigests(CTarnXScanner& driver, bool colour) {
  constexpr std::uint32_t kEndorse = 0x1000000, kBack = 4;
  const std::uint32_t requests[] = {
      kRawSide | kGrey | kDpi200 | kJpeg | kFront,
      kRawSide | kGrey | kDpi100 | kJpeg | kBack,
      kTiff | kBilevel | kDpi200 | kG4 | kBoth,
      kTiff | kBilevel | kDpi100 | kG4 | kBoth,
      kTiff | kGrey | kDpi200 | kNone | kBoth,
      kTiff | kGrey | kDpi100 | kJpeg | kFront,
      kTiff | kBilevel | kDpi200 | kNone | kBack,
      kDib | kBilevel | kDpi200 | kNone | kFront,
      kDib | kGrey | kDpi100 | kNone | kBack,
      kBmp | kGrey | kDpi200 | kNone | kBoth,
      kBmp | kBilevel | kDpi100 | kNone | kBack,
      kRawSide | kBilevel | kDpi200 | kNone | kBack,
      kRawSide | kBilevel | kDpi100 | kG4 | kFront,
      kTiff | kBilevel | kDpi200 | kG4 | kBoth | kEndorse,
      kRawSide | kGrey | kDpi200 | kNone | kFront | kEndorse,
      kDib | kBilevel | kDpi100 | kNone | kBack | kEndorse,
      kRawSide | kColour | kDpi300 | kNone | kFront,
      kRawSide | kColour | kDpi200 | kJpeg | kBack,
      kTiff | kColour | kDpi100 | kJpeg | kBoth,
      kTiff | kColour | kDpi300 | kNone | kFront,
      kTiff | kGrey | kDpi300 | kJpeg | kBack,
      kDib | kColour | kDpi200 | kNone | kFront,
      kBmp | kColour | kDpi100 | kNone | kBack,
      kBmp | kBilevel | kDpi300 | kNone | kFront,
      kRawSide | kColour | kDpi200 | kNone | kBack | kEndorse,
      kTiff | kBilevel | kDpi300 | kG4 | kBoth | kEndorse,
  };
  std::vector<std::string> lines;
  auto digest = [](const std::uint8_t* p, std::size_t n) {
    return sim::usbscanner::Sha256Hex(std::vector<std::uint8_t>(p, p + n));
  };
  char head[32];
  for (const std::uint32_t options : requests) {
    if (!colour && ((options & kColour) || (options & kDpi300))) continue;
    tarnx::HeapBlock out;
    std::snprintf(head, sizeof head, "%08x ", options);
    if (!driver.TarnX_GetImage(out, options).ok()) {
      lines.push_back(head + std::string("failed ") +
                      std::to_string(driver.LastScannerReturnCode()));
      continue;
    }
    lines.push_back(head + digest(out.data(), out.size()) + " " +
                    std::to_string(driver.final_rows()) + " " +
                    std::to_string(driver.final_bytes_per_line()));
    if (lines.size() == 1) {
      const tarnx::HeapBlock& r = driver.document().recognition.data;
      lines.insert(lines.begin(), "recognition " + digest(r.data(), r.size()));
    }
  }
  return lines;
}

void ExpectOutputDigests(CTarnXScanner& driver, bool colour,
                         const std::vector<std::string>& expected) {
  driver.set_iqa_active(true);
  driver.ocr.active = true;
  ASSERT_TRUE(driver.ocr.Add(0, "Z", 1200, 250, 2000, 300, 0, 1));
  driver.endorsement = tarnx::EndorsementOptionsOf(PaidEndorsement());
  const std::vector<std::string> actual = OutputDigests(driver, colour);
  std::string all;
  for (const std::string& l : actual) all += "      \"" + l + "\",\n";
  EXPECT_EQ(actual, expected) << all;
}

TEST_F(TarnXScannerTest, EveryOutputOfAFixedCheckKeepsItsBytes) {
  ConnectAndInitialise();
  ASSERT_TRUE(FeedCheck(900, 31));
  ExpectOutputDigests(
      *driver, false,
      {
          "recognition 85379336ba1a459a9a5c539a0b98d50de50e625d505528c59f590d815577f53a",
          "00822402 901f4fed5efe5f8e3633f230f42cc1c482cb98904c3cb211841d7a897568fcbf 538 899",
          "00821404 ec78d83d90c42b28840a34f3754ae96316c3c0eaa8fee6eb34f0fc56623a23be 269 449",
          "00112206 78e6981983a4c2444db2beebbde6607192ec49c3519dc9eb213b4856d78d78ea 519 880",
          "00111206 dec21437d0332feeefb86bdf54c3bdf9931c414e170063ba5e9f91bc468dfbc3 259 440",
          "00122106 0567605ac97f54269d12da966007fa0a6d08bef8f3450c5bb42e2d0a1e826569 538 899",
          "00121402 bf4353eba3dd6f2c046fd0369ee82188030b145cf02acfa0014d261971be2d0f 269 449",
          "00112104 2f3d6d76d4b6f75e46e30aab3f16306e19cd4a637969eb541363e94cde3af55e 519 880",
          "00212102 03ce68f85c00ad397b0cdae697dae41deaf6ff509e631db312d892e8097ae081 519 880",
          "00221104 d3724aacfa5cfd79b637dbef191b0d1ec22898332f1ad6866e5bce04170bf767 269 449",
          "00422106 a5135af9166edc57464a6663b8fbcd4d40a22b91339732ec0b7a404fd4e5c21d 538 899",
          "00411104 996773f7b6f11b96280f186ecd4efd941814aeb839ae358f3801b506ef45f2ac 259 440",
          "00812104 26e03cba2ac9ad9c7149a2acbc0deacee0d7b414a6ebf77fbeec5d797eea45f4 519 880",
          "00811202 7868554a87428a4d94b38f89bde6a6ebc7a8f0b9e45eb086613a868e1d29d39a 259 440",
          "01112206 0f27af7ddb9212017f64ce5dbf6f4ad0532b849032b0a47edac64508c7610718 519 880",
          "01822102 458619e6a5a281679221e678040f3fb0ac8d6de1547d759abc5daa80d1e1bbd8 538 899",
          "01211104 0458cabfbf617652d985baa3518bb0f89e4f43cb8a206da59b7a21fb0bac6d10 259 440",
      });
}

TEST_F(TarnXColourScannerTest, EveryOutputOfAFixedCheckKeepsItsBytes) {
  ConnectAndInitialise();
  ASSERT_TRUE(FeedCheck(1200, 32));
  ExpectOutputDigests(
      *driver, true,
      {
          "recognition 3296ff6c92e11b77e1a53d131621c8b9e6f070c5f24c34a54bb7800afbf0cbb7",
          "00822402 15bac154bacb6ad138900128721a9419bef181beccc62752573bd29b46837de4 797 799",
          "00821404 cfe27515e107259e45213f76e9133143d67726bf5157176bd170ee33820a5d04 398 399",
          "00112206 fdbe1e966162d8acd66caeee36238127ff43e879176425dd4ba507fca9f301e6 784 786",
          "00111206 ee7d8685dd8f15829130013ff8dda6d53e445830376b0058114df8dcbe2e72ef 392 393",
          "00122106 961bdfff8e1df3d304a4e5a2d848fe89d3a3b01129fc9a00985304dd046f0b0c 797 799",
          "00121402 3e65a20a7892a3e1a402e9ad3f06280afa9447922b635839ac0e3628bad858b4 398 399",
          "00112104 901ffa39a30f62470b5117d0bdb3353a5e621b07fccc483cd6c8f193fce4907c 784 786",
          "00212102 76113b6c2d4317b07210b0bee77e44397896f1de3f590a824d48897105d1cfa9 784 786",
          "00221104 0a401d6179e5b8b33be207e42e1cc8b14f60ca823f411ec55cb905f0fc92fcd9 398 399",
          "00422106 684f3372133c07543ffbe8898ba9fe480d5aa43c54759b9d901f0a6d9f1f634c 797 799",
          "00411104 0d1212e098c103d77e9572068c4fd89c871ca4c6220551783eea877e8339281b 392 393",
          "00812104 1ef397790f879421bc6a91210ae18183a51dee8d33f858f9ab5cca49f3e54f39 784 786",
          "00811202 8430877f52e6fc0cddc02f1354f11e2850021b52c04f637aca69f608e0ec3b0a 392 393",
          "01112206 d4c679dc71794093455e2969deac3e4f959a2b42bbbddf19dc7428f1f08cecb9 784 786",
          "01822102 f953ef32c653c2ecc310c59afa690da66a6e5d8d809dff441e6188267395fb05 797 799",
          "01211104 b85441025b53799d1f9bb54f5df6907a8e66d3c2f28ce90e4da7e4ad80eb11f5 392 393",
          "00844102 58b4c0dcaa4d37a2e098da8ab04e4286bb80aa63e392c77d6bb2674102e4f2cc 1196 3597",
          "00842404 2eee396dc4f9f42550a7a69405574654a42ce94cbffde06c605544208e38e544 798 2400",
          "00141406 5eb26ca83e66db46644903a41df6fac43dc2e64ea3f0ebba5e11fb77e156ebb4 399 1200",
          "00144102 1215fb9a0cf0c0720c2f3d8b1a481545edec39c84946ac8c71d251adbd9aa5f1 1196 3597",
          "00124404 92e7f211509de4ebea7e083de8ef98467f91702aa81206257c6cf2fd31688727 1196 1199",
          "00242102 93879d85f8bb9e3748c6a06e60c470a5d105e801ebf59b4148210ba08a2ca189 798 2400",
          "00441104 b863790090a99cc3594c389005875eb2ab67641a14b8791a048678dc1163a5bb 399 1200",
          "00414102 92bb62426cc11e5f32d9f2163f6077004b3a05c8104b689e4ee0cb9832d1ba4a 1177 1180",
          "01842104 e14d114b96cac064f2ed7743435dfc471de6eba27ed0b97b80777158669a2b51 798 2400",
          "01114206 30c9b07b394200a24679113f2fc19ed7057a761b4e93c227aa0013ff9d5cf36f 1177 1180",
      });
}

}  // namespace
