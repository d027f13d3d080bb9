#include "TarnXScannerInterface/Fstc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/VectorClones.h"

namespace tarnx {

namespace {
// The window at `w` (rows `stride` apart) judged as it stands: when its border is one value, its
// inner 3 x 3 takes that value. True when a byte changed.
bool CleanWindow(std::uint8_t* w, std::size_t stride) {
  const std::uint8_t v = w[0];
  for (std::size_t i = 0; i < 5; ++i) {
    if (w[i] != v || w[4 * stride + i] != v || w[i * stride] != v || w[i * stride + 4] != v) return false;
  }
  bool changed = false;
  for (std::size_t i = 1; i <= 3; ++i) {
    for (std::size_t j = 1; j <= 3; ++j) {
      std::uint8_t& p = w[i * stride + j];
      if (p != v) {
        p = v;
        changed = true;
      }
    }
  }
  return changed;
}

// For each column c from `from` to `to`: 1 when the bytes c to c + 4 of `row` are one value.
inline void PlainRuns(const std::uint8_t* __restrict row, std::size_t from, std::size_t to,
                      std::uint8_t* __restrict plain) {
  for (std::size_t c = from; c < to; ++c) {
    plain[c] = static_cast<std::uint8_t>((row[c] == row[c + 1]) & (row[c] == row[c + 2]) & (row[c] == row[c + 3]) &
                                         (row[c] == row[c + 4]));
  }
}

// For each column c from `from` to `to`: 1 when rows `a` and `b` hold the same byte there.
inline void SameBytes(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, std::size_t from,
                      std::size_t to, std::uint8_t* __restrict same) {
  for (std::size_t c = from; c < to; ++c) same[c] = static_cast<std::uint8_t>(a[c] == b[c]);
}

// The two over whole rows, built for the vector units the processor has.
KVX_VECTOR_CLONES void MarkPlainRuns(const std::uint8_t* __restrict row, std::size_t to,
                                     std::uint8_t* __restrict plain) {
  PlainRuns(row, 0, to, plain);
}
KVX_VECTOR_CLONES void MarkSameBytes(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                     std::size_t to, std::uint8_t* __restrict same) {
  SameBytes(a, b, 0, to, same);
}

// Marks each of the `windows` windows of a row that can change: its border is one value and its
// inner 3 x 3 is not all that value (a window whose border holds two values, or which is one
// value throughout, changes nothing). `plain[i]` are the runs of the window's row i (from the
// top), `same[i]` the columns where its rows i and i + 1 agree. The border is one value when the
// top and bottom rows are each one value over the window and the left and right columns each one
// value down it (they hold the corners); the inner 3 x 3 then takes the border's value when its
// three rows are each one value too (the left column holds their first bytes).
KVX_VECTOR_CLONES void MarkChangingWindows(const std::uint8_t* __restrict p0, const std::uint8_t* __restrict p1,
                                           const std::uint8_t* __restrict p2, const std::uint8_t* __restrict p3,
                                           const std::uint8_t* __restrict p4, const std::uint8_t* __restrict s0,
                                           const std::uint8_t* __restrict s1, const std::uint8_t* __restrict s2,
                                           const std::uint8_t* __restrict s3, std::size_t windows,
                                           std::uint8_t* __restrict mark) {
  for (std::size_t c = 0; c < windows; ++c) {
    const std::uint8_t left = s0[c] & s1[c] & s2[c] & s3[c];
    const std::uint8_t right = s0[c + 4] & s1[c + 4] & s2[c + 4] & s3[c + 4];
    const std::uint8_t inner_plain = p1[c] & p2[c] & p3[c];
    mark[c] = static_cast<std::uint8_t>(p0[c] & p4[c] & left & right & (inner_plain ^ 1));
  }
}
}  // namespace

// The windows are judged one after another, rows from the top and each row from the left, each
// on the image as the windows before it left it. A row's windows change none of the five rows
// but their inner three, and a cleaned window changes columns c + 1 to c + 3 only: of the windows
// of its row only the next three read them. So the windows of a row that can change are marked
// on the image as the row starts; the row is then walked from mark to mark, and the three windows
// after a cleaned one are judged on the image as it now is. The marks are put together from each
// row's runs of five equal bytes and each pair of neighbouring rows' equal bytes, worked out once
// as a row comes under the windows and again, over the columns a cleaned window changed, for the
// rows it changed.
void CFstc::Despeckle() {
  if (image_ == nullptr) return;
  noise_count_ = 0;
  if (height_ >= 6 && width_ >= 6) {
    const std::size_t stride = width_;
    const std::size_t windows = width_ - 5;  // columns 0 to width - 6
    const std::size_t columns = windows + 4;  // the windows' columns: 0 to width - 2
    // Five rows of runs and four of equal neighbours, each row's at its number modulo 5 or 4.
    std::vector<std::uint8_t> plain(5 * windows), same(4 * columns), mark(windows);
    auto row = [&](std::size_t i) { return image_ + i * stride; };
    auto plain_of = [&](std::size_t i) { return plain.data() + (i % 5) * windows; };
    auto same_of = [&](std::size_t i) { return same.data() + (i % 4) * columns; };
    for (std::size_t i = 0; i < 4; ++i) MarkPlainRuns(row(i), windows, plain_of(i));
    for (std::size_t i = 0; i < 3; ++i) MarkSameBytes(row(i), row(i + 1), columns, same_of(i));
    for (std::size_t r = 0; r + 5 < height_; ++r) {
      // Row r + 4 comes under the windows as it was scanned: the windows before changed rows up
      // to r + 2 only.
      MarkPlainRuns(row(r + 4), windows, plain_of(r + 4));
      MarkSameBytes(row(r + 3), row(r + 4), columns, same_of(r + 3));
      MarkChangingWindows(plain_of(r), plain_of(r + 1), plain_of(r + 2), plain_of(r + 3), plain_of(r + 4),
                          same_of(r), same_of(r + 1), same_of(r + 2), same_of(r + 3), windows, mark.data());
      std::uint8_t* top = row(r);
      std::size_t judge_to = 0;  // windows before it are judged on the image as it is now
      for (std::size_t c = 0; c < windows; ++c) {
        if (c >= judge_to) {
          const void* next = std::memchr(mark.data() + c, 1, windows - c);
          if (next == nullptr) break;
          c = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - mark.data());
        }
        if (CleanWindow(top + c, stride)) {
          ++noise_count_;
          judge_to = c + 4;
          // Rows r + 1 to r + 3 changed in columns c + 1 to c + 3: the runs that reach into them
          // and the equal neighbours there are worked out again for the later rows (row r's pair
          // with row r + 1 is not read again).
          const std::size_t runs_from = c >= 3 ? c - 3 : 0;
          const std::size_t runs_to = std::min(c + 4, windows);
          for (std::size_t i = r + 1; i <= r + 3; ++i) {
            PlainRuns(row(i), runs_from, runs_to, plain_of(i));
            SameBytes(row(i), row(i + 1), c + 1, c + 4, same_of(i));
          }
        }
      }
    }
  }
  ErrorUtils::Trace("CFstc - Despeckle - Noise detected and removed: %u", noise_count_);
}

void CFstc::CountBlackPixels() {
  pixel_count_ = width_ * height_;
  black_count_ = 0;
  for (std::size_t i = 0; image_ != nullptr && i < pixel_count_; ++i) black_count_ += image_[i] == 0;
  black_percentage_ = pixel_count_ ? static_cast<double>(black_count_) / pixel_count_ * 100 : 0;
  ErrorUtils::Trace("CFstc - CountBlackPixels Total: %u Black only: %u", pixel_count_, black_count_);
}

void CFstc::AnalyzeDarkness(bool front) {
  ErrorUtils::Trace("CFstc - AnalyzeDarkness surface: %s", front ? "Front" : "Back");
  if (!active_) return;
  CountBlackPixels();
  const double p = black_percentage_;
  const bool dark = front ? p > 39 : p > 2.1;
  const bool light = front ? p < 2.1 : p < 1;
  (front ? front_dark_ : back_dark_) = dark;
  (front ? front_light_ : back_light_) = light;
  ErrorUtils::Trace("CFstc - AnalyzeDarkness : %s", dark ? "Too Dark" : light ? "Too Light" : "OK");
}

std::uint32_t CFstc::Results(bool front) const {
  if (!active_) return 0;
  return (front ? front_dark_ : back_dark_) * 1u | (front ? front_light_ : back_light_) * 2u;
}

}  // namespace tarnx
