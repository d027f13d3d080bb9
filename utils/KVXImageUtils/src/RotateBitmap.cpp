#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BitmapUtils.h"
#include "kvxcommon/ErrorUtils.h"

namespace kvx::RotateBitmap {

namespace {

using BitmapUtils::AbsHeight;
using BitmapUtils::ReadHeader;
using BitmapUtils::Stride;

constexpr const char* kUnit = ".\\RotateBitmap.cpp";
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kBlock = 64;

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using DibPtr = std::unique_ptr<uint8_t, FreeDeleter>;

enum class Turn { kNone, kQuarterA, kHalf, kQuarterB };

DibPtr MakeLike(const uint8_t* src, int32_t width, int32_t height) {
  BitmapInfoHeader h = ReadHeader(src);
  int32_t size = 0;
  return DibPtr(BitmapUtils::CreateDib(nullptr, width, height, h.biBitCount,
                                       BitmapUtils::PelsPerMeterToDpi(h.biXPelsPerMeter),
                                       BitmapUtils::PelsPerMeterToDpi(h.biYPelsPerMeter), &size));
}

// Where source pixel (row r, column c) of a W x H image lands, in storage order.
struct Target {
  int32_t row;
  int32_t col;
};
Target Move(Turn turn, int32_t r, int32_t c, int32_t w, int32_t h) {
  switch (turn) {
    case Turn::kQuarterA:
      return {w - 1 - c, r};
    case Turn::kHalf:
      return {h - 1 - r, w - 1 - c};
    case Turn::kQuarterB:
      return {c, h - 1 - r};
    case Turn::kNone:
      break;
  }
  return {r, c};
}

DibPtr TurnDib(const uint8_t* src, Turn turn) {
  BitmapInfoHeader h = ReadHeader(src);
  const int32_t w = h.biWidth, rows = AbsHeight(h), bits = h.biBitCount;
  const bool quarter = turn != Turn::kHalf;
  DibPtr out = quarter ? MakeLike(src, rows, w) : MakeLike(src, w, rows);
  if (!out) return out;
  const int64_t src_stride = Stride(bits, w);
  const int64_t dst_stride = Stride(bits, quarter ? rows : w);
  const uint8_t* s = BitmapUtils::DibBits(src);
  uint8_t* d = BitmapUtils::DibBits(out.get());
  if (bits == 1) {
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* row = s + src_stride * r;
      for (int32_t c = 0; c < w; ++c) {
        if (((row[c >> 3] >> (7 - (c & 7))) & 1) == 0) continue;
        Target t = Move(turn, r, c, w, rows);
        d[dst_stride * t.row + (t.col >> 3)] |= static_cast<uint8_t>(0x80 >> (t.col & 7));
      }
    }
    return out;
  }
  const int32_t bpp = bits / 8;
  // Whole pixels in 64 x 64 blocks, so both images are walked in cache-sized pieces.
  for (int32_t r0 = 0; r0 < rows; r0 += kBlock) {
    for (int32_t c0 = 0; c0 < w; c0 += kBlock) {
      for (int32_t r = r0; r < std::min(rows, r0 + kBlock); ++r) {
        const uint8_t* row = s + src_stride * r;
        for (int32_t c = c0; c < std::min(w, c0 + kBlock); ++c) {
          Target t = Move(turn, r, c, w, rows);
          std::memcpy(d + dst_stride * t.row + int64_t{t.col} * bpp, row + int64_t{c} * bpp,
                      static_cast<size_t>(bpp));
        }
      }
    }
  }
  return out;
}

// Skews one line of `count` pixels by k whole pixels and a fraction f into a line of `dst_count`
// pixels, blending each pixel with the background so edges stay smooth. Steps are in bytes.
void Skew(const uint8_t* src, int64_t src_step, int32_t count, uint8_t* dst, int64_t dst_step,
          int32_t dst_count, int64_t k, double f, int bpp, const uint8_t* bg) {
  for (int32_t x = 0; x < dst_count; ++x) std::memcpy(dst + dst_step * x, bg, static_cast<size_t>(bpp));
  for (int b = 0; b < bpp; ++b) {
    uint8_t carry = bg[b];
    for (int32_t x = 0; x < count; ++x) {
      const int s = src[src_step * x + b];
      const uint8_t left = static_cast<uint8_t>(std::trunc(bg[b] + f * (s - bg[b]) + 0.5));
      const uint8_t out = static_cast<uint8_t>(s - left + carry);
      const int64_t at = x + k;
      if (at >= 0 && at < dst_count) dst[dst_step * at + b] = out;
      carry = left;
    }
    const int64_t after = k + count;
    if (after >= 0 && after < dst_count) dst[dst_step * after + b] = carry;
  }
}

DibPtr ShearRotate(const uint8_t* src, double degrees, const uint8_t* bg) {
  BitmapInfoHeader h = ReadHeader(src);
  const int32_t w = h.biWidth, rows = AbsHeight(h), bits = h.biBitCount;
  const int bpp = bits / 8;
  const double a = degrees * kPi / 180.0;
  const double s = std::sin(a), c = std::cos(a), t = std::tan(a / 2.0);

  // First shear: horizontal.
  const int32_t w1 = w + static_cast<int32_t>(std::trunc(rows * std::fabs(t) + 0.5));
  DibPtr first = MakeLike(src, w1, rows);
  if (!first) return nullptr;
  {
    const int64_t ss = Stride(bits, w), ds = Stride(bits, w1);
    const uint8_t* sb = BitmapUtils::DibBits(src);
    uint8_t* db = BitmapUtils::DibBits(first.get());
    for (int32_t i = 0; i < rows; ++i) {
      const double offset = t >= 0 ? t * (i + 0.5) : t * (i - rows + 0.5);
      const double whole = std::floor(offset);
      Skew(sb + ss * i, bpp, w, db + ds * i, bpp, w1, static_cast<int64_t>(whole), offset - whole,
           bpp, bg);
    }
  }
  // Second shear: vertical, one column at a time.
  const int32_t h2 = static_cast<int32_t>(std::trunc(std::fabs(s) * w + c * rows + 0.5)) + 1;
  DibPtr second = MakeLike(src, w1, h2);
  if (!second) return nullptr;
  {
    const int64_t stride = Stride(bits, w1);
    const uint8_t* sb = BitmapUtils::DibBits(first.get());
    uint8_t* db = BitmapUtils::DibBits(second.get());
    double offset = s > 0 ? s * (w - 1) : -s * (w - w1);
    for (int32_t i = 0; i < w1; ++i, offset -= s) {
      const double whole = std::floor(offset);
      Skew(sb + int64_t{i} * bpp, stride, rows, db + int64_t{i} * bpp, stride, h2,
           static_cast<int64_t>(whole), offset - whole, bpp, bg);
    }
  }
  first.reset();
  // Third shear: horizontal again.
  const int32_t w3 = static_cast<int32_t>(std::trunc(c * w + std::fabs(s) * rows + 0.5)) + 1;
  DibPtr third = MakeLike(src, w3, h2);
  if (!third) return nullptr;
  {
    const int64_t ss = Stride(bits, w1), ds = Stride(bits, w3);
    const uint8_t* sb = BitmapUtils::DibBits(second.get());
    uint8_t* db = BitmapUtils::DibBits(third.get());
    double offset = s >= 0 ? -t * s * (w - 1) : t * (1 - h2 - s * (w - 1));
    for (int32_t i = 0; i < h2; ++i, offset += t) {
      const double whole = std::floor(offset);
      Skew(sb + ss * i, bpp, w1, db + ds * i, bpp, w3, static_cast<int64_t>(whole), offset - whole,
           bpp, bg);
    }
  }
  return third;
}

}  // namespace

uint8_t* RotateDib(const uint8_t* dib, double angle, const uint8_t* background) {
  if (angle == 0.0) return BitmapUtils::CopyDib(dib);
  BitmapInfoHeader h = ReadHeader(dib);
  // The library's DIBs are stored bottom-up; turning the working angle's sign makes a positive
  // angle turn them counter-clockwise as displayed.
  double working = h.biHeight < 0 ? angle : -angle;
  const int bits = h.biBitCount;
  if (bits == 1) {
    if (std::fmod(working, 90.0) != 0.0) return nullptr;
  } else if (bits != 8 && bits != 24 && bits != 32) {
    return nullptr;
  }
  working = std::fmod(working, 360.0);
  if (working < 0) working += 360.0;

  Turn turn = Turn::kNone;
  double residual = working;
  if (working > 45 && working <= 135) {
    turn = Turn::kQuarterA;
    residual = working - 90;
  } else if (working > 135 && working <= 225) {
    turn = Turn::kHalf;
    residual = working - 180;
  } else if (working > 225 && working <= 315) {
    turn = Turn::kQuarterB;
    residual = working - 270;
  }

  DibPtr turned;
  if (turn != Turn::kNone) {
    turned = TurnDib(dib, turn);
    if (!turned) {
      ErrorUtils::TraceErrorRaised(kUnit, static_cast<uint32_t>(bits));
      return nullptr;
    }
  }
  DibPtr result;
  if (residual == 0.0) {
    result = turned ? std::move(turned) : DibPtr(BitmapUtils::CopyDib(dib));
  } else {
    const uint8_t zeros[4] = {0, 0, 0, 0};
    result = ShearRotate(turned ? turned.get() : dib, residual,
                         background != nullptr ? background : zeros);
    turned.reset();
  }
  if (!result) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<uint32_t>(bits));
    return nullptr;
  }
  if (bits == 8) {
    const uint32_t entries = std::min<uint32_t>(ReadHeader(dib).biClrUsed, 256);
    std::memcpy(result.get() + 40, dib + 40, size_t{entries} * 4);
  }
  return result.release();
}

}  // namespace kvx::RotateBitmap
