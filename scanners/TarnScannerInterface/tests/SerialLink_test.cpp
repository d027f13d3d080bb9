// The serial link and the serial connect with its line-speed search, against the simulated
// scanner on a pseudo-terminal pair.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "kvxcommon/KVXScannerLib.h"
#include "TarnScannerInterface/ScannerComm.h"
#include "TarnScannerInterface/SerialSettings.h"
#include "sim_fixture.h"

namespace tarn::test {
namespace {

using sim::serialscanner::Fault;
namespace R = KVXScannerLib::KVXResult;

// Checks the serial side from the bottom up: port names to device paths, settings text to the
// scanner's codes, then connects, raw reads and control lines on a live link. ConnectDirect tries
// line speeds until the simulated scanner answers, and returns the settings text that worked. The
// simulator records the frames it heard and the speeds at which it could not hear, so the cases
// can check the order and the cost of the search as well as its result. Faults are injected after
// the connect, so that they hit the command under test.
TEST(PortNames, MapToTtyDevicesOnly) {
  struct Case {
    const char* name;
    const char* path;  // null: refused
  } cases[] = {
      {"COM1", "/dev/ttyS0"},       {"\\\\.\\COM4", "/dev/ttyS3"}, {"/dev/pts/7", "/dev/pts/7"},
      {"COM0", nullptr},            {"COM1x", nullptr},            {"LPT1", nullptr},
      {"/etc/passwd", nullptr},     {"/dev/../etc/passwd", nullptr}, {"", nullptr},
  };
  // COM numbers count from one and ttyS devices from zero: COM4 becomes ttyS3, and COM0 has no
  // device. The whole name has to fit, so the trailing x refuses COM1x, and a path with ".." is
  // refused although it begins with /dev.
  for (const Case& c : cases) {
    StatusOr<std::string> p = PortDevicePath(c.name);
    if (c.path == nullptr) {
      EXPECT_FALSE(p.ok()) << c.name;
    } else {
      ASSERT_TRUE(p.ok()) << c.name;
      EXPECT_EQ(*p, c.path);
    }
  }
}

TEST(PortNames, ANonTerminalDeviceIsRefused) {
  ScannerComm comm;
  // /dev/null exists and can be opened, but it is no terminal, so the link has to stay closed.
  EXPECT_EQ(comm.SetConnectionHandle("/dev/null").code(), ScannerComm::kOpenFailed);
  EXPECT_FALSE(comm.is_open());
}

TEST(SerialSettingsText, ScannerFormBothWays) {
  StatusOr<ScannerSerialForm> f = ToScannerForm("9600,E,8,2");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->baud_code, 5);
  EXPECT_EQ(f->framing, 0x28);
  StatusOr<std::string> t = FromScannerForm({9, 0x30});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "125000,O,8,1");
  // Seven data bits are accepted in this direction only; the list below refuses "9600,N,7,1" as
  // text.
  EXPECT_EQ(*FromScannerForm({6, 0x40}), "19200,N,7,1");
  EXPECT_EQ(FromScannerForm({11, 0}).status().code(), kNoScannerForm);
  for (const char* bad : {"9600,N,7,1", "14400,N,8,1", "9600,X,8,1", "9600,N,8", "", ",N,8,1"}) {
    EXPECT_EQ(ToScannerForm(bad).status().code(), kNoScannerForm) << bad;
  }
  // Parsing stops at the first field it cannot take. Here that is the 9, so two fields count and
  // the speed and parity read before it are kept.
  const SettingsParse partial = ParseSerialSettings("19200,O,9,1");
  EXPECT_EQ(partial.fields, 2);
  EXPECT_EQ(partial.settings.baud, 19200u);
  EXPECT_EQ(partial.settings.parity, Parity::kOdd);
}

TEST_F(SimScannerTest, SpeedSearchFindsTheScannersSpeed) {
  sim_.SetLine(57600);
  StatusOr<std::string> out = scanner_.ConnectDirect(Port(), "19200,N,8,1", kPortTimeoutMs);
  ASSERT_TRUE(out.ok()) << out.status().ToString();
  EXPECT_EQ(*out, "57600,N,8,1");
  EXPECT_EQ(scanner_.connected(), 1);
  // The given speed comes first, then 9600, then the rest from 115200 downwards. 57600 is the
  // fourth try, so three speeds went unheard.
  EXPECT_EQ(sim_.unheard_speeds(), (std::vector<std::uint32_t>{19200, 9600, 115200}));
  ASSERT_EQ(sim_.frames().size(), 1u);
  EXPECT_EQ(sim_.frames()[0].command, 0x7F);
  EXPECT_EQ(sim_.frames()[0].baud, 57600u);
}

TEST_F(SimScannerTest, SpeedSearchKeepsTheFramingAndTriesEachSpeedOnce) {
  sim_.SetLine(4800, 'E', 8, 2);  // a speed the search never tries
  const tarnx::ScannerComm::Cost before = scanner_.comm().exchange().cost();
  StatusOr<std::string> out = scanner_.ConnectDirect(Port(), "9600,N,8,1", kPortTimeoutMs);
  EXPECT_EQ(out.status().code(), code::kNoSpeed);
  EXPECT_EQ(scanner_.last_result(), code::kNoSpeed);
  EXPECT_EQ(scanner_.connected(), 0);
  // 9600 is both the given speed and the default, yet it appears once. 19200 moves to the end, as
  // it was not the given speed.
  EXPECT_EQ(sim_.unheard_speeds(),
            (std::vector<std::uint32_t>{9600, 115200, 57600, 38400, 19200}));
  EXPECT_TRUE(sim_.frames().empty());
  // Five speeds, the exchange's attempts each, one port time-out per attempt: no more.
  const tarnx::ScannerComm::Cost spent = scanner_.comm().exchange().cost();
  // With three attempts per exchange the limit is 5 * 3 = 15 frames. A longer speed list or a
  // second round would break it.
  const auto attempts = static_cast<std::uint64_t>(5 * scanner_.comm().exchange().retry_count);
  EXPECT_EQ(spent.frames_written - before.frames_written, attempts);
  EXPECT_LE(spent.reply_waits_run_out - before.reply_waits_run_out, attempts);
}

TEST_F(SimScannerTest, TheDefaultSpeedIsTriedSecond) {
  sim_.SetLine(9600);
  StatusOr<std::string> out = scanner_.ConnectDirect(Port(), "38400,E,8,1", kPortTimeoutMs);
  ASSERT_TRUE(out.ok());
  // The second try uses the whole default text: the answer says N although the caller gave E.
  EXPECT_EQ(*out, "9600,N,8,1");
}

TEST_F(SimScannerTest, TheSearchKeepsTheFramingOfTheGivenText) {
  sim_.SetLine(115200, 'E', 8, 2);
  StatusOr<std::string> out = scanner_.ConnectDirect(Port(), "9600,E,8,2", kPortTimeoutMs);
  ASSERT_TRUE(out.ok());
  // Past the default, the further speeds take their framing from the caller's text, so E,8,2 comes
  // back with the new speed.
  EXPECT_EQ(*out, "115200,E,8,2");
}

TEST_F(SimScannerTest, TheAnsweringTextIsCutToItsField) {
  sim_.SetLine(9600);
  StatusOr<std::string> out =
      scanner_.ConnectDirect(Port(), "9600,N,8,1 and a long tail here", kPortTimeoutMs);
  ASSERT_TRUE(out.ok());
  // The tail does not stop the connect, but the returned text is cut to 19 characters, in the
  // middle of "long".
  EXPECT_EQ(out->size(), 19u);
  EXPECT_EQ(*out, "9600,N,8,1 and a lo");
}

TEST_F(SimScannerTest, OpenFailureGives20005) {
  StatusOr<std::string> out = scanner_.ConnectDirect("/dev/null", "9600,N,8,1", kPortTimeoutMs);
  EXPECT_EQ(out.status().code(), code::kOpenFailed);
  EXPECT_EQ(scanner_.last_result(), code::kOpenFailed);
}

TEST_F(SimScannerTest, FaultsGiveTheirErrorsWithoutHanging) {
  Connect();
  struct Case {
    Fault fault;
    std::int32_t code;
  } cases[] = {
      {Fault::kSilent, R::kNoReply},
      {Fault::kGarbled, R::kChecksumWrong},
      {Fault::kCutShort, R::kChecksumWrong},
  };
  for (const Case& c : cases) {
    const std::size_t before = sim_.frames().size();
    // Three faults for three attempts: the failing command uses them all up, so the next command
    // below meets a working scanner. With more faults than attempts, that second check would fail.
    sim_.InjectFault(c.fault, 3);
    EXPECT_EQ(scanner_.comm().exchange().IssueCommand(0x7F, nullptr, 0, nullptr), c.code);
    EXPECT_EQ(sim_.frames().size(), before + 3) << "one frame per attempt";
    // Once the fault has passed the link works again.
    EXPECT_EQ(scanner_.comm().exchange().IssueCommand(0x7F, nullptr, 0, nullptr), R::kSuccess);
  }
}

TEST_F(SimScannerTest, AGapThatClosesLosesNoByte) {
  Connect();
  // A reply cut short once: the retry of the exchange brings the whole of it.
  sim_.InjectFault(Fault::kCutShort, 1);
  // One fault spoils the first attempt only, so the caller sees success and no trace of the retry.
  EXPECT_EQ(scanner_.comm().exchange().IssueCommand(0x7F, nullptr, 0, nullptr), R::kSuccess);
}

TEST_F(SimScannerTest, APulledCableEndsTheConnection) {
  Connect();
  EXPECT_TRUE(scanner_.IsDeviceConnected());
  sim_.PullCable();
  const tarnx::ScannerComm::Cost before = scanner_.comm().exchange().cost();
  // The query itself talks to the scanner: it finds the cable gone and clears the connected state
  // as a side effect.
  EXPECT_FALSE(scanner_.IsDeviceConnected());
  EXPECT_EQ(scanner_.connected(), 0);
  // At most one exchange's attempts, each a port time-out at most.
  const auto tries = static_cast<std::uint64_t>(scanner_.comm().exchange().retry_count);
  EXPECT_LE(scanner_.comm().exchange().cost().reply_waits_run_out - before.reply_waits_run_out,
            tries);
}

TEST_F(SimScannerTest, AnOpenEndedRawBlockEndsOnTheTimeOutOnceBytesCame) {
  Connect();
  sim_.SendRaw({1, 2, 3, 4, 5});
  // Length 0 means "until the line falls silent". The time-out that ends such a read is a success
  // if bytes arrived before it.
  StatusOr<std::vector<std::uint8_t>> block = scanner_.comm().ReadRawBlock(0);
  ASSERT_TRUE(block.ok()) << block.status().ToString();
  EXPECT_EQ(*block, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  // Nothing at all is still the failure.
  EXPECT_EQ(scanner_.comm().ReadRawBlock(0).status().code(), R::kNoReply);
  // With a length, the block is that long.
  sim_.SendRaw({9, 8, 7});
  StatusOr<std::vector<std::uint8_t>> two = scanner_.comm().ReadRawBlock(2);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(*two, (std::vector<std::uint8_t>{9, 8}));
}

TEST_F(SimScannerTest, ControlLinesAndScannerPower) {
  Connect();
  ASSERT_TRUE(scanner_.SetPassThrough(1).ok());
  EXPECT_TRUE(sim_.rts());
  EXPECT_TRUE(sim_.dtr());
  ASSERT_TRUE(scanner_.SetPassThrough(0).ok());
  EXPECT_FALSE(sim_.rts());
  EXPECT_FALSE(sim_.dtr());
  // DTR cannot be raised: RTS is dropped again.
  lines_.dtr_fails = true;
  EXPECT_FALSE(scanner_.SetPassThrough(1).ok());
  EXPECT_FALSE(sim_.rts());
  lines_.dtr_fails = false;

  sim_.SetScannerLines(true, true);
  EXPECT_TRUE(scanner_.IsScannerOn());
  // One of the two lines dropping is enough for the scanner to count as off.
  sim_.SetScannerLines(true, false);
  EXPECT_FALSE(scanner_.IsScannerOn());
}

TEST(SerialLinkWithoutPort, TimeoutsAndLineStateRules) {
  ScannerComm comm;
  EXPECT_FALSE(comm.ConfigureTimeouts(0xFFFFFFFFu, 123).ok());
  // The time-out is kept although the call failed for want of a port.
  EXPECT_EQ(comm.read_timeout(), 123u);
  EXPECT_TRUE(comm.SetBasicLineState().ok());
  EXPECT_FALSE(comm.SetControlLines(1).ok());
  EXPECT_FALSE(comm.PurgeAll().ok());
  std::uint8_t b[4];
  // Without a port a read reports no reply and a command reports a failed write, so callers get
  // codes they already handle.
  EXPECT_EQ(comm.ReadRawBytes(b, 4).code(), R::kNoReply);
  EXPECT_EQ(comm.exchange().IssueCommand(0x7F, nullptr, 0, nullptr), R::kWriteFailed);
}

}  // namespace
}  // namespace tarn::test
