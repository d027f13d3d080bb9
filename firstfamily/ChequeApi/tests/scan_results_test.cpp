// Filling a listed document's MICR and scan records from the device core's answers, with a
// small device core of the test's own that answers what a case needs.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "chequeapi/result_codes.h"
#include "platform/win/global_memory.h"
#include "scan_results.h"

namespace chequeapi {
namespace {

struct FakeCore {
  EngineHubDevice base;
  std::int32_t code = 0;
  std::string micr, account;
  std::uint32_t micrStatus = 0;
  std::vector<std::uint8_t> image;
  std::uint8_t lastRequest[64] = {};
};
// A copy of a packed record field (gtest binds references).
template <class T>
T Value(T v) { return v; }

FakeCore* Self(EngineHubDevice* d) { return reinterpret_cast<FakeCore*>(d); }

EngineHubDeviceOperations Operations() {
  EngineHubDeviceOperations ops{};
  ops.GetMicr = [](EngineHubDevice* d, std::uint8_t* r) -> std::int32_t {
    FakeCore* c = Self(d);
    if (c->code != 0) return c->code;
    std::memcpy(r + CORE_MICR_STATUS, &c->micrStatus, 4);
    std::memcpy(r + CORE_MICR_TEXT, c->micr.data(), c->micr.size());
    std::memcpy(r + CORE_MICR_FIELDS, c->account.data(), c->account.size());
    return 0;
  };
  ops.GetImage = [](EngineHubDevice* d, std::uint8_t* r) -> std::int32_t {
    FakeCore* c = Self(d);
    if (c->code != 0) return c->code;
    std::memcpy(c->lastRequest, r, 64);
    const auto block = platform::win::GlobalAlloc(0, c->image.size());
    std::memcpy(platform::win::GlobalLock(block).data(), c->image.data(), c->image.size());
    const auto length = static_cast<std::uint32_t>(c->image.size());
    std::memcpy(r + CORE_IMAGE_LENGTH, &length, 4);
    std::memcpy(r + CORE_IMAGE_DATA, &block, 4);
    return 0;
  };
  return ops;
}

class ScanResultsTest : public ::testing::Test {
 protected:
  ScanResultsTest() : ops_(Operations()) { core_.base.operations = &ops_; }
  EngineHubDeviceOperations ops_;
  FakeCore core_;
};

TEST_F(ScanResultsTest, MicrRecordCarriesTextFieldsFlagsAndStatusLetters) {
  core_.micr = "T123456780T 12345U";
  core_.account = "12345";
  MF_MICR r{};
  r.readMode = 2;
  r.parseFields = 1;
  DocumentEntry doc;
  doc.documentKey = 0x1000;
  EXPECT_EQ(FillMicrRecord(&core_.base, doc, &r), 0);
  EXPECT_STREQ(r.micrText, "T123456780T 12345U");
  EXPECT_STREQ(r.account, "12345");
  EXPECT_EQ(r.micrFlags, 24);
  EXPECT_EQ(r.micrStatus, '@');

  struct Case {
    std::uint32_t documentStatus, micrStatus;
    char letter;
    std::uint8_t flags;
  };
  const Case cases[] = {{0x80000002, 0, 'D', 24}, {0, 0x10001, 'E', 24 | 0xA0},
                        {0x5, 0, 'G', 24},        {0x80000001, 0, 'I', 24},
                        {0x80000004, 0, 'K', 24}, {0, 0x10002, '@', 24 | 0xA0}};
  for (const Case& c : cases) {
    doc.documentStatus = c.documentStatus;
    doc.micrStatus = c.micrStatus;
    FillMicrRecord(&core_.base, doc, &r);
    EXPECT_EQ(r.micrStatus, c.letter) << c.documentStatus << "/" << c.micrStatus;
    EXPECT_EQ(r.micrFlags, c.flags);
  }
  // The device core's own MICR status shows as F.
  doc = DocumentEntry{};
  core_.micrStatus = 0x10002;
  FillMicrRecord(&core_.base, doc, &r);
  EXPECT_EQ(r.micrStatus, 'F');
}

TEST_F(ScanResultsTest, EmptyTextsAndCoreFailuresGiveTheirResults) {
  MF_MICR r{};
  r.readMode = 3;
  r.parseFields = 0;
  EXPECT_EQ(FillMicrRecord(&core_.base, DocumentEntry{}, &r), ERR_MICR_NODATA);
  EXPECT_EQ(Value(r.result), ERR_MICR_NODATA);
  r.readMode = 1;
  r.parseFields = 1;
  core_.micr = "T1T";
  EXPECT_EQ(FillMicrRecord(&core_.base, DocumentEntry{}, &r), ERR_MICR_PARSE);
  core_.code = -401;
  EXPECT_EQ(FillMicrRecord(&core_.base, DocumentEntry{}, &r), ERR_NOT_EXEC);
  EXPECT_EQ(Value(r.result), ERR_NOT_EXEC);
  MF_SCAN s{};
  EXPECT_EQ(FillScanRecord(&core_.base, DocumentEntry{}, ScanRequest{}, &s), ERR_NOT_EXEC);
  EXPECT_EQ(Value(s.image), 0u);
}

TEST_F(ScanResultsTest, ScanRecordHandsOverTheImageOnceWithFlagsAndStatus) {
  core_.image = {1, 2, 3, 4, 5};
  DocumentEntry doc;
  doc.documentKey = 0x1234;
  doc.scanStatus = 0x20001;
  ScanRequest request;
  request.face = 1;
  request.settings.imageFormat = 7;
  request.resolution = 100;
  MF_SCAN s{};
  ASSERT_EQ(FillScanRecord(&core_.base, doc, request, &s), 0);
  EXPECT_EQ(s.imageStatus, 'A');
  EXPECT_EQ(s.imageFlags, 24 | 0x80 | 0x20);
  EXPECT_EQ(Value(s.imageSize), 5u);
  const auto block = static_cast<platform::win::HGLOBAL>(s.image);
  ASSERT_EQ(platform::win::GlobalSize(block), 5u);
  EXPECT_EQ(platform::win::GlobalLock(block)[4], 5);
  EXPECT_EQ(platform::win::GlobalFree(block), platform::win::HGLOBAL{0});
  std::uint32_t word = 0;
  std::memcpy(&word, core_.lastRequest + CORE_IMAGE_KEY, 4);
  EXPECT_EQ(word, 0x1234u);
  std::memcpy(&word, core_.lastRequest + CORE_IMAGE_FORMAT, 4);
  EXPECT_EQ(word, 1025u);
  std::memcpy(&word, core_.lastRequest + CORE_IMAGE_RESOLUTION, 4);
  EXPECT_EQ(word, 1000u);
  request.face = 0;
  request.cancelPending = true;
  doc.scanStatus = 0;
  ASSERT_EQ(FillScanRecord(&core_.base, doc, request, &s), 0);
  EXPECT_EQ(s.imageStatus, 'B');
  EXPECT_EQ(s.imageFlags, 16 | 0x20);
  platform::win::GlobalFree(static_cast<platform::win::HGLOBAL>(s.image));
}

}  // namespace
}  // namespace chequeapi
