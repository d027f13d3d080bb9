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

// Checks how FillMicrRecord and FillScanRecord build a caller's MF_MICR or MF_SCAN record from the
// device core's answers, the document entry's status words and the request. FakeCore holds the
// answers to give and keeps what it was asked, and the lambdas in Operations play the core. The
// fixture hangs that table on core_.base, the tests pass &core_.base to the fill functions, and
// these call back through the table. Self casts the same pointer back to FakeCore, so base has to
// stay the first member.
struct FakeCore {
  EngineHubDevice base;
  std::int32_t code = 0;
  std::string micr, account;
  std::uint32_t fieldStatus = 0, readFlag = 0;
  std::vector<std::uint8_t> image;
  CoreImageRequest lastRequest{};
  std::vector<std::uint8_t> lastExtension;
  std::uint32_t lastMicrRequest[2] = {};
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
    CoreMicrRecord m;
    // The record arrives as raw bytes, so it is copied to a local, changed there and copied back
    // at the end. Without the last copy the caller would see none of the answers.
    std::memcpy(&m, r, sizeof m);
    c->lastMicrRequest[0] = m.readMode;
    c->lastMicrRequest[1] = m.parseFields;
    m.readFlag = c->readFlag;
    m.fieldStatus = c->fieldStatus;
    // No ending zero is copied: the string ends where the incoming record already held zeros, so
    // the tests start from a zeroed MF_MICR.
    std::memcpy(m.codeLine, c->micr.data(), c->micr.size());
    for (std::size_t i = 0; i < c->micr.size(); ++i) {
      // The position follows from the index, so a shifted or repeated character shows up: index 0
      // gives 10 and index 17 gives 10 + 221 = 231.
      m.characters[i] = {static_cast<std::uint16_t>(10 + 13 * i),
                         static_cast<std::uint8_t>(c->micr[i]), '?', 97, 3};
    }
    // The tests expect fields[0] back as account and fields[5] as transit. With an empty account
    // both stay unset, which is how the parse failure is brought about.
    std::memcpy(m.fields[0].text, c->account.data(), c->account.size());
    if (!c->account.empty()) m.fields[5].text[0] = 'T';
    m.checkType = 2;
    m.countryCode = 3;
    std::memcpy(r, &m, sizeof m);
    return 0;
  };
  ops.GetImage = [](EngineHubDevice* d, std::uint8_t* r) -> std::int32_t {
    FakeCore* c = Self(d);
    if (c->code != 0) return c->code;
    CoreImageRequest q;
    std::memcpy(&q, r, sizeof q);
    c->lastRequest = q;
    // The bytes have to be taken during the call, because the block behind q.extension no longer
    // exists once FillScanRecord has returned.
    const auto extension = platform::win::GlobalLock(q.extension);
    c->lastExtension.assign(extension.begin(), extension.end());
    // Each call makes a new block and does not free it here. The handle travels out through the
    // record, and the test that receives it has to free it.
    const auto block = platform::win::GlobalAlloc(0, c->image.size());
    std::memcpy(platform::win::GlobalLock(block).data(), c->image.data(), c->image.size());
    q.imageSize = static_cast<std::uint32_t>(c->image.size());
    q.image = block;
    q.imageValue1 = 1700;
    q.imageValue2 = 598;
    std::memcpy(r, &q, sizeof q);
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
  EXPECT_STREQ(r.transit, "T");
  EXPECT_EQ(Value(r.checkType), 2);
  EXPECT_EQ(Value(r.countryCode), 3);
  EXPECT_EQ(core_.lastMicrRequest[0], 2u);  // readMode
  EXPECT_EQ(core_.lastMicrRequest[1], 1u);  // parseFields
  EXPECT_EQ(r.micrFlags, 24);
  EXPECT_EQ(r.micrStatus, '@');
  // Each character widened from the device core's eight bytes.
  EXPECT_EQ(Value(r.characters[0].position), 10u);
  EXPECT_EQ(r.characters[0].firstChoice, 'T');
  EXPECT_EQ(Value(r.characters[0].firstConfidence), 97u);
  EXPECT_EQ(r.characters[0].secondChoice, '?');
  EXPECT_EQ(Value(r.characters[0].secondConfidence), 3u);
  EXPECT_EQ(Value(r.characters[17].position), 10u + 13 * 17);
  EXPECT_EQ(r.characters[17].firstChoice, 'U');
  // The text has 18 characters, so index 17 is the last one filled and index 18 must stay zero.
  EXPECT_EQ(r.characters[18].firstChoice, 0);
  // The device core's read flag makes the flags 25.
  core_.readFlag = 1;
  FillMicrRecord(&core_.base, doc, &r);
  EXPECT_EQ(r.micrFlags, 25);
  // Back to 0, or each row below would read one higher than its expected flags.
  core_.readFlag = 0;

  struct Case {
    std::uint32_t documentStatus, micrStatus;
    char letter;
    std::uint8_t flags;
  };
  // Each row sets both status words, so nothing carries over from the row before. The two
  // micrStatus rows raise the flags to 24 | 0xA0 = 184 whichever letter they give; the
  // documentStatus rows change the letter alone.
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
  // The device core's own field status shows as F.
  doc = DocumentEntry{};
  // The last row left 0x10002 in micrStatus, hence the fresh entry: with both words 0, the F can
  // only come from the core.
  core_.fieldStatus = 1;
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
  // The code line is present but its parsed fields are all empty. With parseFields set to 1 that
  // is a failure of its own, distinct from having no code line.
  EXPECT_EQ(FillMicrRecord(&core_.base, DocumentEntry{}, &r), ERR_MICR_PARSE);
  core_.code = -401;
  EXPECT_EQ(FillMicrRecord(&core_.base, DocumentEntry{}, &r), ERR_NOT_EXEC);
  EXPECT_EQ(Value(r.result), ERR_NOT_EXEC);
  MF_SCAN s{};
  EXPECT_EQ(FillScanRecord(&core_.base, DocumentEntry{}, ScanRequest{}, &s), ERR_NOT_EXEC);
  // A failed call leaves no image handle, so the caller has nothing to free.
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
  request.settings.imageColor = 0x31;
  request.settings.imageDepth = 8;
  request.settings.imageResolution = 0x33;
  request.settings.imageQualityExtra = 9;
  request.resolution = 100;
  request.printTiming = 4;
  MF_SCAN s{};
  const platform::win::HGLOBAL extension = platform::win::GlobalAlloc(0, 5);
  const std::uint8_t extra[5] = {7, 8, 9, 10, 11};
  std::memcpy(platform::win::GlobalLock(extension).data(), extra, 5);
  s.extension = extension;
  // Shorter than the 5-byte block on purpose of the check below: only 7, 8 and 9 may reach the
  // core.
  s.extensionLength = 3;
  ASSERT_EQ(FillScanRecord(&core_.base, doc, request, &s), 0);
  EXPECT_EQ(s.imageStatus, 'A');
  EXPECT_EQ(s.imageFlags, 24 | 0x80 | 0x20);
  EXPECT_EQ(Value(s.imageSize), 5u);
  const auto block = static_cast<platform::win::HGLOBAL>(s.image);
  ASSERT_EQ(platform::win::GlobalSize(block), 5u);
  EXPECT_EQ(platform::win::GlobalLock(block)[4], 5);
  // GlobalFree answers 0 on success. The image belongs to the caller, and the next fill puts a new
  // handle in s.image, so this one has to go first.
  EXPECT_EQ(platform::win::GlobalFree(block), platform::win::HGLOBAL{0});
  // A reference and not a copy: it shows the first request only until the next FillScanRecord call
  // overwrites lastRequest.
  const CoreImageRequest& q = core_.lastRequest;
  EXPECT_EQ(Value(q.face), 1u);
  // The settings are translated for the core: format 7 becomes 1025, colour 0x31 becomes 1,
  // resolution 0x33 becomes index 2, the extra 9 becomes 128 + 9 = 137, and the request's
  // resolution 100 becomes 1000 in both directions.
  EXPECT_EQ(Value(q.format), 1025u);
  EXPECT_EQ(Value(q.color), 1u);
  EXPECT_EQ(Value(q.depth), 8u);
  EXPECT_EQ(Value(q.resolutionIndex), 2u);
  EXPECT_EQ(Value(q.qualityExtra), 128u + 9);
  EXPECT_EQ(Value(q.crop), 0u);
  EXPECT_EQ(Value(q.resolutionX), 1000u);
  EXPECT_EQ(Value(q.resolutionY), 1000u);
  EXPECT_EQ(Value(q.extensionLength), 3u);
  EXPECT_EQ(core_.lastExtension, (std::vector<std::uint8_t>{7, 8, 9}));
  EXPECT_EQ(Value(q.printTiming), 1u);  // printTiming 4: before the scan
  EXPECT_EQ(Value(s.imageValue1), 1700u);
  EXPECT_EQ(Value(s.imageValue2), 598u);
  // The copy of the extension bytes is the library's own and gone after the call.
  EXPECT_EQ(platform::win::GlobalSize(q.extension), 0u);
  platform::win::GlobalFree(extension);
  request.face = 0;
  request.cancelPending = true;
  doc.scanStatus = 0;
  s.extension = 0;
  s.extensionLength = 4;  // no block: nothing to hand over
  ASSERT_EQ(FillScanRecord(&core_.base, doc, request, &s), 0);
  EXPECT_EQ(s.imageStatus, 'B');
  // With the front face and a clear scan status, the flags come to 16 | 0x20 = 48, while the
  // pending cancel gives the letter B.
  EXPECT_EQ(s.imageFlags, 16 | 0x20);
  EXPECT_EQ(Value(core_.lastRequest.extension), 0u);
  EXPECT_EQ(Value(core_.lastRequest.extensionLength), 0u);
  EXPECT_EQ(Value(core_.lastRequest.printTiming), 0u);  // front face
  platform::win::GlobalFree(static_cast<platform::win::HGLOBAL>(s.image));
}

}  // namespace
}  // namespace chequeapi
