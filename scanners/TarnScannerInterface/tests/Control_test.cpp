// Status conditions, error details, self test, direct command, the printer and the card stripe
// against the simulated scanner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace tarn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ControlTest : public SimScannerTest {
 protected:
  void SetUp() override {
    sim_.SetVersion(5, 2, 1);
    Connect();
    ASSERT_TRUE(scanner_.Initialize().ok());
    mark_ = sim_.frames().size();
  }
  // The set (20) and clear (21) commands sent since the mark, as command and code.
  std::vector<std::pair<int, int>> Conditions() const {
    std::vector<std::pair<int, int>> out;
    const auto frames = sim_.frames();
    for (std::size_t i = mark_; i < frames.size(); ++i) {
      if (frames[i].command == 20 || frames[i].command == 21) {
        out.emplace_back(frames[i].command, frames[i].data.at(0));
      }
    }
    return out;
  }
  std::size_t Sent(std::uint8_t command) const {
    std::size_t n = 0;
    const auto frames = sim_.frames();
    for (std::size_t i = mark_; i < frames.size(); ++i) n += frames[i].command == command;
    return n;
  }
  std::size_t mark_ = 0;
};

using Conds = std::vector<std::pair<int, int>>;

TEST_F(ControlTest, ResetStatusSetsAndWaitsForEachCondition) {
  // Standby already set, data held and a card swiped: done is set (no standby check in this
  // family) and cleared, the data purged (code 3 always, 5 only for a swiped card), and standby
  // is not sent again.
  sim_.SetStatus(0x100 | 0x1000 | 0x40000, 0, 0, 0, 0);
  scanner_.ResetStatus();
  EXPECT_EQ(Conditions(), (Conds{{20, 4}, {21, 4}, {21, 3}, {21, 5}}));
  EXPECT_EQ(sim_.status_word(), 0x100u);

  // From a clear word: done set and cleared, data purged, standby set.
  sim_.SetStatus(0, 0, 0, 0, 0);
  mark_ = sim_.frames().size();
  scanner_.ResetStatus();
  EXPECT_EQ(Conditions(), (Conds{{20, 4}, {21, 4}, {21, 3}, {20, 2}}));
  EXPECT_EQ(sim_.status_word(), 0x100u);
  EXPECT_TRUE(scanner_.IsStandby());

  // Go ready clears standby without waiting, and sends nothing when it is clear already.
  mark_ = sim_.frames().size();
  ASSERT_TRUE(scanner_.GoReady().ok());
  ASSERT_TRUE(scanner_.GoReady().ok());
  EXPECT_EQ(Conditions(), (Conds{{21, 2}}));
  EXPECT_FALSE(scanner_.IsStandby());
}

TEST_F(ControlTest, ConditionWaitsAreBounded) {
  // A scanner whose power-up bit never clears: the acknowledgement reads a bounded number of
  // times and reports 20001.
  sim_.SetStatus(0x10, 0, 0, 0, 0);
  sim_.SetStuckBits(0x10);
  scanner_.set_condition_wait(15, std::chrono::seconds(10));
  EXPECT_EQ(scanner_.AcknowledgePowerUp().code(), code::kWaitExpired);
  EXPECT_EQ(scanner_.last_result(), code::kWaitExpired);
  EXPECT_EQ(Sent(34), 1u + 15u);
  EXPECT_EQ(Conditions(), (Conds{{21, 1}}));

  // One that clears it: success after the clear.
  sim_.SetStuckBits(0);
  mark_ = sim_.frames().size();
  EXPECT_TRUE(scanner_.AcknowledgePowerUp().ok());
  EXPECT_EQ(sim_.status_word(), 0u);

  // A status read that fails ends the wait at once, not after the bound.
  sim_.SetStatus(0x10, 0, 0, 0, 0);
  sim_.SetStuckBits(0x10);
  scanner_.comm().set_retry_count(1);
  mark_ = sim_.frames().size();
  sim_.InjectFault(sim::serialscanner::Fault::kSilent, 2, 34);
  EXPECT_FALSE(scanner_.AcknowledgePowerUp().ok());
  EXPECT_EQ(Sent(34), 2u);
  EXPECT_EQ(Conditions(), (Conds{{21, 1}}));
}

TEST_F(ControlTest, OverrideQueryTriesFiveTimes) {
  sim_.SetStatus(0, 0, 0, 0, 0);
  const auto start = clock_.Now();
  EXPECT_FALSE(scanner_.IsOverrideAllowed());
  EXPECT_EQ(Sent(34), 5u);
  EXPECT_EQ(clock_.Now() - start, std::chrono::milliseconds(400));
  sim_.SetStatus(0x8000, 0, 0, 0, 0);
  EXPECT_TRUE(scanner_.IsOverrideAllowed());
}

TEST_F(ControlTest, ErrorDetailsSelfTestAndDirectCommand) {
  sim_.SetErrorDetail(3, 0x1234);
  StatusOr<std::int32_t> d = scanner_.GetErrorDetails(3);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, 0x1234);
  EXPECT_EQ(sim_.frames().back().data, (Bytes{3}));

  ASSERT_TRUE(scanner_.RunSelfTest(0x102).ok());
  EXPECT_EQ(sim_.frames().back().command, 73);
  EXPECT_EQ(sim_.frames().back().data, (Bytes{0x02}));
  sim_.SetSelfTestPasses(false);
  EXPECT_EQ(scanner_.RunSelfTest(1).code(), code::kSelfTestFailed);
  EXPECT_EQ(scanner_.last_result(), code::kSelfTestFailed);

  KVXScannerLib::stCommandMsg m{};
  m.lCmd = 72;
  m.btCmdMsg[0] = 3;
  m.lCmdMsgLen = 1;
  ASSERT_TRUE(scanner_.DirectCommand(m).ok());
  EXPECT_EQ((Bytes(m.btResponseMsg, m.btResponseMsg + 3)), (Bytes{2, 0x34, 0x12}));
  // A command the scanner refuses: the record still carries what came back.
  m.lCmd = 0x7E;
  m.lCmdMsgLen = 0;
  std::memset(m.btResponseMsg, 0xAA, sizeof m.btResponseMsg);
  EXPECT_FALSE(scanner_.DirectCommand(m).ok());
  EXPECT_EQ(m.btResponseMsg[0], 0);
}

TEST_F(ControlTest, OldFirmwareHasNoErrorDetails) {
  sim_.SetVersion(2, 1, 0x97);
  ASSERT_TRUE(scanner_.ReadSoftwareVersion().ok());
  mark_ = sim_.frames().size();
  EXPECT_FALSE(scanner_.GetErrorDetails(3).ok());
  EXPECT_EQ(Sent(72), 0u);
  sim_.SetVersion(2, 1, 0x98);
  ASSERT_TRUE(scanner_.ReadSoftwareVersion().ok());
  EXPECT_TRUE(scanner_.GetErrorDetails(3).ok());
}

TEST_F(ControlTest, PrintLineInChunksStopsAtAFault) {
  Bytes line(600);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>('A' + i % 26);
  const auto start = clock_.Now();
  ASSERT_TRUE(scanner_.PrintLine(line).ok());
  ASSERT_EQ(sim_.printed().size(), 3u);
  EXPECT_EQ(sim_.printed()[0].size(), 249u);
  EXPECT_EQ(sim_.printed()[1].size(), 249u);
  EXPECT_EQ(sim_.printed()[2], Bytes(line.begin() + 498, line.end()));
  EXPECT_EQ(clock_.Now() - start, std::chrono::milliseconds(300));

  // The status byte of each chunk: the fault of the lowest bit, or fatal outside the table.
  struct Case {
    std::uint8_t status;
    std::int32_t result;
  } cases[] = {{0xC4, 20049}, {0xC1, 20047}, {0xC6, 20048}, {0xC8, 20050}, {0xD0, 20051},
               {0xE0, 20052}, {0x50, 20046}, {0x01, 20046}};
  for (const Case& c : cases) {
    sim_.SetPrinter(0, {0x11, c.status, 0x11});
    mark_ = sim_.frames().size();
    EXPECT_EQ(scanner_.PrintLine(line).code(), c.result) << int{c.status};
    EXPECT_EQ(Sent(105), 2u) << "the third chunk is not sent";
  }
  // Accepted forms: 0, 0x13 and a high byte without a fault bit.
  sim_.SetPrinter(0, {0x00, 0x13, 0xC0});
  EXPECT_TRUE(scanner_.PrintLine(line).ok());

  sim_.SetPrinter(0xC2);
  StatusOr<std::uint8_t> p = scanner_.PrinterStatus();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, 0xC2);
}

TEST_F(ControlTest, CardStripeTracksAreReadDecodedAndPurged) {
  const std::string track1 = "%B4111111111111111^DOE/JOHN Q^2512101123456?";
  const std::string track2 = ";4111111111111111=25121011234?";
  sim_.SwipeCard(track1, track2, "");
  tarnx::MsrStore& m = scanner_.msr();
  m.Reset();
  m.SetParseFlag(true);
  m.SetTracksToRead(1 | 2 | 4);
  scanner_.LoadMsrData();
  // Tracks 1, 2 and 3 asked with the older family's read code; no condition is cleared after.
  EXPECT_EQ(Sent(89), 3u);
  EXPECT_EQ(sim_.frames().back().data, (Bytes{4, 0x12}));
  EXPECT_TRUE(Conditions().empty());
  m.SetCurrentTrack(0);
  EXPECT_EQ(m.PrimaryAccountNumber(), u"4111111111111111");
  EXPECT_EQ(m.Surname(), u"DOE");
  EXPECT_EQ(m.FirstName(), u"JOHN");
  EXPECT_EQ(m.ExpirationDate(), u"2512");
  m.SetCurrentTrack(1);
  EXPECT_EQ(m.TrackData(), u";4111111111111111=25121011234?");
  m.SetCurrentTrack(2);
  EXPECT_EQ(m.TrackData(), u"");

  // Only the selected tracks are asked for.
  mark_ = sim_.frames().size();
  m.SetTracksToRead(2);
  scanner_.LoadMsrData();
  EXPECT_EQ(Sent(89), 1u);

  // Purge: the swipe is cleared in the scanner and the store emptied.
  EXPECT_NE(sim_.status_word() & 0x40000, 0u);
  scanner_.StatusPurgeData();
  EXPECT_EQ(sim_.status_word() & 0x40000, 0u);
  m.SetCurrentTrack(0);
  EXPECT_EQ(m.PrimaryAccountNumber(), u"");
}

}  // namespace
}  // namespace tarn::test

namespace tarn::test {
namespace {

TEST(OcrZoneTable, ZonesByIdAndTheCurrentZone) {
  OcrZoneTable t;
  EXPECT_EQ(t.Clear(""), 0);  // nothing defined: still success
  EXPECT_EQ(t.Clear("none"), OcrZoneTable::kUnknownZone);
  const std::string long_id(99, 'z');
  ASSERT_TRUE(t.Add(1, "AMT", 10, 20, 30, 40, 0, 1));
  ASSERT_TRUE(t.Add(2, long_id + "cut", 1, 2, 3, 4, 90, 0));
  EXPECT_EQ(t.zones()[1].id, long_id);
  EXPECT_FALSE(t.IsUnique(long_id));
  // The same id again overwrites in place.
  ASSERT_TRUE(t.Add(3, "AMT", 11, 21, 31, 41, 180, 0));
  EXPECT_EQ(t.zones()[0].font, 3);
  EXPECT_EQ(t.zones()[0].x, 11);
  EXPECT_TRUE(t.zones()[2].id.empty());
  for (int i = 2; i < OcrZoneTable::kZones; ++i) ASSERT_TRUE(t.Add(0, "Z" + std::to_string(i), 0, 0, 0, 0, 0, 0));
  EXPECT_FALSE(t.Add(0, "ELEVENTH", 0, 0, 0, 0, 0, 0));
  EXPECT_FALSE(t.LocateEmpty());

  // Results of the current zone; a position equal to the length is still read.
  OcrZone& z = t.zones()[0];
  std::memcpy(z.text.data(), "1234", 4);
  z.result_length = 4;
  z.confidences[4] = 77;
  ASSERT_TRUE(t.SetCurrent("AMT"));
  EXPECT_EQ(t.ResultText(), std::optional<std::string>("1234"));
  t.result_position = 4;
  EXPECT_EQ(t.Confidence(), 77);
  t.result_position = 5;
  EXPECT_EQ(t.Confidence(), 0);
  t.result_position = -1;
  EXPECT_EQ(t.Confidence(), 0);
  EXPECT_FALSE(t.SetCurrent("missing"));
  t.result_position = 0;
  EXPECT_EQ(t.ResultText(), std::nullopt);
  EXPECT_EQ(t.Confidence(), 0);

  // The numeric symbols: an index outside the five reads 0 and writes nothing.
  t.numeric_index = 1;
  EXPECT_EQ(t.Numeric(), 'h');
  t.numeric_index = 7;
  t.SetNumeric('x');
  EXPECT_EQ(t.Numeric(), 0);
  EXPECT_EQ(t.numeric_symbols(), OcrZoneTable::kDefaultNumeric);
  EXPECT_EQ(t.Clear("AMT"), 0);
  EXPECT_TRUE(t.LocateEmpty());
}

TEST_F(ControlTest, OcrZonesGoToTheScannerAndTheirResultsComeBack) {
  OcrZoneTable& t = scanner_.ocr;
  ASSERT_TRUE(t.Add(2, "AMT", 0x0102, 0x0304, 0x0506, 0x0708, 90, 1));
  ASSERT_TRUE(t.Add(7, "PAYEE", 1, 2, 3, 4, 45, 0));
  t.active = true;
  t.confidence_level = 80;
  t.numeric_index = 0;
  t.SetNumeric('*');
  ConfigRequest flow;
  flow.item = 0x6F09;
  flow.destination = 2;
  ASSERT_TRUE(scanner_.PutConfig(flow).ok());
  const Bytes expected = {0x09, 0x6F, 0x73, 0x00, 0x20,                      // MICR off
                          0x05, 0x51, 0x41, 0x00, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07,
                          'A', 'M', 'T', 0,                                    // font 2, 90, TIFF
                          0x00, 0x00, 1, 0, 2, 0, 3, 0, 4, 0, 'P', 'A', 'Y', 'E', 'E', 0,
                          0x00, 0x43, 80,                                      // confidence
                          0x00, 0x42, '*', 'h', 'f', 'c', '|',                 // numeric symbols
                          0x00, 0x61, 0x03};                                   // flow mode 3
  EXPECT_EQ(sim_.config_writes().back(), expected);
  EXPECT_EQ(scanner_.flow_mode(), 3);

  sim_.SetOcrResult("AMT", "1250.00", {90, 91, 92, 93, 94, 95, 96});
  sim_.SetOcrResult("PAYEE", "", {});
  ASSERT_TRUE(scanner_.LoadOcrData().ok());
  ASSERT_TRUE(t.SetCurrent("AMT"));
  EXPECT_EQ(t.ResultText(), std::optional<std::string>("1250.00"));
  t.result_position = 6;
  EXPECT_EQ(t.Confidence(), 96);
  // Each zone was asked for its length, text and confidences.
  EXPECT_EQ(Sent(71), 6u);
  EXPECT_EQ(sim_.frames().back().data, (Bytes{0, 0, 6, 0x23, 'P', 'A', 'Y', 'E', 'E', 0}));

  // A zone the scanner was never told of: the read fails; zones before it keep their results.
  ASSERT_TRUE(t.Add(0, "NEW", 0, 0, 0, 0, 0, 0));
  EXPECT_FALSE(scanner_.LoadOcrData().ok());
  ASSERT_TRUE(t.SetCurrent("AMT"));
  EXPECT_EQ(t.ResultText(), std::optional<std::string>("1250.00"));

  // Too many zones for one command: refused before anything is sent.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(t.Add(0, std::string(40, static_cast<char>('a' + i)), 0, 0, 0, 0, 0, 0));
  const std::size_t writes = sim_.config_writes().size();
  EXPECT_EQ(scanner_.PutConfig(flow).code(), kConfigRefusedCode);
  EXPECT_EQ(sim_.config_writes().size(), writes);

  // OCR off: nothing is asked.
  t.active = false;
  mark_ = sim_.frames().size();
  EXPECT_TRUE(scanner_.LoadOcrData().ok());
  EXPECT_EQ(Sent(71), 0u);
}

}  // namespace
}  // namespace tarn::test
