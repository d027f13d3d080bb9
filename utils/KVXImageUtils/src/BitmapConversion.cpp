/*
 * Turns a packed DIB of 1, 4, 16, 24 or 32 bits into a new 8-bit one. CreateDib supplies the block
 * with a grey ramp, the colour table is then adjusted to what PaletteKind says of the source, and
 * a single loop rewrites the pixels. Indexed pixels stay indices, while deeper ones become luma
 * levels that the untouched ramp shows as grey.
 */
#include <cmath>
#include <cstdlib>

#include "BitmapUtils.h"
#include "kvxcommon/ErrorUtils.h"

namespace kvx::BitmapConversion {

namespace {

constexpr const char* kUnit = ".\\BitmapConversion.cpp";

// Luma weights as single-precision constants; they add up to exactly 1 so white stays 255.
constexpr float kRed = 0.2126f;
constexpr float kGreen = 0.7152f;
constexpr float kBlue = 0.0722f;

// Truncates instead of rounding: red 100, green 50, blue 200 gives 71.46 and so 71.
uint8_t Grey(float red, float green, float blue) {
  return static_cast<uint8_t>(std::trunc(red * kRed + green * kGreen + blue * kBlue));
}

}  // namespace

uint8_t* ConvertDibTo8Bit(const uint8_t* dib) {
  using namespace BitmapUtils;
  BitmapInfoHeader src = ReadHeader(dib);
  int32_t bits = src.biBitCount;
  if (bits == 8) return CopyDib(dib);
  if (bits != 1 && bits != 4 && bits != 16 && bits != 24 && bits != 32) return CopyDib(dib);

  int32_t rows = AbsHeight(src);
  int32_t size = 0;
  uint8_t* out = CreateDib(nullptr, src.biWidth, rows, 8, PelsPerMeterToDpi(src.biXPelsPerMeter),
                           PelsPerMeterToDpi(src.biYPelsPerMeter), &size);
  if (out == nullptr) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    // The fallback keeps the source's depth, so a caller must check for null and read biBitCount
    // before treating the result as 8-bit.
    return CopyDib(dib);
  }
  const int kind = PaletteKind(dib);
  const uint8_t* src_table = dib + 40;
  uint8_t* table = out + 40;
  if (bits == 1) {
    if (kind == 3) {
      // Pixel bits become the indices 0 and 255, so the two source colours go to the table's first
      // and last entries.
      std::memcpy(table, src_table, 4);
      std::memcpy(table + 255 * 4, src_table + 4, 4);
    } else if (kind == 0) {
      for (int i = 0; i < 256; ++i) {
        table[i * 4] = table[i * 4 + 1] = table[i * 4 + 2] = static_cast<uint8_t>(255 - i);
      }
    }
  } else if (bits == 4 && kind == 3) {
    std::memcpy(table, src_table, 16 * 4);
  }

  const int32_t width = src.biWidth;
  const int64_t src_stride = Stride(bits, width);
  const int64_t dst_stride = Stride(8, width);
  const uint8_t* src_bits = DibBits(dib);
  uint8_t* dst_bits = DibBits(out);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = src_bits + src_stride * r;
    uint8_t* d = dst_bits + dst_stride * r;
    for (int32_t c = 0; c < width; ++c) {
      switch (bits) {
        case 1:
          // The leftmost pixel is the top bit: column 10 is bit 5 of byte 1.
          d[c] = (s[c >> 3] >> (7 - (c & 7))) & 1 ? 255 : 0;
          break;
        case 4:
          d[c] = (c & 1) ? (s[c >> 1] & 0x0F) : (s[c >> 1] >> 4);
          break;
        case 16: {
          uint16_t p = static_cast<uint16_t>(s[c * 2] | (s[c * 2 + 1] << 8));
          float red5 = static_cast<float>((p >> 10) & 31);
          float green5 = static_cast<float>((p >> 5) & 31);
          float blue5 = static_cast<float>(p & 31);
          // Five-bit levels are stretched to 0 to 255 before weighting: pure red 31 gives 54.2,
          // stored as 54.
          d[c] = static_cast<uint8_t>(std::trunc(red5 * 255 * kRed / 31 + green5 * 255 * kGreen / 31 +
                                                 blue5 * 255 * kBlue / 31));
          break;
        }
        default: {
          const int step = bits / 8;
          d[c] = Grey(s[c * step + 2], s[c * step + 1], s[c * step]);
          break;
        }
      }
    }
  }
  return out;
}

}  // namespace kvx::BitmapConversion
