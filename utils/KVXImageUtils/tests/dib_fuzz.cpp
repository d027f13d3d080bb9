// Fuzz target: every operation that reads a packed DIB, over an arbitrary header and pixels. A DIB
// is passed by its address alone, so its block is made exactly as long as the library's own whole
// size (IU_GetDibSize) says; the sanitizers catch any read or write beyond it. The first four
// bytes choose the rotation angle and the text rectangle; the rest is the DIB.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KVXImageUtils/KVXImageUtils.h"

namespace {

constexpr int64_t kMaxDibBytes = int64_t{1} << 18;

// The whole size as IU_GetDibSize defines it, in wide arithmetic: how long the block must be.
int64_t WholeSize(const kvx::BitmapInfoHeader& h) {
  const int64_t bits = h.biBitCount, width = h.biWidth < 0 ? -int64_t{h.biWidth} : h.biWidth;
  const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
  const int64_t stride = ((bits * width + 7) / 8 + 3) & ~int64_t{3};
  const int64_t table = bits >= 1 && bits <= 8 ? int64_t{1} << bits : 0;
  if (height != 0 && stride > kMaxDibBytes / height) return -1;  // far too large to try
  return stride * height + table * 4 + 40;
}

uint8_t* Block(const uint8_t* data, size_t size, int64_t length) {
  auto* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length), 1));
  std::memcpy(block, data, static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(size))));
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 + 40) return 0;
  const uint8_t angle_choice = data[0], left = data[1], top = data[2], extent = data[3];
  data += 4;
  size -= 4;
  kvx::BitmapInfoHeader h;
  std::memcpy(&h, data, sizeof h);
  const int64_t length = WholeSize(h);
  if (length < 40 || length > kMaxDibBytes) return 0;

  static kvx::IImageUtil* iu = GetIU();
  uint8_t* dib = Block(data, size, length);

  iu->IU_GetDibXDpi(dib);
  iu->IU_GetDibYDpi(dib);
  iu->IU_GetDibSize(dib);
  uint8_t* out = nullptr;
  int32_t out_size = 0;
  iu->IU_DibToBmp(dib, &out, &out_size);
  iu->IU_FreeBuffer(&out);
  for (int32_t flip : {0, 1}) {
    out = iu->IU_DibToRaw(dib, &out_size, flip);
    iu->IU_FreeBuffer(&out);
  }
  out = iu->IU_CopyDib(dib);
  iu->IU_FreeBuffer(&out);
  out = iu->IU_ConvertDibTo8Bit(dib);
  iu->IU_FreeBuffer(&out);
  static const double kAngles[] = {0, 90, 180, 270, -90, 10, -33.5, 45, 400};
  const uint8_t background[4] = {0x80, 0x40, 0x20, 0x10};
  // A turn by a residual angle makes a DIB of about (width + height) squared pixels: a long thin
  // DIB of a few kilobytes turns into tens of megabytes, sound but slow, so such turns are skipped.
  const int64_t span = int64_t{h.biWidth < 0 ? 0 : h.biWidth} + (h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight);
  const double angle = kAngles[angle_choice % 9];
  if (span <= 2048 || std::fmod(angle, 90) == 0) {
    out = iu->IU_RotateDib(dib, angle, angle_choice & 0x80 ? background : nullptr);
    iu->IU_FreeBuffer(&out);
  }
  if (length <= (int64_t{1} << 16)) {
    iu->IU_CompressJpeg(dib, &out, &out_size);
    iu->IU_FreeBuffer(&out);
  }
  // The built-in font: no font files, the same result everywhere.
  iu->IU_ApplyTextToDIB(dib, "KJ 0042\n\tX", left, top, left + extent, top + extent / 2, "System",
                        8 + extent % 16, (angle_choice & 3) * 90);
  iu->IU_SaveDibToFile("/dev/null", dib);
  iu->IU_InvertDib(dib);
  std::free(dib);
  return 0;
}
