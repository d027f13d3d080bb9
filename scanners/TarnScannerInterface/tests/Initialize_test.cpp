// Initialising the older scanner: ready record, version, identity, model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_fixture.h"

namespace tarn::test {
namespace {

// Drives Initialize against a simulated scanner and checks what the driver keeps from the answers.
// Each scanner case prepares the simulator first, then connects, then initialises, because the
// driver reads whatever the simulator holds at that moment. Successful cases look at the accessors
// and at the frames the simulator recorded, failing ones at the returned code. The last table
// checks the mapping from model name to type without a scanner.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST_F(SimScannerTest, InitializeReadsVersionSerialAndModel) {
  sim_.SetVersion(5, 2, 1);
  sim_.SetModel("ds4100i");
  Connect();
  const Status s = scanner_.Initialize();
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(scanner_.software_version(), 0x50201);
  EXPECT_EQ(scanner_.software_version_text(), "5.02.01");
  EXPECT_EQ(scanner_.model_name(), "DS4100I");
  EXPECT_EQ(scanner_.scanner_type(), 2);
  EXPECT_EQ(scanner_.serial_number(), "SN-4711-A");
  EXPECT_TRUE(scanner_.IsFastImageTransferAvailable());
  // The ready record is read first.
  ASSERT_FALSE(sim_.frames().empty());
  // Index 1, because an earlier frame holds index 0. The two data bytes are item 0xDF02, low byte
  // first.
  EXPECT_EQ(sim_.frames()[1].command, 64);
  EXPECT_EQ(sim_.frames()[1].data, (std::vector<std::uint8_t>{0x02, 0xDF}));
}

TEST_F(SimScannerTest, AScannerThatIsNotReadyGives10000) {
  sim_.SetConfig(0xDF02, {0x7F});
  Connect();
  EXPECT_EQ(scanner_.Initialize().code(), code::kNotReady);
  EXPECT_EQ(scanner_.last_result(), code::kNotReady);
}

TEST_F(SimScannerTest, ALongSerialNumberIsCutToItsField) {
  // 26 characters, eight digits and a line end go in; the first 19 characters come out as the
  // serial number.
  sim_.SetIdentity(Bytes("0123456789ABCDEFGHIJKLMNOP" "00000007" "\r\n"));
  Connect();
  ASSERT_TRUE(scanner_.Initialize().ok());
  EXPECT_EQ(scanner_.serial_number(), "0123456789ABCDEFGHI");
}

TEST_F(SimScannerTest, AFailedIdentityReadFailsTheInitialise) {
  sim_.InjectFault(sim::serialscanner::Fault::kEmptyChunk, 1, 49);
  Connect();
  EXPECT_EQ(scanner_.Initialize().code(), code::kEmptyChunk);
}

TEST_F(SimScannerTest, OldFirmwareHasNoFastImages) {
  sim_.SetVersion(2, 1, 0x97);
  Connect();
  ASSERT_TRUE(scanner_.Initialize().ok());
  // 131479 is 0x20197: 2, then 1, then 0x97, one byte each.
  EXPECT_EQ(scanner_.software_version(), 131479);
  EXPECT_FALSE(scanner_.IsFastImageTransferAvailable());
}

TEST(ScannerType, ByModelName) {
  struct Case {
    const char* model;
    int type;
  } cases[] = {{"DS3100I", 1}, {"DS4100", 2}, {"DS4600", 2}, {"DS5100I", 3}, {"DS5600", 0},
               {"DS7100", 0},  {"", 0},       {"XS4100", 0}, {"DS5", 0}};
  for (const Case& c : cases) EXPECT_EQ(TarnScanner::ScannerTypeOf(c.model), c.type) << c.model;
}

}  // namespace
}  // namespace tarn::test
