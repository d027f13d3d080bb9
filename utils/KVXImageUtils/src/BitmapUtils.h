// Packed-DIB and BMP helpers shared by the operations of CImageUtil, the 8-bit conversion and
// the rotation. A packed DIB is one malloc'd block: BitmapInfoHeader, colour table, pixel rows.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "KVXImageUtils/KVXImageUtils.h"

namespace kvx::BitmapUtils {

inline BitmapInfoHeader ReadHeader(const uint8_t* dib) {
  BitmapInfoHeader h;
  std::memcpy(&h, dib, sizeof h);
  return h;
}
inline void WriteHeader(uint8_t* dib, const BitmapInfoHeader& h) { std::memcpy(dib, &h, sizeof h); }

// Bytes of one stored row, padded to a multiple of 4; and bytes that carry pixels.
inline int64_t Stride(int64_t bits, int64_t width) { return ((bits * width + 7) / 8 + 3) & ~int64_t{3}; }
inline int64_t RowDataLength(int64_t bits, int64_t width) { return (bits * width + 7) / 8; }
inline int64_t TableEntriesForBits(int64_t bits) { return bits >= 1 && bits <= 8 ? int64_t{1} << bits : 0; }
inline int32_t AbsHeight(const BitmapInfoHeader& h) {
  // INT32_MIN has no positive counterpart; such a header is refused by UsableDib.
  return h.biHeight < 0 ? (h.biHeight == INT32_MIN ? INT32_MAX : -h.biHeight) : h.biHeight;
}

int32_t DpiToPelsPerMeter(int32_t dpi);
int32_t PelsPerMeterToDpi(int32_t pels_per_meter);

uint8_t* CreateDib(uint8_t* reuse, int32_t width, int32_t height, int32_t bits, int32_t x_dpi,
                   int32_t y_dpi, int32_t* size);
// The same DIB for a caller that writes every pixel row itself: only the header, the table and
// the rows' padding bytes are cleared.
uint8_t* CreateDibForRows(int32_t width, int32_t height, int32_t bits, int32_t x_dpi,
                          int32_t y_dpi, int32_t* size);
// Whether the operations can work on a DIB given by its address alone: a 40-byte header, a depth
// they handle, a width of 0 or more, no more colour-table entries than the depth has, a
// biSizeImage within the rows, and a whole size (IU_GetDibSize) that fits in 32 bits. Every
// operation on such a DIB stays within IU_GetDibSize bytes of it, the size its block must have.
bool UsableDib(const uint8_t* dib);

uint8_t* DibBits(uint8_t* dib);
const uint8_t* DibBits(const uint8_t* dib);
int32_t DibSize(const uint8_t* dib);
uint8_t* CopyDib(const uint8_t* dib);

// Colour-table classification shared by inversion, 8-bit conversion and the JPEG and text
// operations: 1 straight grey (or a depth not classified), 0 reversed grey, 2 true colour,
// 3 another colour table, 4 32-bit with a translucent pixel.
int PaletteKind(const uint8_t* dib);

int32_t RawToDib(const uint8_t* raw, int32_t height, int32_t width, int32_t x_dpi, int32_t y_dpi,
                 int32_t colours, uint8_t** dib, int32_t* dib_size, int32_t flip);
uint8_t* DibToRaw(const uint8_t* dib, int32_t* size, int32_t flip);
int32_t DibToBmp(const uint8_t* dib, uint8_t** buffer, int32_t* size);
int32_t SaveDibToFile(const char* path, const uint8_t* dib);
int32_t SaveBitmapToFile(const char* path, const DibSection* section);
int32_t InvertDib(uint8_t* dib);
int32_t GetImageFormat(const uint8_t* data, int32_t length);

}  // namespace kvx::BitmapUtils

namespace kvx::BitmapConversion {
uint8_t* ConvertDibTo8Bit(const uint8_t* dib);
}  // namespace kvx::BitmapConversion

namespace kvx::RotateBitmap {
uint8_t* RotateDib(const uint8_t* dib, double angle, const uint8_t* background);
}  // namespace kvx::RotateBitmap
