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

// Marks in `mark` each of the `windows` windows of the row at `top` (rows `stride` apart) that
// can change: its border is one value and its inner 3 x 3 is not all that value. A window whose
// border holds two values, or which is one value throughout, changes nothing. The border is one
// value when the top and bottom rows are each one value over the window and the left and right
// columns each one value down it (they hold the corners). Built for the vector units the
// processor has.
KVX_VECTOR_CLONES void MarkChangingWindows(const std::uint8_t* __restrict top, std::size_t stride,
                                           std::size_t windows, std::uint8_t* __restrict mark) {
  const std::uint8_t* r1 = top + stride;
  const std::uint8_t* r2 = r1 + stride;
  const std::uint8_t* r3 = r2 + stride;
  const std::uint8_t* r4 = r3 + stride;
  for (std::size_t c = 0; c < windows; ++c) {
    const auto plain_row = [c](const std::uint8_t* p) {
      return (p[c] == p[c + 1]) & (p[c] == p[c + 2]) & (p[c] == p[c + 3]) & (p[c] == p[c + 4]);
    };
    const auto plain_column = [&](std::size_t x) {
      return (top[x] == r1[x]) & (top[x] == r2[x]) & (top[x] == r3[x]) & (top[x] == r4[x]);
    };
    const bool border = plain_row(top) & plain_row(r4) & plain_column(c) & plain_column(c + 4);
    const bool inner_plain = plain_row(r1) & plain_row(r2) & plain_row(r3);
    mark[c] = static_cast<std::uint8_t>(border & !inner_plain);
  }
}
}  // namespace

// The windows are judged one after another, rows from the top and each row from the left, each
// on the image as the windows before it left it. A row's windows change none of the five rows
// but their inner three, and a cleaned window changes columns c + 1 to c + 3 only: of the windows
// of its row only the next three read them. So the windows of a row that can change are marked
// on the image as the row starts; the row is then walked from mark to mark, and the three windows
// after a cleaned one are judged on the image as it now is.
void CFstc::Despeckle() {
  if (image_ == nullptr) return;
  noise_count_ = 0;
  if (height_ >= 6 && width_ >= 6) {
    const std::size_t stride = width_;
    const std::size_t windows = width_ - 5;  // columns 0 to width - 6
    std::vector<std::uint8_t> mark(windows);
    for (std::uint32_t r = 0; r + 5 < height_; ++r) {
      std::uint8_t* top = image_ + static_cast<std::size_t>(r) * stride;
      MarkChangingWindows(top, stride, windows, mark.data());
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
