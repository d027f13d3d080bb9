// The scan and image settings calls: argument checks in their order, clamping, the cropping-area
// list and the image-store settings that need the store enabled before open.
#include <array>

#include "chequeapi_fixture.h"

namespace chequeapi_test {
namespace {

using U = std::uint32_t;

// Drives the library's scan setting calls through its exported names and reads each accepted value
// back with the matching getter. Fn looks up an export by name and casts it to the given
// signature, and the small wrappers here do that for the calls used repeatedly. Settings hang on
// an open handle; some belong to the face chosen with BiSCNSelectScanFace, others are shared by
// both. Enable takes no handle and has to come before Open for the BiESCN settings to be accepted.
class ScanSettingsTest : public ChequeApiTest {
 protected:
  void SetUp() override {
    ChequeApiTest::SetUp();
    LoadLibrary();
  }
  std::int32_t SetArea(std::int32_t h, U a, U b, U c, U d) {
    return Fn<std::int32_t(std::int32_t, U, U, U, U)>("BiSCNSetScanArea")(h, a, b, c, d);
  }
  std::array<std::uint8_t, 4> GetArea(std::int32_t h) {
    std::array<std::uint8_t, 4> v{};
    // The arguments have the order of SetArea: two starts, then two ends, so the array can be
    // compared directly with a case's stored values.
    EXPECT_EQ((Fn<std::int32_t(std::int32_t, std::uint8_t*, std::uint8_t*, std::uint8_t*,
                               std::uint8_t*)>("BiSCNGetScanArea")(h, &v[0], &v[1], &v[2], &v[3])),
              0);
    return v;
  }
  std::int32_t SetCrop(std::int32_t h, U id, U a, U b, U c, U d) {
    return Fn<std::int32_t(std::int32_t, U, U, U, U, U)>("BiSCNSetCroppingArea")(h, id, a, b, c, d);
  }
  // count works both ways: the buffer's capacity in bytes going in, a byte count coming out. It
  // has to be set again before each call.
  std::int32_t GetCrops(std::int32_t h, std::uint16_t* count, std::uint8_t* buffer) {
    return Fn<std::int32_t(std::int32_t, std::uint16_t*, std::uint8_t*)>("BiSCNGetCroppingArea")(
        h, count, buffer);
  }
  std::int32_t Enable(U mode) { return Fn<std::int32_t(U)>("BiESCNEnable")(mode); }
};

TEST_F(ScanSettingsTest, ScanAreaIsCheckedClampedToEvenValuesAndSharedByBothFaces) {
  const std::int32_t h = Open();
  ASSERT_GT(h, 0);
  struct Case {
    std::array<U, 4> given;
    std::int32_t result;
    std::array<std::uint8_t, 4> stored;
  };
  // The rows build on each other, since a refused call must leave the area of the row before.
  // Starts round down to even and ends round up, so 3, 5, 7, 9 is stored as 2, 4, 8, 10, with ends
  // limited to 100 and 230. Row two is refused on the given values: rounded first, 99 and 99 would
  // have become the valid span 98 to 100.
  const Case cases[] = {
      {{0, 0, 0, 0}, 0, {0, 0, 100, 230}},
      {{99, 229, 99, 229}, ERR_PARAM, {0, 0, 100, 230}},  // start not below end
      {{99, 229, 0, 0}, 0, {98, 228, 100, 230}},          // end 0 is the far edge
      {{3, 5, 7, 9}, 0, {2, 4, 8, 10}},
      {{10, 20, 150, 250}, 0, {10, 20, 100, 230}},
      {{50, 20, 40, 30}, ERR_PARAM, {10, 20, 100, 230}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetArea(h, c.given[0], c.given[1], c.given[2], c.given[3]), c.result)
        << c.given[0] << "," << c.given[1];
    EXPECT_EQ(GetArea(h), c.stored);
  }
  // The back face has the same area; only the face selection changes which one is read.
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanFace")(h, 1), 0);
  EXPECT_EQ(GetArea(h), (std::array<std::uint8_t, 4>{10, 20, 100, 230}));
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanFace")(h, 2), ERR_PARAM);
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanUnit")(h, 0), ERR_PARAM);
  // The unit is given as a character, so '0' (0x30) is accepted where the number 0 is not.
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanUnit")(h, '0'), 0);
  EXPECT_EQ(Close(h), 0);
}

TEST_F(ScanSettingsTest, QualityAndFormatBelongToTheSelectedFace) {
  const std::int32_t h = Open();
  auto set_quality = Fn<std::int32_t(std::int32_t, U, U, U, U)>("BiSCNSetImageQuality");
  auto get_quality = Fn<std::int32_t(std::int32_t, std::uint8_t*, std::uint8_t*, std::uint8_t*,
                                     std::uint8_t*)>("BiSCNGetImageQuality");
  auto set_format = Fn<std::int32_t(std::int32_t, U)>("BiSCNSetImageFormat");
  auto get_format = Fn<std::int32_t(std::int32_t, std::uint8_t*)>("BiSCNGetImageFormat");
  EXPECT_EQ(set_quality(h, 2, 0, '0', '1'), ERR_PARAM);
  EXPECT_EQ(set_quality(h, 8, 0, '2', '1'), ERR_PARAM);
  EXPECT_EQ(set_quality(h, 8, 0, '1', '5'), ERR_PARAM);
  // No face has been selected yet, so this lands on face 0, the one in force after opening. The
  // values read back for face 0 further down confirm it.
  EXPECT_EQ(set_quality(h, 8, 77, '1', '2'), 0);
  EXPECT_EQ(set_format(h, 9), ERR_PARAM);
  EXPECT_EQ(set_format(h, 0), ERR_PARAM);
  EXPECT_EQ(set_format(h, 6), 0);
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanFace")(h, 1), 0);
  std::uint8_t d = 0, x = 0, c = 0, r = 0, f = 0;
  ASSERT_EQ(get_quality(h, &d, &x, &c, &r), 0);
  // Face 1 still has its defaults, which shows that the values set above did not spill over to it.
  EXPECT_EQ((std::array<int, 4>{d, x, c, r}), (std::array<int, 4>{1, 0, 0x30, 0x34}));  // defaults
  ASSERT_EQ(get_format(h, &f), 0);
  EXPECT_EQ(f, 1);
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanFace")(h, 0), 0);
  ASSERT_EQ(get_quality(h, &d, &x, &c, &r), 0);
  EXPECT_EQ((std::array<int, 4>{d, x, c, r}), (std::array<int, 4>{8, 77, 0x31, 0x32}));
  ASSERT_EQ(get_format(h, &f), 0);
  EXPECT_EQ(f, 6);
  // One null address among the four is enough to refuse the whole call.
  EXPECT_EQ(get_quality(h, &d, nullptr, &c, &r), ERR_PARAM);
  EXPECT_EQ(get_format(h, nullptr), ERR_PARAM);
  EXPECT_EQ(Close(h), 0);
}

TEST_F(ScanSettingsTest, CroppingAreasAreClampedListedInOrderAndBoundedByTheCallersCapacity) {
  const std::int32_t h = Open();
  EXPECT_EQ(SetCrop(h, 0, 0, 0, 10, 10), ERR_PARAM);
  // The first start equals the first end, and a start has to lie below its end. Id 0 is refused
  // above as well; it has a meaning only when deleting.
  EXPECT_EQ(SetCrop(h, 3, 10, 0, 10, 10), ERR_PARAM);
  EXPECT_EQ(SetCrop(h, 3, 0, 0, 1, 1), 0);  // ends below 2 become 2
  std::uint16_t count = 0;
  std::uint8_t buffer[16] = {};
  EXPECT_EQ(GetCrops(h, &count, buffer), ERR_BUFFER_OVER_FLOW);
  // One area takes 5 bytes: its id followed by the two starts and two ends. With a capacity of 0
  // the call reports the 5 it would have needed.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(buffer[0], 0);  // nothing written on overflow
  // Stored as 2, 4, 100, 230: the starts round down and the ends are held to the limits. In the
  // next call the end 31 rounds up to 32.
  EXPECT_EQ(SetCrop(h, 1, 3, 5, 101, 231), 0);
  EXPECT_EQ(SetCrop(h, 200, 10, 20, 31, 40), 0);
  count = 7;
  EXPECT_EQ(GetCrops(h, &count, buffer), ERR_BUFFER_OVER_FLOW);
  // This is not the size of the whole list, which is 15. In 7 bytes the first area fits and the
  // second would end at byte 10, and that is the number reported.
  EXPECT_EQ(count, 10);
  count = sizeof buffer;
  ASSERT_EQ(GetCrops(h, &count, buffer), 0);
  ASSERT_EQ(count, 15);
  // The areas come out by rising id, 1, 3, 200, although 3 was set first.
  const std::uint8_t expected[15] = {1, 2, 4, 100, 230, 3, 0, 0, 2, 2, 200, 10, 20, 32, 40};
  EXPECT_TRUE(std::equal(expected, expected + 15, buffer));
  EXPECT_EQ(GetCrops(h, nullptr, buffer), ERR_PARAM);
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNDeleteCroppingArea")(h, 3), 0);
  // Deleting an id that was never set also succeeds and leaves the list alone, as the count of 10
  // for two areas shows.
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNDeleteCroppingArea")(h, 99), 0);
  count = sizeof buffer;
  ASSERT_EQ(GetCrops(h, &count, buffer), 0);
  EXPECT_EQ(count, 10);
  // Id 0 clears the whole list.
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNDeleteCroppingArea")(h, 0), 0);
  count = sizeof buffer;
  ASSERT_EQ(GetCrops(h, &count, buffer), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Close(h), 0);
}

TEST_F(ScanSettingsTest, StoreSettingsNeedTheStoreEnabledBeforeOpen) {
  const std::int32_t before = Open();
  ASSERT_GT(before, 0);
  EXPECT_EQ(Enable(0), ERR_ENABLE);  // a handle is open
  // A bad mode is refused as such even with a handle open, so the argument is checked before the
  // open handles.
  EXPECT_EQ(Enable(2), ERR_PARAM);
  std::uint8_t byte = 0;
  std::uint16_t word = 0;
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, std::uint8_t*)>("BiESCNGetAutoSize")(before, nullptr),
            ERR_PARAM);  // a null address answers first
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, std::uint8_t*)>("BiESCNGetAutoSize")(before, &byte),
            ERR_NOT_SUPPORT);
  // Here the order is the reverse of BiESCNGetAutoSize: the missing store answers before the null
  // address is looked at.
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, std::uint8_t*)>("BiESCNGetMaxCropAreas")(before, nullptr),
            ERR_NOT_SUPPORT);
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiESCNSetDeSkew")(before, 5), ERR_NOT_SUPPORT);
  EXPECT_EQ(Close(before), 0);

  // Possible only now that the first handle is closed; the handle opened next is the one that has
  // the store settings.
  ASSERT_EQ(Enable(1), 0);
  const std::int32_t h = Open();
  auto set_deskew = Fn<std::int32_t(std::int32_t, U)>("BiESCNSetDeSkew");
  auto get_deskew = Fn<std::int32_t(std::int32_t, std::uint16_t*)>("BiESCNGetDeSkew");
  EXPECT_EQ(set_deskew(h, 0xFFFF), 0);
  EXPECT_EQ(set_deskew(h, 9000), ERR_PARAM);
  ASSERT_EQ(get_deskew(h, &word), 0);
  // 0xFFFF is accepted although it is far above the refused 9000, and the refused call leaves it
  // in place.
  EXPECT_EQ(word, 0xFFFF);
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiESCNSetCutSize")(h, 1501), ERR_PARAM);
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiESCNSetCutSize")(h, 1500), 0);
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiESCNSetRotate")(h, 2), ERR_PARAM);
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiESCNSetAutoSize")(h, 0), 0);
  // The cut size and auto size were set with face 0 selected. Reading them with face 1 selected
  // shows whether they are shared.
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSCNSelectScanFace")(h, 1), 0);
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, std::uint16_t*)>("BiESCNGetCutSize")(h, &word), 0);
  EXPECT_EQ(word, 1500);  // both faces
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, std::uint8_t*)>("BiESCNGetAutoSize")(h, &byte), 0);
  EXPECT_EQ(byte, 0);
  auto set_size = Fn<std::int32_t(std::int32_t, U, U)>("BiESCNSetDocumentSize");
  EXPECT_EQ(set_size(h, 99, 500), ERR_PARAM);
  EXPECT_EQ(set_size(h, 500, 3001), ERR_PARAM);
  EXPECT_EQ(set_size(h, 2000, 900), 0);
  std::uint16_t w = 0, ht = 0;
  ASSERT_EQ((Fn<std::int32_t(std::int32_t, std::uint16_t*, std::uint16_t*)>("BiESCNGetDocumentSize")(
                h, &w, &ht)),
            0);
  // Width and height differ, so exchanged outputs would be noticed.
  EXPECT_EQ(w, 2000);
  EXPECT_EQ(ht, 900);
  auto define = Fn<std::int32_t(std::int32_t, U, U, U, U, U)>("BiESCNDefineCropArea");
  EXPECT_EQ(define(h, 2, 50, 10, 50, 20), ERR_PARAM);
  EXPECT_EQ(define(h, 2, 10, 10, 50, 20), 0);
  // Equal starts and ends would be refused for area 2, as the first define call shows. Area 1
  // skips that check.
  EXPECT_EQ(define(h, 1, 7, 7, 7, 7), 0);  // the whole document; values not used
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, std::uint8_t*)>("BiESCNGetMaxCropAreas")(h, &byte), 0);
  EXPECT_EQ(byte, 255);
  EXPECT_EQ(Close(h), 0);
}

TEST_F(ScanSettingsTest, ResultCallsNeedARecordARegisteredKindAndAListedDocument) {
  const std::int32_t h = Open();
  auto micr = Fn<std::int32_t(std::int32_t, U, MF_MICR*)>("BiGetMicrText");
  auto scan = Fn<std::int32_t(std::int32_t, U, MF_SCAN*)>("BiGetScanImage");
  MF_MICR m{};
  MF_SCAN sc{};
  EXPECT_EQ(micr(h, 1, nullptr), ERR_PARAM);
  EXPECT_EQ(scan(h, 1, nullptr), ERR_PARAM);
  // The null record was refused first; with a record given, the call gets as far as looking for a
  // registered kind.
  EXPECT_EQ(micr(h, 1, &m), ERR_NOT_EXEC);  // no MICR record for the run mode
  EXPECT_EQ(scan(h, 1, &sc), ERR_NOT_EXEC);
  // The record is valid here, so only the unknown handle can be the reason for the result.
  EXPECT_EQ(micr(77, 1, &m), ERR_HANDLE);
  EXPECT_EQ(Close(h), 0);
}

}  // namespace
}  // namespace chequeapi_test
