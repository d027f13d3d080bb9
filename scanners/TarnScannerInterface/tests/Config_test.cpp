// Configuration records and the network settings text, against the simulated scanner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TarnScannerInterface/ConfigItems.h"
#include "sim_fixture.h"

namespace tarn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the text form of the network record in both directions: a full round trip, the short
// form, bytes without a name, and texts that must be refused.
TEST(NetworkText, ParsesAndFormatsTheRecord) {
  StatusOr<NetworkRecord> r =
      ParseNetworkText("192.168.001.010,255.255.255.000,Router,CommA,1,8080");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (NetworkRecord{0xC0, 0xA8, 0x01, 0x0A, 0x43, 0x08, 0x01, 0x01, 0x90, 0x1F, 0, 0}));
  StatusOr<std::string> back = FormatNetworkRecord(r->data(), r->size(), true);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "192.168.001.010,255.255.255.000,Router,CommA,1,8080");
  // The short form uses just the first six bytes, so the last three fields come out as None, 0 and
  // 0.
  EXPECT_EQ(*FormatNetworkRecord(r->data(), 6, false),
            "192.168.001.010,255.255.255.000,Router,None,0,0");
  // Unknown bytes do not make formatting fail: 'Z' gives a zero mask, 77 gives 0 and 9 gives
  // Unknown. Four 0xFF bytes print as -1, since the last field is formatted as signed.
  const NetworkRecord odd = {1, 2, 3, 4, 'Z', 77, 9, 255, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(*FormatNetworkRecord(odd.data(), 12, true),
            "001.002.003.004,000.000.000.000,0,Unknown,255,-1");
  // The long form needs the full 12 bytes, so one byte less is an error.
  EXPECT_EQ(FormatNetworkRecord(odd.data(), 11, true).status().code(), kNetworkTextInvalid);
  for (const char* bad :
       {"", "192.168.1,255.0.0.0,R,CommA,1,2", "10.0.0.1,255.255.0.255,R,CommA,1,2",
        "10.0.0.1,255.0.0.0,R,CommA,1", "10.0.0.1,255.0.0.0,R,CommA,300,1", "300.0.0.1,0.0.0.0,N,C,1,1"}) {
    EXPECT_EQ(ParseNetworkText(bad).status().code(), kNetworkTextInvalid) << bad;
  }
  // 4294967295 is the largest value that four bytes hold and must be accepted. The zero mask is
  // stored as 0 rather than a letter, DNS as 128 and CommB as 2.
  StatusOr<NetworkRecord> dns = ParseNetworkText("10.1.2.3,0.0.0.0,DNS,CommB,0,4294967295");
  ASSERT_TRUE(dns.ok());
  EXPECT_EQ((*dns)[4], 0);
  EXPECT_EQ((*dns)[5], 128);
  EXPECT_EQ((*dns)[6], 2);
}

// Connects and initializes a simulated scanner at 5.2.1, a version at which FirmwareGates expects
// the 0x5D2A read to reach the scanner. The version is set first so that Initialize runs against
// it.
class ConfigTest : public SimScannerTest {
 protected:
  void SetUp() override {
    sim_.SetVersion(5, 2, 1);
    Connect();
    ASSERT_TRUE(scanner_.Initialize().ok());
  }
  Bytes LastWrite() const {
    const auto w = sim_.config_writes();
    // No write yet gives an empty vector, so a comparison fails cleanly instead of reading past
    // the end.
    return w.empty() ? Bytes{} : w.back();
  }
  ConfigRequest Req(std::uint16_t item) {
    ConfigRequest r;
    r.item = item;
    return r;
  }
};

TEST_F(ConfigTest, NetworkSettingsBothWays) {
  ConfigRequest r = Req(0x6E19);
  r.selector = 3;
  r.form = 0xE1;
  r.text = "192.168.001.010,255.255.255.000,Router,CommA,1,8080";
  ASSERT_TRUE(scanner_.PutConfig(r).ok());
  // The item number goes low byte first (0x6E19 as 19 6E), followed by the selector, the form and
  // the 12 record bytes.
  EXPECT_EQ(LastWrite(), (Bytes{0x19, 0x6E, 3, 0xE1, 0xC0, 0xA8, 0x01, 0x0A, 0x43, 0x08, 0x01,
                                0x01, 0x90, 0x1F, 0x00, 0x00}));
  // With form 0 the same text is cut to the six-byte record; the CommA, 1 and 8080 fields are not
  // sent.
  r.form = 0;
  ASSERT_TRUE(scanner_.PutConfig(r).ok());
  EXPECT_EQ(LastWrite(), (Bytes{0x19, 0x6E, 3, 0, 0xC0, 0xA8, 0x01, 0x0A, 0x43, 0x08}));
  // The count is taken before the bad text so that the test can show the refusal happens without a
  // write.
  const std::size_t writes = sim_.config_writes().size();
  r.text = "not an address";
  EXPECT_EQ(scanner_.PutConfig(r).code(), kNetworkTextInvalid);
  EXPECT_EQ(scanner_.last_result(), kNetworkTextInvalid);
  EXPECT_EQ(sim_.config_writes().size(), writes);

  sim_.SetConfig(0x6E19, {10, 0, 0, 7, 'B', 128});
  r.form = 0;
  StatusOr<ConfigAnswer> a = scanner_.GetConfig(r);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->text, "010.000.000.007,255.255.000.000,DNS,None,0,0");
  // A read sends the item, selector and form but no record bytes.
  EXPECT_EQ(sim_.frames().back().data, (Bytes{0x19, 0x6E, 3, 0}));
  r.form = 0xE1;  // the long form needs 12 bytes
  EXPECT_EQ(scanner_.GetConfig(r).status().code(), kNetworkTextInvalid);
}

TEST_F(ConfigTest, SerialPortRecord) {
  ConfigRequest r = Req(0xEF01);
  r.selector = 1;
  r.text = "9600,E,8,2";
  ASSERT_TRUE(scanner_.PutConfig(r).ok());
  // 9600 is coded as 5 and E,8,2 as 0x28, behind the item and the selector.
  EXPECT_EQ(LastWrite(), (Bytes{0x01, 0xEF, 1, 5, 0x28}));
  r.text = "9600,N,7,1";
  EXPECT_EQ(scanner_.PutConfig(r).code(), code::kNoScannerForm);

  // The request still carries the text refused above, yet the read succeeds: reading does not look
  // at it. The bytes 9 and 0x30 become 125000 and O,8,1, and value holds both, low byte first:
  // 0x3009.
  sim_.SetConfig(0xEF01, {9, 0x30});
  StatusOr<ConfigAnswer> a = scanner_.GetConfig(r);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->text, "125000,O,8,1");
  EXPECT_EQ(a->value, 9u + 0x30u * 256);
  // Rate code 11 has no text form, so the read fails although the scanner answered.
  sim_.SetConfig(0xEF01, {11, 0});
  EXPECT_EQ(scanner_.GetConfig(r).status().code(), code::kNoScannerForm);

  // SetCommPort writes the same record, with its port argument in the selector's place, and
  // refuses seven data bits in the same way.
  ASSERT_TRUE(scanner_.SetCommPort("19200,O,8,1", 2).ok());
  EXPECT_EQ(LastWrite(), (Bytes{0x01, 0xEF, 2, 6, 0x30}));
  EXPECT_EQ(scanner_.SetCommPort("19200,O,7,1", 2).code(), code::kNoScannerForm);
}

TEST_F(ConfigTest, NumericAndTextRecords) {
  // The byte order depends on the item: 0x7D28 sends 12 34, 0x7F08 sends 34 12, and one-byte items
  // such as 0xED21 send just the low byte, 34. Item 0x8D27 writes two bytes but reads back the low
  // one alone, and 0x5F0A puts its selector before the value.
  struct Case {
    std::uint16_t item;
    std::int32_t selector;
    Bytes put;            // data of the write for v = 0x1234
    Bytes reply;          // the scanner's reply data to a read
    std::uint32_t value;  // the value read
  } cases[] = {
      {0x7D28, 0, {0x28, 0x7D, 0x12, 0x34}, {0x12, 0x34}, 0x1234},
      {0xAF05, 0, {0x05, 0xAF, 0x12, 0x34}, {0x12, 0x34}, 0x1234},
      {0x7F08, 0, {0x08, 0x7F, 0x34, 0x12}, {0x34, 0x12}, 0x1234},
      {0x8D27, 0, {0x27, 0x8D, 0x34, 0x12}, {0x34, 0x12}, 0x34},
      {0x5F0A, 7, {0x0A, 0x5F, 7, 0x34, 0x12}, {0x34, 0x12}, 0x1234},
      {0xED21, 0, {0x21, 0xED, 0x34}, {0x34}, 0x34},
      {0xFE10, 0, {0x10, 0xFE, 0x34}, {0x34}, 0x34},
      {0xCF03, 0, {0x03, 0xCF, 0x12, 0x34}, {0x12, 0x34}, 0x1234},
      {0x5D2A, 0, {0x2A, 0x5D, 0x34}, {12}, 12},
      {0x6D29, 0, {0x29, 0x6D, 0x34, 0x12}, {0xA3, 0xFF}, 0xFFA3},
  };
  for (const Case& c : cases) {
    ConfigRequest r = Req(c.item);
    r.selector = c.selector;
    r.value = 0x1234;
    ASSERT_TRUE(scanner_.PutConfig(r).ok()) << std::hex << c.item;
    EXPECT_EQ(LastWrite(), c.put) << std::hex << c.item;
    sim_.SetConfig(c.item, c.reply);
    StatusOr<ConfigAnswer> a = scanner_.GetConfig(r);
    ASSERT_TRUE(a.ok()) << std::hex << c.item;
    EXPECT_EQ(a->value, c.value) << std::hex << c.item;
  }

  ConfigRequest t = Req(0x4F0B);
  t.selector = 2;
  t.text = "HEADER";
  ASSERT_TRUE(scanner_.PutConfig(t).ok());
  EXPECT_EQ(LastWrite(), (Bytes{0x0B, 0x4F, 2, 'H', 'E', 'A', 'D', 'E', 'R', 0}));
  // The text ends at the first zero byte, so the 'x' behind it must not appear.
  sim_.SetConfig(0x4F0B, {'B', 'A', 'N', 'K', 0, 'x'});
  EXPECT_EQ(scanner_.GetConfig(t)->text, "BANK");
  ConfigRequest n = Req(0xFD20);
  n.text = "ABC";
  ASSERT_TRUE(scanner_.PutConfig(n).ok());
  // This item has no selector byte: the text follows the item number directly.
  EXPECT_EQ(LastWrite(), (Bytes{0x20, 0xFD, 'A', 'B', 'C', 0}));
  // A text beyond one command is refused before anything is sent.
  const std::size_t writes = sim_.config_writes().size();
  t.text = std::string(247, 'x');
  EXPECT_EQ(scanner_.PutConfig(t).code(), kConfigRefusedCode);
  EXPECT_EQ(sim_.config_writes().size(), writes);
  // 245 characters make 2 + 1 + 245 + 1 = 249 data bytes with item, selector and closing zero, and
  // are accepted; the 247 above would make 251.
  t.text = std::string(245, 'x');
  EXPECT_TRUE(scanner_.PutConfig(t).ok());
}

TEST_F(ConfigTest, ItemsWithoutACommandAndUnknownItems) {
  // Counts frames, not just writes, because neither the reads nor the writes below may reach the
  // scanner.
  const std::size_t frames = sim_.frames().size();
  EXPECT_FALSE(scanner_.GetConfig(Req(0x7E18)).ok());
  EXPECT_TRUE(scanner_.PutConfig(Req(0x9F06)).ok());
  StatusOr<ConfigAnswer> none = scanner_.GetConfig(Req(0xBF04));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->value, 0u);
  // An unknown item is accepted silently on a write but fails on a read.
  EXPECT_TRUE(scanner_.PutConfig(Req(0x1234)).ok());
  EXPECT_FALSE(scanner_.GetConfig(Req(0x1234)).ok());
  // Checked before the next read, because that one does go to the scanner.
  EXPECT_EQ(sim_.frames().size(), frames);
  // The OCR directive reads as 0 when the scanner refuses it.
  StatusOr<ConfigAnswer> ocr = scanner_.GetConfig(Req(0xCF03));
  ASSERT_TRUE(ocr.ok());
  EXPECT_EQ(ocr->value, 0u);
}

TEST_F(ConfigTest, FirmwareGates) {
  for (int patch : {0, 1}) {
    sim_.SetVersion(5, 2, patch);
    ASSERT_TRUE(scanner_.Initialize().ok());
    sim_.SetConfig(0x5D2A, {12});
    // Taken after Initialize so that the difference comes from the read alone: none at 5.2.0,
    // which answers 14 by itself, and one at 5.2.1.
    const std::size_t frames = sim_.frames().size();
    StatusOr<ConfigAnswer> font = scanner_.GetConfig(Req(0x5D2A));
    ASSERT_TRUE(font.ok());
    EXPECT_EQ(font->value, patch == 0 ? 14u : 12u);
    EXPECT_EQ(sim_.frames().size(), frames + (patch == 0 ? 0 : 1));
  }
  sim_.SetVersion(5, 2, 0);
  ASSERT_TRUE(scanner_.Initialize().ok());
  // This refusal must leave last_result() as it was, unlike a bad network text, which sets it.
  const std::int32_t before = scanner_.last_result();
  const std::size_t writes = sim_.config_writes().size();
  ConfigRequest font = Req(0x5D2A);
  font.value = 12;
  EXPECT_FALSE(scanner_.PutConfig(font).ok());  // refused without a command
  EXPECT_EQ(scanner_.last_result(), before);
  // The low byte of 0x10E is 14, the value this version reports, so the write succeeds with
  // nothing sent.
  font.value = 0x10E;
  EXPECT_TRUE(scanner_.PutConfig(font).ok());
  EXPECT_EQ(sim_.config_writes().size(), writes);

  sim_.SetVersion(4, 7, 0x99);
  ASSERT_TRUE(scanner_.Initialize().ok());
  ConfigRequest fixed = Req(0x6D29);
  // At this version the item is fixed at 0xFFB3: another value is refused, and the same value is
  // accepted without a write.
  fixed.value = 0xFFA3;
  EXPECT_FALSE(scanner_.PutConfig(fixed).ok());
  fixed.value = 0xFFB3;
  EXPECT_TRUE(scanner_.PutConfig(fixed).ok());
  EXPECT_EQ(scanner_.GetConfig(fixed)->value, 0xFFB3u);
  // The count dates from the 5.2.0 part, so this covers the writes of both versions.
  EXPECT_EQ(sim_.config_writes().size(), writes);
}

TEST_F(ConfigTest, DocumentFlowRecord) {
  ConfigRequest r = Req(0x6F09);
  r.destination = 2;
  ASSERT_TRUE(scanner_.PutConfig(r).ok());
  // The last byte is the flow mode that the scanner object also keeps: destination 2 gives 3,
  // destination 0 gives 2 and destination 1 gives 1.
  EXPECT_EQ(LastWrite(), (Bytes{0x09, 0x6F, 0x73, 0x00, 0x61, 0x03}));
  EXPECT_EQ(scanner_.flow_mode(), 3);
  r.destination = 0;
  r.franking = true;
  r.value = 'r';
  ASSERT_TRUE(scanner_.PutConfig(r).ok());
  // The letter 'r' is not sent as such but as 's' with 00 20 behind it, the form that the first
  // read case below turns back into 'r'.
  EXPECT_EQ(LastWrite(), (Bytes{0x09, 0x6F, 0x73, 0x00, 0x20, 0x00, 0x61, 0x02}));
  EXPECT_EQ(scanner_.flow_mode(), 2);
  r.destination = 1;
  ASSERT_TRUE(scanner_.PutConfig(r).ok());
  EXPECT_EQ(scanner_.flow_mode(), 1);

  // For 's' the following bytes decide: 00 20 reads as 'r', 01 20 as 'q', and 's' alone also as
  // 'q'. The letter 't' comes back unchanged.
  struct Letter {
    Bytes reply;
    std::uint32_t value;
  } letters[] = {{{'s', 0x00, 0x20}, 'r'}, {{'s', 0x01, 0x20}, 'q'}, {{'s'}, 'q'}, {{'t', 0, 0}, 't'}};
  for (const Letter& l : letters) {
    sim_.SetConfig(0x6F09, l.reply);
    EXPECT_EQ(scanner_.GetConfig(r)->value, l.value);
  }
}

}  // namespace
}  // namespace tarn::test
