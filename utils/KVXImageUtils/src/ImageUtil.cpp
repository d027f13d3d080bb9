#include "ImageUtil.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "BitmapUtils.h"
#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/VectorClones.h"
#include "JPEGUtils.h"
#include "TextStamp.h"

namespace kvx {

namespace {

constexpr const char* kUnit = ".\\ImageUtil.cpp";
constexpr const char* kTag = "ImageUtil";
constexpr int64_t kMaxBlock = std::numeric_limits<int32_t>::max();

// ---------------------------------------------------------------------------------------------
// Edge search

struct Edges {
  int32_t first;
  int32_t last;
};

// The number of bytes of `row` above their column's limit.
KVX_VECTOR_CLONES int64_t CountAbove(
    const uint8_t* __restrict row, const uint8_t* __restrict limits, int64_t n) {
  uint32_t count = 0;  // n is below 2^31
  for (int64_t c = 0; c < n; ++c) count += row[c] > limits[c] ? 1u : 0u;
  return count;
}

// Finds the first and last document rows. Returns false when the image cannot be searched.
bool DetectLeadTrailEdges(const EdgeSearchLimits& lim, const uint8_t* image, int64_t size,
                          int32_t width, int32_t bpp, const uint8_t* background, Edges* out) {
  if (width <= 0 || background == nullptr) return false;
  const int64_t rows = size / width;
  const int threshold_count = 50 * bpp;
  // Thresholds are 8-bit (a bright background wraps them), counts are not: a row of 1024 or
  // 1280 bytes must not count back to zero.
  std::vector<uint8_t> limits(static_cast<size_t>(width));
  for (int32_t c = 0; c < width; ++c) limits[c] = static_cast<uint8_t>(background[c] + 30);
  bool lead_found = false, trail_found = false;
  int lead_run = 0, trail_run = 0;
  int64_t lead = 0, trail_distance = 0;
  for (int64_t i = 1; i < rows / 2 && !(lead_found && trail_found); ++i) {
    const int64_t lead_count = lead_found ? 0 : CountAbove(image + i * width, limits.data(), width);
    const int64_t trail_count =
        trail_found ? 0 : CountAbove(image + (rows - i) * width, limits.data(), width);
    if (lead_count > threshold_count && !lead_found) {
      if (++lead_run == 3) {
        lead = i - 2;
        lead_found = true;
      }
    } else {
      lead_run = 0;
    }
    if (trail_count > threshold_count && !trail_found) {
      if (++trail_run == 3) {
        trail_distance = i - 2;
        trail_found = true;
      }
    } else {
      trail_run = 0;
    }
  }
  if (!lead_found) {
    ErrorUtils::Trace("DetectLeadTrailEdges - Failed to find leading edge - using default");
    lead = lim.default_lead_row;
  } else if (lead > int64_t{lim.default_lead_row} + lim.lead_allowance) {
    ErrorUtils::Trace("DetectLeadTrailEdges - Leading edge too big [%d] - using default [%d]",
                      static_cast<int>(lead), lim.default_lead_row);
    lead = lim.default_lead_row;
  }
  if (!trail_found) {
    ErrorUtils::Trace("DetectLeadTrailEdges - Failed to find trailing edge - using default");
    trail_distance = lim.default_trail_distance;
  } else if (trail_distance > int64_t{lim.default_trail_distance} + lim.trail_allowance) {
    ErrorUtils::Trace("DetectLeadTrailEdges - Trailing edge too big [%d] - using default [%d]",
                      static_cast<int>(trail_distance), lim.default_trail_distance);
    trail_distance = lim.default_trail_distance;
  }
  int64_t trail = rows - trail_distance - 1;
  ErrorUtils::Trace("DetectLeadTrailEdges leadedgerowpos = %d trailedgerowpos = %d",
                    static_cast<int>(lead), static_cast<int>(trail));
  // Conflicting defaults can cross the edges or put them outside the image; nothing sensible can
  // be cut then, so the step fails instead of copying a negative or out-of-range length.
  if (lead < 0 || trail >= rows || trail < lead) return false;
  *out = {static_cast<int32_t>(lead), static_cast<int32_t>(trail)};
  return true;
}

// Columns are counted in strips of this many neighbouring columns, row by row: a row's bytes of
// a strip lie in one or two cache lines, where a column at a time would read a line of every row
// for each column.
constexpr int64_t kStrip = 64;

// counts[j] += the number of rows whose byte of column first + j exceeds limits[j], for j below
// kStrip (kColumns) or `columns`. Partial sums are held in bytes for up to 255 rows at a time.
template <int64_t kColumns>
KVX_VECTOR_CLONES void CountAboveInStrip(
    const uint8_t* __restrict image, int64_t width, int64_t rows, int64_t first, int64_t columns,
    const uint8_t* __restrict limits, uint32_t* __restrict counts) {
  const int64_t n = kColumns > 0 ? kColumns : columns;
  for (int64_t r0 = 0; r0 < rows; r0 += 255) {
    const int64_t r1 = std::min(rows, r0 + 255);
    uint8_t partial[kStrip] = {};
    for (int64_t r = r0; r < r1; ++r) {
      const uint8_t* row = image + r * width + first;
      for (int64_t j = 0; j < n; ++j) partial[j] += row[j] > limits[j] ? 1 : 0;
    }
    for (int64_t j = 0; j < n; ++j) counts[j] += partial[j];
  }
}

// The third column, counting from one end, with more than 30 rows above its background + 70
// (the threshold taken as a byte), searched below `half` columns in; -1 when there is none.
// Steps count from that end: column i from the left, width - 1 - i from the right.
int64_t ThirdBrightColumn(const uint8_t* image, int64_t width, int64_t rows, int64_t half,
                          const uint8_t* background, bool from_right) {
  int hits = 0;
  uint8_t limits[kStrip];
  uint32_t counts[kStrip];
  for (int64_t step = 0; step < half; step += kStrip) {
    const int64_t columns = std::min(kStrip, half - step);
    // The strip's columns in memory order: [first, first + columns).
    const int64_t first = from_right ? width - step - columns : step;
    for (int64_t j = 0; j < columns; ++j) {
      limits[j] = static_cast<uint8_t>(background[first + j] + 70);
      counts[j] = 0;
    }
    if (columns == kStrip) {
      CountAboveInStrip<kStrip>(image, width, rows, first, columns, limits, counts);
    } else {
      CountAboveInStrip<0>(image, width, rows, first, columns, limits, counts);
    }
    // Hits need not be in neighbouring columns: the counter is never set back.
    for (int64_t k = 0; k < columns; ++k) {
      const int64_t j = from_right ? columns - 1 - k : k;
      if (counts[j] > 30 && ++hits > 2) return step + k;
    }
  }
  return -1;
}

// Finds the first and last document columns (byte indexes).
bool DetectLeftRightEdges(const EdgeSearchLimits& lim, const uint8_t* image, int64_t size,
                          int32_t width, int32_t bpp, const uint8_t* background, Edges* out) {
  if (width <= 0 || bpp <= 0 || background == nullptr) return false;
  const int64_t rows = size / width;
  // Each end is searched on its own (a side's result does not depend on the other's); the
  // counts are not taken modulo 256, so a side taller than 255 rows still counts.
  const int64_t left_step = ThirdBrightColumn(image, width, rows, width / 2, background, false);
  const int64_t right_step = ThirdBrightColumn(image, width, rows, width / 2, background, true);
  const bool left_found = left_step >= 0, right_found = right_step >= 0;
  int64_t left = left_found ? left_step - left_step % bpp : 0;
  int64_t right_distance = right_found ? right_step - right_step % bpp : 0;
  if (!left_found) {
    ErrorUtils::Trace("DetectLeftRightEdges - Failed to find left edge - using default");
    left = lim.default_left_column;
  } else if (left > int64_t{bpp} * (int64_t{lim.default_left_column} + lim.left_allowance)) {
    ErrorUtils::Trace("DetectLeftRightEdges - Left edge too big [%d] - using default [0]",
                      static_cast<int>(left));
    left = 0;
  }
  if (!right_found) {
    ErrorUtils::Trace("DetectLeftRightEdges - Failed to find right edge - using default");
    right_distance = lim.default_right_distance;
  } else if (right_distance >
             int64_t{bpp} * (int64_t{lim.default_right_distance} + lim.right_allowance)) {
    ErrorUtils::Trace("DetectLeftRightEdges - Right edge too big [%d] - using default [%d]",
                      static_cast<int>(right_distance), lim.default_right_distance);
    right_distance = lim.default_right_distance;
  }
  int64_t right = width - right_distance - 1;
  ErrorUtils::Trace("DetectLeftRightEdges leftedgecolpos = %d rightedgecolpos = %d",
                    static_cast<int>(left), static_cast<int>(right));
  if (left < 0 || right >= width || right < left) return false;
  *out = {static_cast<int32_t>(left), static_cast<int32_t>(right)};
  return true;
}

bool RawArgumentsUsable(uint8_t** buffer, int32_t* size, int32_t* width, int32_t* height) {
  return buffer != nullptr && *buffer != nullptr && size != nullptr && width != nullptr &&
         height != nullptr && *width > 0 && *size >= *width;
}

// ---------------------------------------------------------------------------------------------
// Binarisation

// Local threshold by the window sum >> 8 (k, 0 to 359): max(37, floor(0.57 k + 0.365)). Since
// 0.57 k + 0.365 = (114 k + 73) / 200 and 114 k + 73 is odd, it is never a whole number, so a
// byte p is above floor of it exactly when 200 p > 114 k + 73, that is when 100 p > 57 k + 36,
// that is when p > floor((57 k + 36) / 100). The threshold needs no table: 57 k + 36 (up to
// 20499) fits in 16 bits and the division by a constant is a multiplication, so it runs in
// vector code, and the threshold (37 to 204) is compared with the pixels in 8-bit lanes. The
// check below holds it to the formula in doubles for every byte and every k.
constexpr uint8_t LocalThreshold(uint16_t k) {
  return std::max<uint8_t>(static_cast<uint8_t>(static_cast<uint16_t>(57 * k + 36) / 100), 37);
}

constexpr bool ThresholdIsTheFormulas() {
  for (int k = 0; k < 360; ++k) {
    const double x = 0.57 * k + 0.365;
    int floor_x = 0;
    while (floor_x + 1 <= x) ++floor_x;
    const int threshold = floor_x > 37 ? floor_x : 37;
    for (int p = 0; p < 256; ++p) {
      if ((p > LocalThreshold(static_cast<uint16_t>(k))) != (p > threshold)) return false;
    }
  }
  return true;
}
static_assert(ThresholdIsTheFormulas());

// Column sums are held in 16 bits: a column of 19 bytes sums to at most 4845, four of them to
// 19380. A window's 19 columns (up to 92055) do not fit, so it is taken in two parts of at most
// 58140 and 33915, and its sum >> 8 put together from theirs.
using ColumnSum = uint16_t;

// quads[k] = sums[k] + sums[k + 1] + sums[k + 2] + sums[k + 3], for k below n.
KVX_VECTOR_CLONES void SumsOfFour(
    const ColumnSum* __restrict sums, int64_t n, ColumnSum* __restrict quads) {
  for (int64_t k = 0; k < n; ++k) {
    quads[k] = static_cast<ColumnSum>(sums[k] + sums[k + 1] + sums[k + 2] + sums[k + 3]);
  }
}

// out[k] = above when pixel k is above the local threshold of its window, else below. The
// window's sum is that of the 19 column sums from k: three sums of four in part a, and in part
// b a fourth and the three sums after it (the sum of four from k + 15 less sums[k + 15]). The
// halved sum floor((a + b) / 2) fits in 16 bits; it is taken as ~avg(~a, ~b), where avg(x, y)
// = (x + y + 1) >> 1 is one vector instruction: ~a + ~b + 1 = 131071 - (a + b), so the rounding
// up of the complements is the rounding down of the sum. It is then shifted by the remaining 7.
KVX_VECTOR_CLONES void JudgeRow(
    const uint8_t* __restrict judged, const ColumnSum* __restrict sums,
    const ColumnSum* __restrict quads, int64_t n, uint8_t above, uint8_t below,
    uint8_t* __restrict out) {
  for (int64_t k = 0; k < n; ++k) {
    const auto a = static_cast<uint16_t>(quads[k] + quads[k + 4] + quads[k + 8]);
    const auto b = static_cast<uint16_t>(quads[k + 12] + quads[k + 15] - sums[k + 15]);
    const auto not_a = static_cast<uint16_t>(~a);
    const auto not_b = static_cast<uint16_t>(~b);
    const auto half = static_cast<uint16_t>(~((uint32_t{not_a} + not_b + 1) >> 1));
    const auto level = static_cast<uint16_t>(half >> 7);
    out[k] = judged[k] > LocalThreshold(level) ? above : below;
  }
}

// Runs step(from, count) over 0 .. n in whole blocks of 32, the widest the vector code takes at
// once, the last block again over the end (overlapping the one before) rather than leaving a
// remainder to the loops' scalar tails. Only for steps whose output is none of their input.
template <typename Step>
void InWholeBlocks(int64_t n, Step&& step) {
  constexpr int64_t kBlock = 32;
  const int64_t whole = n & ~(kBlock - 1);
  if (whole == 0) {
    step(int64_t{0}, n);
    return;
  }
  step(int64_t{0}, whole);
  if (whole < n) step(n - kBlock, kBlock);
}

// sums[c] += entering[c] - leaving[c]: every column sum of the window moves down one row (in
// 16-bit arithmetic, which wraps exactly back to the new sum).
KVX_VECTOR_CLONES void SlideColumnSums(
    const uint8_t* __restrict entering, const uint8_t* __restrict leaving, int64_t n,
    ColumnSum* __restrict sums) {
  for (int64_t c = 0; c < n; ++c) {
    sums[c] = static_cast<ColumnSum>(sums[c] + entering[c] - leaving[c]);
  }
}

constexpr int kWindow = 19;
constexpr int kHalfWindow = 9;

// ---------------------------------------------------------------------------------------------
// Resolution reduction: every variant builds its result in a new block before it gives up the
// caller's old one, so the source may be that very block.

struct Reduced {
  int64_t height;
  int64_t width;
};

Reduced RoundUp(int64_t height, int64_t width, int32_t bpp) {
  auto up = [bpp](int64_t v) { return bpp > 0 ? (v + bpp - 1) / bpp * bpp : v; };
  return {up(height), up(width)};
}

int32_t FinishReduction(uint8_t* made, const Reduced& r, uint8_t** buffer, int32_t* size,
                        int32_t* width, int32_t* height) {
  std::free(*buffer);
  *buffer = made;
  *height = static_cast<int32_t>(r.height);
  *width = static_cast<int32_t>(r.width);
  *size = static_cast<int32_t>(r.height * r.width);
  return kIuOk;
}

bool ReductionArgumentsUsable(const uint8_t* source, uint8_t** buffer, int32_t* size,
                              int32_t* width, int32_t* height) {
  return source != nullptr && buffer != nullptr && size != nullptr && width != nullptr &&
         height != nullptr && *width >= 0 && *height >= 0;
}

// DIBs come from callers by address alone; a header that does not describe a DIB the operations
// can work on within its whole size is refused (error line, the operation's failure value).
bool Usable(const uint8_t* dib) {
  if (dib == nullptr) return false;
  if (BitmapUtils::UsableDib(dib)) return true;
  ErrorUtils::TraceErrorRaised(kUnit, 0);
  return false;
}

// The result block of a reduction, not cleared: the reduction writes its rows and then clears
// what they left (`ClearUnwritten`).
uint8_t* AllocateReduced(const Reduced& r) {
  int64_t bytes = r.height * r.width;
  if (r.height < 0 || r.width < 0 || bytes > kMaxBlock) return nullptr;
  return static_cast<uint8_t*>(std::malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1));
}

// Clears what a reduction did not write: the bytes after the first `written` of each of the first
// `rows` result rows, and every later row. A result reads as if built in a cleared block.
void ClearUnwritten(uint8_t* made, const Reduced& r, int64_t rows, int64_t written) {
  if (written < r.width) {
    for (int64_t i = 0; i < rows; ++i) {
      std::memset(made + i * r.width + written, 0, static_cast<size_t>(r.width - written));
    }
  }
  if (rows < r.height) {
    std::memset(made + rows * r.width, 0, static_cast<size_t>((r.height - rows) * r.width));
  }
}

// ---------------------------------------------------------------------------------------------
// Row kernels of the reductions, the interlacing and the turn. kBytes is the pixel size when it
// is known when compiling (1 or 3, the scanners' grey and colour), 0 when only `bpp` knows it;
// the fixed sizes become plain loops the compiler turns into vector code (built for the vector
// units the processor has: gathering every second or third byte needs their shuffles).

template <int kBytes>
inline void CopyPixel(uint8_t* __restrict dst, const uint8_t* __restrict src, int64_t bpp) {
  if constexpr (kBytes == 0) {
    for (int64_t b = 0; b < bpp; ++b) dst[b] = src[b];
  } else {
    for (int b = 0; b < kBytes; ++b) dst[b] = src[b];
  }
}

// Calls `f` with the pixel size as a compile-time constant for 1 and 3 bytes, 0 for others.
template <typename F>
void WithPixelSize(int64_t bpp, F&& f) {
  switch (bpp) {
    case 1: f(std::integral_constant<int, 1>{}); break;
    case 3: f(std::integral_constant<int, 3>{}); break;
    default: f(std::integral_constant<int, 0>{}); break;
  }
}

// Pixels 0, kStep, 2 kStep, ... of `src`, `count` of them, one after another into `dst`.
template <int kBytes, int kStep>
KVX_VECTOR_CLONES void EveryNthPixel(
    const uint8_t* __restrict src, uint8_t* __restrict dst, int64_t count, int64_t bpp) {
  const int64_t n = kBytes == 0 ? bpp : kBytes;
  int64_t j = 0;
  if constexpr (kBytes == 3) {
    // Three-byte pixels as one four-byte move each but the last: the fourth byte read is the
    // next source pixel's, the one written is overwritten by the next pixel.
    for (; j + 1 < count; ++j) {
      uint32_t v;
      std::memcpy(&v, src + j * kStep * 3, 4);
      std::memcpy(dst + j * 3, &v, 4);
    }
  }
  for (; j < count; ++j) CopyPixel<kBytes>(dst + j * n, src + j * kStep * n, bpp);
}

// Pixels 0, 1, 3, 4, 6, 7, ... of `src` (each third dropped), `count` of them, one after
// another into `dst`.
template <int kBytes>
KVX_VECTOR_CLONES void TwoOfEveryThreePixels(
    const uint8_t* __restrict src, uint8_t* __restrict dst, int64_t count, int64_t bpp) {
  const int64_t n = kBytes == 0 ? bpp : kBytes;
  const int64_t pairs = count / 2;
  int64_t g = 0;
  if constexpr (kBytes == 3) {
    // A pair of three-byte pixels as one eight-byte move but the last pair: the two further
    // bytes read are the dropped pixel's, the two written are overwritten by the next pair.
    for (; g + 1 < pairs; ++g) {
      uint64_t v;
      std::memcpy(&v, src + 9 * g, 8);
      std::memcpy(dst + 6 * g, &v, 8);
    }
  }
  for (; g < pairs; ++g) {
    // Pixels 3g and 3g + 1 lie side by side: one run of two pixels (as one loop of a fixed
    // number of bytes the compiler vectorises it for three-byte pixels too).
    if constexpr (kBytes == 0) {
      for (int64_t b = 0; b < 2 * n; ++b) dst[2 * n * g + b] = src[3 * n * g + b];
    } else {
      for (int b = 0; b < 2 * kBytes; ++b) dst[2 * kBytes * g + b] = src[3 * kBytes * g + b];
    }
  }
  if (count % 2 != 0) CopyPixel<kBytes>(dst + 2 * pairs * n, src + 3 * pairs * n, bpp);
}

// Three planes of `count` bytes into `count` pixels of three bytes.
KVX_VECTOR_CLONES void InterleavePlanes(
    const uint8_t* __restrict first, const uint8_t* __restrict second,
    const uint8_t* __restrict third, uint8_t* __restrict out, int64_t count) {
  for (int64_t j = 0; j < count; ++j) {
    out[3 * j] = first[j];
    out[3 * j + 1] = second[j];
    out[3 * j + 2] = third[j];
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void CImageUtil::IU_FillBackgroundVector(uint8_t** buffer, int32_t* size, int32_t* width,
                                         int32_t* /*height*/, int32_t /*bytes_per_pixel*/,
                                         int32_t first_row, int32_t row_count, uint8_t* vector,
                                         uint32_t* mean_x100) {
  ErrorUtils::SetTraceModule(kTag);
  ErrorUtils::Trace("IU_FillBackgroundVector - rowstart = %d  rowcount = %d ", first_row,
                    row_count);
  // A band of no rows, or one outside the buffer, has no mean; it is refused rather than
  // dividing by zero or reading past the image.
  if (vector == nullptr || mean_x100 == nullptr || width == nullptr || *width <= 0 ||
      buffer == nullptr || *buffer == nullptr || size == nullptr || row_count <= 0 ||
      first_row < 0 || int64_t{first_row} + row_count > int64_t{*size} / *width) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    return;
  }
  const int32_t w = *width;
  std::vector<uint32_t> sums(static_cast<size_t>(w), 0);
  for (int32_t r = first_row; r < first_row + row_count; ++r) {
    const uint8_t* row = *buffer + int64_t{r} * w;
    for (int32_t c = 0; c < w; ++c) sums[c] += row[c];
  }
  uint32_t total = 0;
  for (int32_t c = 0; c < w; ++c) {
    vector[c] = static_cast<uint8_t>(sums[c] / static_cast<uint32_t>(row_count));
    total += sums[c];
  }
  *mean_x100 = total * 100u / static_cast<uint32_t>(row_count) / static_cast<uint32_t>(w);
}

int32_t CImageUtil::IU_CropRawImage(EdgeSearchLimits limits, uint8_t** buffer, int32_t* size,
                                    int32_t* width, int32_t* height, int32_t bytes_per_pixel,
                                    const uint8_t* background, uint32_t crop_options) {
  ErrorUtils::SetTraceModule(kTag);
  ErrorUtils::Trace("IU_CropRawImage - cropOpts 0x%x ", crop_options);
  try {
    if (crop_options & (kCropLeadTrail | kCropLeftRight)) {
      if (!RawArgumentsUsable(buffer, size, width, height)) {
        ErrorUtils::TraceErrorRaised(kUnit, 0);
        return kIuEdgeStepFailed;
      }
    } else {
      if (size != nullptr && width != nullptr && height != nullptr) *size = *width * *height;
      return kIuOk;
    }
    int32_t w = *width;
    int64_t rows = *size / w;
    if (crop_options & kCropLeadTrail) {
      Edges e;
      if (!DetectLeadTrailEdges(limits, *buffer, *size, w, bytes_per_pixel, background, &e)) {
        return kIuEdgeStepFailed;
      }
      ErrorUtils::Trace("CropLeadTrailEdges uiLeadEdgeRow = %d uiTrailEdgeRow = %d", e.first,
                        e.last);
      rows = int64_t{e.last} - e.first + 1;
      std::memmove(*buffer, *buffer + int64_t{e.first} * w, static_cast<size_t>(rows * w));
      auto* shrunk = static_cast<uint8_t*>(std::realloc(*buffer, static_cast<size_t>(rows * w)));
      if (shrunk == nullptr) return kIuEdgeStepFailed;
      *buffer = shrunk;
      *height = static_cast<int32_t>(rows);
      *size = static_cast<int32_t>(rows * w);
    }
    if (crop_options & kCropLeftRight) {
      Edges e;
      if (!DetectLeftRightEdges(limits, *buffer, *size, w, bytes_per_pixel, background, &e)) {
        return kIuEdgeStepFailed;
      }
      ErrorUtils::Trace("CropLeftRightEdges uiLeftEdgeCol = %d uiRightEdgeCol = %d", e.first,
                        e.last);
      const int64_t new_width = int64_t{e.last} - e.first + 1;
      for (int64_t r = 0; r < rows; ++r) {
        std::memmove(*buffer + r * new_width, *buffer + r * w + e.first,
                     static_cast<size_t>(new_width));
      }
      auto* shrunk =
          static_cast<uint8_t*>(std::realloc(*buffer, static_cast<size_t>(new_width * rows)));
      if (shrunk == nullptr) return kIuEdgeStepFailed;
      *buffer = shrunk;
      *width = static_cast<int32_t>(new_width);
      *height = static_cast<int32_t>(rows);
    }
    *size = *width * *height;
    return kIuOk;
  } catch (...) {
    ErrorUtils::TraceUnknownError(kUnit);
    return kIuEdgeStepFailed;
  }
}

int32_t CImageUtil::IU_ShiftRawImage(EdgeSearchLimits limits, uint8_t** buffer, int32_t* size,
                                     int32_t* width, int32_t* height, int32_t bytes_per_pixel,
                                     const uint8_t* background, uint32_t crop_options) {
  ErrorUtils::SetTraceModule(kTag);
  ErrorUtils::Trace("IU_ShiftRawImage - cropOpts = 0x%x", crop_options);
  try {
    // The mean level divides by the width; an image without columns cannot be shifted.
    if (!RawArgumentsUsable(buffer, size, width, height) || background == nullptr) {
      ErrorUtils::TraceErrorRaised(kUnit, 0);
      return kIuEdgeStepFailed;
    }
    const int32_t w = *width;
    uint64_t sum = 0;
    for (int32_t c = 0; c < w; ++c) sum += background[c];
    const uint32_t level = static_cast<uint32_t>(sum / static_cast<uint64_t>(w));
    ErrorUtils::Trace("AverageBackground thresholdaverage=%d", static_cast<int>(level));
    const int64_t rows = *size / w;
    const uint8_t fill = static_cast<uint8_t>(level);
    // Both steps move the kept bytes towards the end in place (memmove: the runs may overlap)
    // and paint what lies before them; bytes past the last whole row are left alone.
    if (crop_options & kCropLeadTrail) {
      Edges e;
      if (!DetectLeadTrailEdges(limits, *buffer, *size, w, bytes_per_pixel, background, &e)) {
        return kIuEdgeStepFailed;
      }
      ErrorUtils::Trace("ShiftLeadTrailEdges uiLeadEdgeRow = %d uiTrailEdgeRow = %d", e.first,
                        e.last);
      const int64_t kept = int64_t{e.last} - e.first + 1;
      const int64_t painted = (rows - kept) * w;
      std::memmove(*buffer + painted, *buffer + int64_t{e.first} * w, static_cast<size_t>(kept * w));
      std::memset(*buffer, fill, static_cast<size_t>(painted));
    }
    if (crop_options & kCropLeftRight) {
      Edges e;
      if (!DetectLeftRightEdges(limits, *buffer, *size, w, bytes_per_pixel, background, &e)) {
        return kIuEdgeStepFailed;
      }
      ErrorUtils::Trace("ShiftLeftRightEdges uiLeftEdgeCol = %d uiRightEdgeCol = %d", e.first,
                        e.last);
      const int64_t kept = int64_t{e.last} - e.first + 1;
      const int64_t painted = w - kept;
      for (int64_t r = 0; r < rows; ++r) {
        uint8_t* row = *buffer + r * w;
        std::memmove(row + painted, row + e.first, static_cast<size_t>(kept));
        std::memset(row, fill, static_cast<size_t>(painted));
      }
    }
    return kIuOk;
  } catch (...) {
    ErrorUtils::TraceUnknownError(kUnit);
    return kIuEdgeStepFailed;
  }
}

int32_t CImageUtil::IU_BinarizeImage(int32_t mode, const uint8_t* image, int32_t* rows,
                                     int32_t* row_length, uint8_t polarity, uint8_t** result) {
  if (mode != 0 && mode != 1) return kIuBadBinarizeMode;
  if (polarity > 1) return kIuBadPolarity;
  if (image == nullptr || rows == nullptr || row_length == nullptr || result == nullptr) {
    return kIuBinarizeFailed;
  }
  const int64_t in_rows = *rows;
  const int64_t in_width = *row_length;
  const int64_t out_rows = in_rows - kWindow;
  const int64_t n = in_width - kWindow;
  if (out_rows < kWindow || n < kWindow) return kIuImageTooSmall;

  fixed_threshold_ = 0;
  if (mode == 1) {
    std::array<uint64_t, 256> histogram{};
    const int64_t total = in_rows * in_width;
    for (int64_t i = 0; i < total; ++i) ++histogram[image[i]];
    int best = 90;
    for (int level = 91; level <= 149; ++level) {
      if (histogram[level] < histogram[best]) best = level;
    }
    fixed_threshold_ = static_cast<uint8_t>(best);
  }
  value_above_ = polarity == 0 ? 0 : 255;
  value_at_or_below_ = polarity == 0 ? 255 : 0;

  const int64_t out_stride = (n + 3) & ~int64_t{3};
  if (out_rows * out_stride > kMaxBlock) return kIuOutOfMemory;
  // Every pixel of a row is written below; only the padding after a row's n pixels is cleared.
  auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(out_rows * out_stride)));
  *result = out;
  if (out == nullptr) return kIuOutOfMemory;
  if (out_stride > n) {
    for (int64_t i = 0; i < out_rows; ++i) {
      std::memset(out + i * out_stride + n, 0, static_cast<size_t>(out_stride - n));
    }
  }
  try {
    column_sums_.assign(static_cast<size_t>(in_width), 0);
    if (mode == 0) window_quads_.resize(static_cast<size_t>(n + 15));
  } catch (const std::bad_alloc&) {
    return kIuOutOfMemory;
  }
  try {
    ColumnSum* sums = column_sums_.data();
    ColumnSum* quads = window_quads_.data();
    if (mode == 0) {
      for (int64_t r = 0; r < kWindow; ++r) {
        const uint8_t* row = image + r * in_width;
        for (int64_t c = 0; c < in_width; ++c) sums[c] = static_cast<ColumnSum>(sums[c] + row[c]);
      }
    }
    for (int64_t i = 0; i < out_rows; ++i) {
      if (mode == 0 && i > 0) {
        // Slide every column sum down one row: the window's rows are i .. i + 18.
        SlideColumnSums(image + (i + kWindow - 1) * in_width, image + (i - 1) * in_width, in_width,
                        sums);
      }
      const uint8_t* judged = image + (i + kHalfWindow) * in_width + kHalfWindow;
      uint8_t* dst = out + i * out_stride;
      if (mode == 0) {
        // The window sums are put together from sums of four neighbouring column sums, with
        // no chain from one pixel to the next, so a row is judged in vector code.
        InWholeBlocks(n + 15, [&](int64_t from, int64_t count) {
          SumsOfFour(sums + from, count, quads + from);
        });
        InWholeBlocks(n, [&](int64_t from, int64_t count) {
          JudgeRow(judged + from, sums + from, quads + from, count, value_above_,
                   value_at_or_below_, dst + from);
        });
      } else {
        for (int64_t k = 0; k < n; ++k) {
          dst[k] = judged[k] > fixed_threshold_ ? value_above_ : value_at_or_below_;
        }
      }
    }
  } catch (...) {
    ErrorUtils::TraceUnknownError(kUnit);
    return kIuBinarizeFailed;
  }
  *rows = static_cast<int32_t>(out_rows);
  *row_length = static_cast<int32_t>(out_stride);
  return kIuOk;
}

int32_t CImageUtil::IU_InterlaceRgb(uint8_t** buffer, int32_t* /*size*/, int32_t* width,
                                    int32_t* height, int32_t bytes_per_pixel) {
  ErrorUtils::SetTraceModule(kTag);
  ErrorUtils::Trace("IU_InterlaceRgb");
  constexpr int64_t kPlaneStride = 1200;
  if (buffer == nullptr || *buffer == nullptr || width == nullptr || height == nullptr ||
      *width <= 0 || bytes_per_pixel <= 0) {
    return kIuOutOfMemory;
  }
  const int64_t w = *width;
  const int64_t pixels = std::min<int64_t>(w / bytes_per_pixel, w / 3);
  // The planes sit 1200 bytes apart whatever the width; the work row is made long enough (and
  // cleared) for every plane read, so a narrow row reads zeros rather than another row's bytes.
  const int64_t work_len = std::max<int64_t>(w, 2 * kPlaneStride + pixels);
  auto* work = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(work_len), 1));
  if (work == nullptr) return kIuOutOfMemory;
  for (int64_t r = 0; r < *height; ++r) {
    uint8_t* row = *buffer + r * w;
    std::memcpy(work, row, static_cast<size_t>(w));
    InterleavePlanes(work, work + kPlaneStride, work + 2 * kPlaneStride, row, pixels);
  }
  std::free(work);
  return kIuOk;
}

namespace {

// A quarter turn clockwise: column i of the source, read from its bottom row up, becomes row i
// of `turned`, so position q of a turned row is source row h - 1 - q.
//
// The turn goes through square tiles, so the rows a tile reads stay in the cache while its
// columns are written, and inside a tile through blocks small enough for the vector registers:
// 16 x 16 pixels of one byte, 4 x 4 of three bytes (each widened to four for the turn), turned
// by interleaving as a matrix is transposed. What the blocks leave at a tile's edges, and pixels
// of other sizes (kBytes 0: `bpp`), are moved one by one.

using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Words4 = uint32_t __attribute__((vector_size(16)));

inline Bytes16 Load16(const uint8_t* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void Store16(uint8_t* p, Bytes16 v) { std::memcpy(p, &v, sizeof v); }

// The low and high halves of a and b, element by element in turn: one step of the transpose.
inline Bytes16 Low(Bytes16 a, Bytes16 b) {
  return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline Bytes16 High(Bytes16 a, Bytes16 b) {
  return __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15,
                                 31);
}
inline Words4 Low(Words4 a, Words4 b) { return __builtin_shufflevector(a, b, 0, 4, 1, 5); }
inline Words4 High(Words4 a, Words4 b) { return __builtin_shufflevector(a, b, 2, 6, 3, 7); }
// Two independent 4 x 4 word blocks, one in each 16-byte half: with 32-byte vector units each
// step of the transpose moves both halves in one instruction. The 32-byte vectors stay inside
// one function (never passed or returned), so the build for any x86-64 takes them too.
using Bytes32 = uint8_t __attribute__((vector_size(32)));
using Words8 = uint32_t __attribute__((vector_size(32)));

// Transposes n rows of n elements (16 bytes or 4 words) in place: after log2(n) steps over the
// pairs (x[k], x[k + n/2]), y[2k] taking their low halves and y[2k + 1] their high halves, row c
// holds element c of every row.
template <typename V, int kRows>
inline void Transpose(V (&x)[kRows]) {
  static_assert(kRows == 4 || kRows == 16);
  constexpr int kSteps = kRows == 16 ? 4 : 2;
  V y[kRows];
#pragma GCC unroll 4
  for (int step = 0; step < kSteps; ++step) {
#pragma GCC unroll 8
    for (int k = 0; k < kRows / 2; ++k) {
      y[2 * k] = Low(x[k], x[k + kRows / 2]);
      y[2 * k + 1] = High(x[k], x[k + kRows / 2]);
    }
#pragma GCC unroll 16
    for (int k = 0; k < kRows; ++k) x[k] = y[k];
  }
}

// Source rows top, top - 1, ..., top - 15, columns i .. i + 15 (one-byte pixels) into turned rows
// i .. i + 15 at positions h - 1 - top onwards.
inline void TurnBlockOf16(const uint8_t* src, uint8_t* turned, int64_t w, int64_t out_width,
                          int64_t h, int64_t top, int64_t i) {
  Bytes16 x[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) x[k] = Load16(src + (top - k) * w + i);
  Transpose(x);
  uint8_t* out = turned + i * out_width + (h - 1 - top);
#pragma GCC unroll 16
  for (int c = 0; c < 16; ++c) Store16(out + c * out_width, x[c]);
}

// The same for three-byte pixels, four rows of four. Rows are read 16 bytes at a time where the
// four bytes after a row's 12 lie inside the image (`wide_reads`), and turned rows written 16
// bytes at a time where the four bytes after their 12 belong to pixels of the same turned row
// that are written later (`wide_writes`); 12 bytes otherwise.
inline void TurnBlockOf4x3(const uint8_t* src, uint8_t* turned, int64_t w, int64_t out_width,
                           int64_t h, int64_t top, int64_t i, bool wide_reads, bool wide_writes) {
  Words4 x[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    Bytes16 row{};
    const uint8_t* in = src + (top - k) * w + 3 * i;
    if (wide_reads) {
      row = Load16(in);
    } else {
      std::memcpy(&row, in, 12);
    }
    x[k] = reinterpret_cast<Words4>(
        __builtin_shufflevector(row, row, 0, 1, 2, 15, 3, 4, 5, 15, 6, 7, 8, 15, 9, 10, 11, 15));
  }
  Transpose(x);
  uint8_t* out = turned + i * out_width + 3 * (h - 1 - top);
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    const Bytes16 bytes = reinterpret_cast<Bytes16>(x[c]);
    const Bytes16 packed = __builtin_shufflevector(bytes, bytes, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12,
                                                   13, 14, 3, 7, 11, 15);
    if (wide_writes) {
      Store16(out + c * out_width, packed);
    } else {
      std::memcpy(out + c * out_width, &packed, 12);
    }
  }
}

// Two such blocks side by side: source rows top .. top - 3, columns i .. i + 7, the left four
// columns in the low halves of the vectors and the right four in the high halves. A row is read
// as two 16-byte runs (bytes 3i and 3i + 12); the second's last four bytes lie past the block's
// 24 and must lie in the image (`wide_reads`), else the 24 are read alone. Writes are as for one
// block, to turned rows i .. i + 3 from the low halves and i + 4 .. i + 7 from the high ones.
inline void TurnBlockOf8x3(const uint8_t* src, uint8_t* turned, int64_t w, int64_t out_width,
                           int64_t h, int64_t top, int64_t i, bool wide_reads, bool wide_writes) {
  Words8 x[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const uint8_t* in = src + (top - k) * w + 3 * i;
    Bytes16 left, right{};
    left = Load16(in);
    if (wide_reads) {
      right = Load16(in + 12);
    } else {
      std::memcpy(&right, in + 12, 12);
    }
    const Bytes32 row = __builtin_shufflevector(left, right, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                                24, 25, 26, 27, 28, 29, 30, 31);
    x[k] = reinterpret_cast<Words8>(__builtin_shufflevector(
        row, row, 0, 1, 2, 15, 3, 4, 5, 15, 6, 7, 8, 15, 9, 10, 11, 15, 16, 17, 18, 31, 19, 20,
        21, 31, 22, 23, 24, 31, 25, 26, 27, 31));
  }
  // The two steps of Transpose, in each half at once.
#pragma GCC unroll 2
  for (int step = 0; step < 2; ++step) {
    const Words8 y0 = __builtin_shufflevector(x[0], x[2], 0, 8, 1, 9, 4, 12, 5, 13);
    const Words8 y1 = __builtin_shufflevector(x[0], x[2], 2, 10, 3, 11, 6, 14, 7, 15);
    const Words8 y2 = __builtin_shufflevector(x[1], x[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const Words8 y3 = __builtin_shufflevector(x[1], x[3], 2, 10, 3, 11, 6, 14, 7, 15);
    x[0] = y0;
    x[1] = y1;
    x[2] = y2;
    x[3] = y3;
  }
  uint8_t* out = turned + i * out_width + 3 * (h - 1 - top);
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    const Bytes32 bytes = reinterpret_cast<Bytes32>(x[c]);
    const Bytes32 packed = __builtin_shufflevector(
        bytes, bytes, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15, 16, 17, 18, 20, 21, 22,
        24, 25, 26, 28, 29, 30, 19, 23, 27, 31);
    const Bytes16 low = __builtin_shufflevector(packed, packed, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                11, 12, 13, 14, 15);
    const Bytes16 high = __builtin_shufflevector(packed, packed, 16, 17, 18, 19, 20, 21, 22, 23,
                                                 24, 25, 26, 27, 28, 29, 30, 31);
    if (wide_writes) {
      Store16(out + c * out_width, low);
      Store16(out + (c + 4) * out_width, high);
    } else {
      std::memcpy(out + c * out_width, &low, 12);
      std::memcpy(out + (c + 4) * out_width, &high, 12);
    }
  }
}

template <int kBytes>
KVX_VECTOR_CLONES void TurnQuarter(const uint8_t* src, uint8_t* turned, int64_t w, int64_t h,
                                   int64_t columns, int64_t bpp) {
  constexpr int64_t kTile = 64;
  constexpr int64_t kBlock = kBytes == 1 ? 16 : kBytes == 3 ? 4 : 1;
  const int64_t out_width = bpp * h;
  // Source rows from - 1 down to to, column i, one pixel at a time.
  auto by_pixel = [&](int64_t i, int64_t from, int64_t to) {
    uint8_t* out = turned + i * out_width + (h - from) * bpp;
    for (int64_t r = from - 1; r >= to; --r, out += bpp) {
      CopyPixel<kBytes>(out, src + r * w + i * bpp, bpp);
    }
  };
  for (int64_t i0 = 0; i0 < columns; i0 += kTile) {
    const int64_t i1 = std::min(columns, i0 + kTile);
    for (int64_t r1 = h; r1 > 0; r1 -= kTile) {
      const int64_t r0 = std::max<int64_t>(0, r1 - kTile);
      int64_t i = i0;
      if constexpr (kBytes == 3) {
        // Colour: pairs of 4 x 4 blocks, then a single block for four columns left over.
        for (; i + 2 * kBlock <= i1; i += 2 * kBlock) {
          int64_t r = r1;
          for (; r - kBlock >= r0; r -= kBlock) {
            // As below, with the reads' four further bytes after the row's 24.
            const bool wide_reads = r < h || 3 * i + 28 <= w;
            const bool wide_writes = r >= 6;
            TurnBlockOf8x3(src, turned, w, out_width, h, r - 1, i, wide_reads, wide_writes);
          }
          for (int64_t c = i; c < i + 2 * kBlock && r > r0; ++c) by_pixel(c, r, r0);
        }
      }
      if constexpr (kBlock > 1) {
        for (; i + kBlock <= i1; i += kBlock) {
          int64_t r = r1;
          for (; r - kBlock >= r0; r -= kBlock) {
            if constexpr (kBytes == 1) {
              TurnBlockOf16(src, turned, w, out_width, h, r - 1, i);
            } else {
              // Row r - 1, the block's top, goes to position h - r of the turned rows: the four
              // bytes after its rows' 12 lie in the next row but for the last, and the four after
              // the 12 it writes (position h - r + 4, a byte of h - r + 5) are written later
              // while h - r + 5 is still a position of the row.
              const bool wide_reads = r < h || 3 * i + 16 <= w;
              const bool wide_writes = r >= 6;
              TurnBlockOf4x3(src, turned, w, out_width, h, r - 1, i, wide_reads, wide_writes);
            }
          }
          for (int64_t c = i; c < i + kBlock && r > r0; ++c) by_pixel(c, r, r0);
        }
      }
      for (; i < i1; ++i) by_pixel(i, r1, r0);
    }
  }
}

}  // namespace

int32_t CImageUtil::IU_ReorientImage(uint8_t** buffer, int32_t* /*size*/, int32_t* width,
                                     int32_t* height, int32_t bytes_per_pixel) {
  ErrorUtils::SetTraceModule(kTag);
  ErrorUtils::Trace("IU_ReorientImage");
  if (buffer == nullptr || *buffer == nullptr || width == nullptr || height == nullptr ||
      *width < 0 || *height < 0 || bytes_per_pixel <= 0) {
    return kIuOutOfMemory;
  }
  const int64_t w = *width, h = *height, bpp = bytes_per_pixel;
  const int64_t columns = w / bpp;
  if (w * h > kMaxBlock) return kIuOutOfMemory;
  auto* turned = static_cast<uint8_t*>(std::malloc(w * h > 0 ? static_cast<size_t>(w * h) : 1));
  if (turned == nullptr) return kIuOutOfMemory;
  const int64_t out_width = bpp * h;
  WithPixelSize(bpp, [&](auto bytes) {
    TurnQuarter<decltype(bytes)::value>(*buffer, turned, w, h, columns, bpp);
  });
  try {
    std::memcpy(*buffer, turned, static_cast<size_t>(columns * out_width));
  } catch (...) {
    std::free(turned);
    return kIuReorientCopyFailed;
  }
  std::free(turned);
  *height = static_cast<int32_t>(columns);
  *width = static_cast<int32_t>(out_width);
  return kIuOk;
}

int32_t CImageUtil::IU_Reduce300dpiTo100dpi(const uint8_t* source, uint8_t** buffer,
                                            int32_t* size, int32_t* width, int32_t* height,
                                            int32_t bytes_per_pixel) {
  ErrorUtils::SetTraceModule(kTag);
  if (!ReductionArgumentsUsable(source, buffer, size, width, height)) return kIuOutOfMemory;
  ErrorUtils::Trace("IU_Reduce300dpiTo100dpi height %d width %d", *height, *width);
  const int64_t h = *height, w = *width, bpp = std::max(bytes_per_pixel, 1);
  Reduced r = RoundUp(h * 100 / 300, w * 100 / 300, bytes_per_pixel);
  ErrorUtils::Trace("IU_Reduce300dpiTo100dpi newheight %d newwidth %d",
                    static_cast<int>(r.height), static_cast<int>(r.width));
  uint8_t* made = AllocateReduced(r);
  if (made == nullptr) return kIuOutOfMemory;
  // Pixel j of a result row is pixel 3j of the source row, while that lies wholly in the row.
  const int64_t taken = std::min(r.width / bpp, (w / bpp + 2) / 3);
  int64_t rows = 0;
  WithPixelSize(bpp, [&](auto bytes) {
    for (; rows < r.height && 3 * rows < h && 3 * rows * w + 2 <= h * w; ++rows) {
      EveryNthPixel<decltype(bytes)::value, 3>(source + 3 * rows * w, made + rows * r.width, taken,
                                               bpp);
    }
  });
  ClearUnwritten(made, r, rows, taken * bpp);
  return FinishReduction(made, r, buffer, size, width, height);
}

int32_t CImageUtil::IU_Reduce300dpiTo200dpi(const uint8_t* source, uint8_t** buffer,
                                            int32_t* size, int32_t* width, int32_t* height,
                                            int32_t bytes_per_pixel) {
  ErrorUtils::SetTraceModule(kTag);
  if (!ReductionArgumentsUsable(source, buffer, size, width, height)) return kIuOutOfMemory;
  ErrorUtils::Trace("IU_Reduce300dpiTo200dpi height %d width %d", *height, *width);
  const int64_t h = *height, w = *width, bpp = std::max(bytes_per_pixel, 1);
  Reduced r = RoundUp(h * 200 / 300, w * 200 / 300, bytes_per_pixel);
  ErrorUtils::Trace("IU_Reduce300dpiTo200dpi newheight %d newwidth %d",
                    static_cast<int>(r.height), static_cast<int>(r.width));
  uint8_t* made = AllocateReduced(r);
  if (made == nullptr) return kIuOutOfMemory;
  // Of the pixels 0 .. pixels - 2 (the last is never taken) every third is dropped, and a
  // result row holds no more than its width.
  const int64_t candidates = std::max<int64_t>(w / bpp - 1, 0);
  const int64_t taken = std::min(candidates - candidates / 3, r.width / bpp);
  WithPixelSize(bpp, [&](auto bytes) {
    int64_t out_row = 0;
    for (int64_t s = 0; s < h && out_row < r.height; ++s) {
      if ((s + 1) % 3 == 0) continue;
      TwoOfEveryThreePixels<decltype(bytes)::value>(source + s * w, made + out_row * r.width, taken,
                                                    bpp);
      ++out_row;
    }
    ClearUnwritten(made, r, out_row, taken * bpp);
  });
  return FinishReduction(made, r, buffer, size, width, height);
}

int32_t CImageUtil::IU_Reduce200dpiTo100dpi(const uint8_t* source, uint8_t** buffer,
                                            int32_t* size, int32_t* width, int32_t* height,
                                            int32_t bytes_per_pixel) {
  ErrorUtils::SetTraceModule(kTag);
  if (!ReductionArgumentsUsable(source, buffer, size, width, height)) return kIuOutOfMemory;
  ErrorUtils::Trace("IU_Reduce200dpiTo100dpi height %d width %d", *height, *width);
  const int64_t h = *height, w = *width;
  Reduced r = RoundUp(h * 100 / 200, w * 100 / 200, bytes_per_pixel);
  ErrorUtils::Trace("IU_Reduce200dpiTo100dpi newheight %d newwidth %d",
                    static_cast<int>(r.height), static_cast<int>(r.width));
  uint8_t* made = AllocateReduced(r);
  if (made == nullptr) return kIuOutOfMemory;
  // Every second byte of every second row, whatever the pixel size, one after another.
  const int64_t capacity = r.height * r.width;
  int64_t out = 0;
  const int64_t per_row = std::max<int64_t>(w / 2, 0);  // bytes 0, 2, ... below width - 1
  for (int64_t s = 0; s < h - 1 && out < capacity; s += 2) {
    const int64_t n = std::min(per_row, capacity - out);
    EveryNthPixel<1, 2>(source + s * w, made + out, n, 1);
    out += n;
  }
  std::memset(made + out, 0, static_cast<size_t>(capacity - out));
  return FinishReduction(made, r, buffer, size, width, height);
}

namespace {

// Eight pixels of one byte each into one byte of bits, the first pixel in the highest bit: with
// polarity 0 a nonzero byte gives 1, with any other a zero byte does. Each byte is first made 1
// or 0 in its lowest bit; the product with 0x8040201008040201 then carries pixel i's bit to bit
// 63 - i, and no two of the products' terms share a bit, so nothing carries into another.
inline uint8_t PackEight(const uint8_t* pixels, bool zero_sets) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  uint64_t v;
  std::memcpy(&v, pixels, 8);
  // The high bit of a byte is set when the byte is nonzero.
  const uint64_t nonzero = (((v & kLow7) + kLow7) | v) & ~kLow7;
  uint64_t bits = nonzero >> 7;
  if (zero_sets) bits ^= 0x0101010101010101ULL;
  return static_cast<uint8_t>((bits * 0x8040201008040201ULL) >> 56);
}

#if defined(__SSE2__)
// Bit order of every byte reversed: a byte mask with pixel i in bit i becomes one with pixel i
// in bit 7 - i.
constexpr std::array<uint8_t, 256> kReversedBits = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    int r = 0;
    for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
    t[static_cast<size_t>(b)] = static_cast<uint8_t>(r);
  }
  return t;
}();

using PackLanes = char __attribute__((vector_size(16)));

// Sixteen pixels into two bytes: a byte compare and the compare's sign bits give pixel i in
// bit i, which the table turns round to the first pixel in the highest bit. The two bytes are
// written after the sixteen have been read, and never after the first of them (the packing runs
// in place).
inline void PackSixteen(const uint8_t* src, bool zero_sets, uint8_t* dst) {
  PackLanes v;
  std::memcpy(&v, src, sizeof v);
  const auto zero = static_cast<PackLanes>(v == PackLanes{});
  auto mask = static_cast<uint32_t>(__builtin_ia32_pmovmskb128(zero));
  if (!zero_sets) mask ^= 0xFFFFu;
  dst[0] = kReversedBits[mask & 0xFF];
  dst[1] = kReversedBits[mask >> 8];
}
#endif

void PackRow(const uint8_t* src, int64_t width, bool zero_sets, uint8_t* dst) {
  int64_t x = 0;
#if defined(__SSE2__)
  for (; x + 16 <= width; x += 16) PackSixteen(src + x, zero_sets, dst + x / 8);
#endif
  for (; x + 8 <= width; x += 8) dst[x / 8] = PackEight(src + x, zero_sets);
  if (x < width) {
    // The last byte of a row holds its m remaining pixels in its m low bits, below ones.
    uint32_t byte = 0xFF;
    for (int64_t k = x; k < width; ++k) {
      const bool set = zero_sets ? src[k] == 0 : src[k] != 0;
      byte = (byte << 1) | (set ? 1u : 0u);
    }
    dst[x / 8] = static_cast<uint8_t>(byte);
  }
}

}  // namespace

int32_t CImageUtil::IU_PackBytesToBits(uint8_t** buffer, int32_t* size, int32_t rows,
                                       int32_t width, uint8_t polarity) {
  try {
    if (buffer == nullptr || *buffer == nullptr || size == nullptr || rows < 0 || width < 0 ||
        int64_t{rows} * width > *size) {
      return kIuPackFailed;
    }
    const int64_t out_stride = (int64_t{width} + 7) / 8;
    const int64_t out_bytes = int64_t{rows} * out_stride;
    // Packed in place, row by row from the first: output byte x / 8 of row r lies at
    // r * out_stride + x / 8, never after the first input byte r * width + x it is made from,
    // so no byte is overwritten before it has been read, and no copy of the input is needed.
    uint8_t* bits = *buffer;
    for (int64_t r = 0; r < rows; ++r) {
      PackRow(bits + r * width, width, polarity != 0, bits + r * out_stride);
    }
    // Giving back the unused end cannot really fail; if it did, the block holds the packed rows
    // all the same.
    auto* out = static_cast<uint8_t*>(std::realloc(bits, out_bytes > 0 ? out_bytes : 1));
    if (out != nullptr) *buffer = out;
    *size = static_cast<int32_t>(out_bytes);
    return kIuOk;
  } catch (...) {
    return kIuPackFailed;
  }
}

void CImageUtil::IU_InvertBuffer(uint8_t* buffer, int32_t length) {
  if (buffer == nullptr) return;
  for (int32_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(255 - buffer[i]);
}

// ---------------------------------------------------------------------------------------------
// DIB and BMP operations

int32_t CImageUtil::IU_RawToDib(const uint8_t* raw, int32_t height, int32_t width, int32_t x_dpi,
                                int32_t y_dpi, int32_t colours, uint8_t** dib, int32_t* dib_size,
                                int32_t flip) {
  if (dib == nullptr || raw == nullptr) return kIuDibFailed;
  return BitmapUtils::RawToDib(raw, height, width, x_dpi, y_dpi, colours, dib, dib_size, flip);
}

int32_t CImageUtil::IU_DibToBmp(const uint8_t* dib, uint8_t** buffer, int32_t* size) {
  if (dib == nullptr || buffer == nullptr || size == nullptr) return kIuOutOfMemory;
  if (!Usable(dib)) return kIuDibFailed;
  return BitmapUtils::DibToBmp(dib, buffer, size);
}

void CImageUtil::Release() { delete this; }

uint8_t* CImageUtil::IU_GetDibPalette(uint8_t* dib) {
  return BitmapUtils::ReadHeader(dib).biBitCount <= 15 ? dib + 40 : nullptr;
}

uint8_t* CImageUtil::IU_GetDibBits(uint8_t* dib) { return BitmapUtils::DibBits(dib); }

uint8_t* CImageUtil::IU_GetDibRow(uint8_t* dib, int32_t row) {
  BitmapInfoHeader h = BitmapUtils::ReadHeader(dib);
  return BitmapUtils::DibBits(dib) + BitmapUtils::Stride(h.biBitCount, h.biWidth) * row;
}

uint8_t* CImageUtil::IU_CreateDib(uint8_t* reuse, int32_t width, int32_t height, int32_t bits,
                                  int32_t x_dpi, int32_t y_dpi, int32_t* size) {
  return BitmapUtils::CreateDib(reuse, width, height, bits, x_dpi, y_dpi, size);
}

void CImageUtil::IU_FreeBuffer(uint8_t** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return;
  std::free(*buffer);
  *buffer = nullptr;
}

int32_t CImageUtil::IU_SaveDibToFile(const char* path, const uint8_t* dib) {
  if (!Usable(dib)) return 0;
  return BitmapUtils::SaveDibToFile(path, dib);
}

int32_t CImageUtil::IU_SaveBitmapToFile(const char* path, const DibSection* section) {
  return BitmapUtils::SaveBitmapToFile(path, section);
}

int32_t CImageUtil::IU_DecompressJpeg(const uint8_t* jpeg, int32_t length, uint8_t** dib,
                                      int32_t* x_dpi, int32_t* y_dpi, int32_t* dib_size) {
  return JPEGUtils::DecompressJpeg(jpeg, length, dib, x_dpi, y_dpi, dib_size);
}

int32_t CImageUtil::IU_CompressJpeg(const uint8_t* dib, uint8_t** result, int32_t* size) {
  return IU_CompressJpegAt(dib, 100, result, size);
}

int32_t CImageUtil::IU_CompressJpegAt(const uint8_t* dib, int32_t quality, uint8_t** result, int32_t* size) {
  if (dib != nullptr && !Usable(dib)) return 0;
  return JPEGUtils::CompressJpeg(dib, quality, result, size);
}

int32_t CImageUtil::IU_ApplyTextToDIB(uint8_t* dib, const char* text, int32_t left, int32_t top,
                                      int32_t right, int32_t bottom, const char* face,
                                      int32_t points, int32_t rotation) {
  if (dib != nullptr && !Usable(dib)) return -1;
  return TextStamp::ApplyTextToDib(dib, text, left, top, right, bottom, face, points, rotation);
}

uint8_t* CImageUtil::IU_CopyDib(const uint8_t* dib) {
  if (!Usable(dib)) return nullptr;
  return BitmapUtils::CopyDib(dib);
}

uint8_t* CImageUtil::IU_RotateDib(const uint8_t* dib, double angle, const uint8_t* background) {
  if (!Usable(dib)) return nullptr;
  return RotateBitmap::RotateDib(dib, angle, background);
}

uint8_t* CImageUtil::IU_ConvertDibTo8Bit(const uint8_t* dib) {
  if (!Usable(dib)) return nullptr;
  return BitmapConversion::ConvertDibTo8Bit(dib);
}

int32_t CImageUtil::IU_InvertDib(uint8_t* dib) {
  if (!Usable(dib)) return 0;
  return BitmapUtils::InvertDib(dib);
}

int32_t CImageUtil::IU_GetImageFormat(const uint8_t* data, int32_t length) {
  return BitmapUtils::GetImageFormat(data, length);
}

int32_t CImageUtil::IU_GetDibXDpi(const uint8_t* dib) {
  return BitmapUtils::PelsPerMeterToDpi(BitmapUtils::ReadHeader(dib).biXPelsPerMeter);
}

int32_t CImageUtil::IU_GetDibYDpi(const uint8_t* dib) {
  return BitmapUtils::PelsPerMeterToDpi(BitmapUtils::ReadHeader(dib).biYPelsPerMeter);
}

int32_t CImageUtil::IU_GetDibSize(const uint8_t* dib) { return BitmapUtils::DibSize(dib); }

uint8_t* CImageUtil::IU_DibToRaw(const uint8_t* dib, int32_t* size, int32_t flip) {
  if (!Usable(dib)) return nullptr;
  return BitmapUtils::DibToRaw(dib, size, flip);
}

}  // namespace kvx
