// Loads the built shared library through the dynamic loader, as the drivers do, and uses its
// objects only through what the exports hand out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "platform/win/shared_library.h"

namespace kvx {
namespace {

class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = platform::win::SharedLibrary::Load(KVX_IMAGEUTILS_PATH);
    library_ = loaded.value();
    ASSERT_NE(library_, nullptr);
    get_g4_ = library_->Function<ICCITTG4*()>("GetG4").value();
    get_iu_ = library_->Function<IImageUtil*()>("GetIU").value();
    get_tiff_ = library_->Function<IKvxTiff*()>("GetTiff").value();
    ASSERT_TRUE(get_g4_ && get_iu_ && get_tiff_);
  }
  std::shared_ptr<platform::win::SharedLibrary> library_;
  ICCITTG4* (*get_g4_)() = nullptr;
  IImageUtil* (*get_iu_)() = nullptr;
  IKvxTiff* (*get_tiff_)() = nullptr;
};

TEST_F(ExportsTest, OnlyTheFactoriesAreExported) {
  EXPECT_FALSE(library_->Symbol("_ZN10ErrorUtils14SetTraceModuleESt17basic_string_viewIcSt11char_traitsIcEE").ok());
  EXPECT_FALSE(library_->Symbol("_ZN8platform3win16OutputDebugStringESt17basic_string_viewIcSt11char_traitsIcEE").ok());
}

TEST_F(ExportsTest, ObjectsLiveUntilTheirOwnRelease) {
  ICCITTG4* g4 = get_g4_();
  IImageUtil* iu = get_iu_();
  IKvxTiff* tiff = get_tiff_();
  ASSERT_TRUE(g4 && iu && tiff);
  iu->Release();  // must not touch the other two

  std::vector<uint8_t> white(16 * 8, 0);
  uint8_t* coded = nullptr;
  int32_t size = 0;
  ASSERT_EQ(g4->Encode(white.data(), 8, 16, &coded, &size), kG4Ok);
  EXPECT_EQ(size, 8);
  uint8_t* pixels = nullptr;
  ASSERT_EQ(g4->Decode(coded, static_cast<uint32_t>(size), &pixels, 8, 16), kG4Ok);
  EXPECT_EQ(std::memcmp(pixels, white.data(), white.size()), 0);
  tiff->FreeBuffer(&coded);
  EXPECT_EQ(coded, nullptr);
  tiff->FreeBuffer(&coded);
  EXPECT_EQ(coded, nullptr);
  std::free(pixels);
  g4->Release();
  tiff->Release();
}

// The TIFF object's failures cross the library boundary and are caught by their type.
TEST_F(ExportsTest, TiffFailuresReachTheCallerWithTheirCode) {
  IKvxTiff* tiff = get_tiff_();
  int32_t order = 0;
  const uint8_t blob[8] = {'I', 'I', 43, 0, 8, 0, 0, 0};
  int32_t code = 0;
  try {
    tiff->ValidateTiffHeader(blob, sizeof blob, &order);
  } catch (const KvxTiffError& e) {
    code = e.code;
  }
  EXPECT_EQ(code, kTiffBadMagic);
  tiff->Release();
}

// A caller that never saw our header reaches the operations by slot number alone.
TEST_F(ExportsTest, SlotsSitInTheirFixedOrder) {
  ICCITTG4* g4 = get_g4_();
  using EncodeFn = int32_t (*)(void*, const uint8_t*, int32_t, int32_t, uint8_t**, int32_t*);
  using ReleaseFn = void (*)(void*);
  void** g4_table = *reinterpret_cast<void***>(g4);
  std::vector<uint8_t> white(8 * 4, 0);
  uint8_t* coded = nullptr;
  int32_t size = 0;
  ASSERT_EQ(reinterpret_cast<EncodeFn>(g4_table[1])(g4, white.data(), 8, 4, &coded, &size), 0);
  EXPECT_EQ(size, 8);
  std::free(coded);
  reinterpret_cast<ReleaseFn>(g4_table[2])(g4);  // the leak checker sees whether it freed

  IImageUtil* iu = get_iu_();
  void** iu_table = *reinterpret_cast<void***>(iu);
  using InvertFn = void (*)(void*, uint8_t*, int32_t);
  using FormatFn = int32_t (*)(void*, const uint8_t*, int32_t);
  uint8_t bytes[2] = {0, 200};
  reinterpret_cast<InvertFn>(iu_table[27])(iu, bytes, 2);
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[1], 55);
  const uint8_t bm[4] = {'B', 'M', 0, 0};
  EXPECT_EQ(reinterpret_cast<FormatFn>(iu_table[28])(iu, bm, 4), kFormatBmpFile);
  reinterpret_cast<ReleaseFn>(iu_table[12])(iu);

  IKvxTiff* tiff = get_tiff_();
  void** tiff_table = *reinterpret_cast<void***>(tiff);
  using FreeFn = void (*)(void*, uint8_t**);
  auto* block = static_cast<uint8_t*>(std::malloc(3));
  reinterpret_cast<FreeFn>(tiff_table[11])(tiff, &block);
  EXPECT_EQ(block, nullptr);
  using TagTypeFn = uint16_t (*)(void*, uint16_t, uint16_t);
  EXPECT_EQ(reinterpret_cast<TagTypeFn>(tiff_table[14])(tiff, 50227, 1001), kTiffLong);
  EXPECT_EQ(reinterpret_cast<TagTypeFn>(tiff_table[14])(tiff, 282, 0), kTiffRational);
  reinterpret_cast<ReleaseFn>(tiff_table[16])(tiff);
}

}  // namespace
}  // namespace kvx
