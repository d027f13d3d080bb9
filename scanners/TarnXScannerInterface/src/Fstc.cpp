#include "TarnXScannerInterface/Fstc.h"

#include <algorithm>
#include <vector>

#include "kvxcommon/ErrorUtils.h"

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
}  // namespace

// The windows are judged one after another, rows from the top and each row from the left, each
// on the image as the windows before it left it. Where each of the five rows under the windows
// holds one value from column c to column e, the windows c to e - 4 change nothing: a window is
// then all one value, or its left border holds two. Such runs are passed over: for each of the
// five rows the last column of the run of equal bytes from each column on is kept. A cleaned
// window only lengthens runs, so a kept end is never past the true one; the rows it changed are
// measured again (from the change leftwards, as far as their ends moved) so that the runs stay
// long. Windows whose top or bottom row holds two values, or whose top and bottom rows differ, are
// passed over too: a row's windows change neither of those rows.
void CFstc::Despeckle() {
  if (image_ == nullptr) return;
  noise_count_ = 0;
  if (height_ >= 6 && width_ >= 6) {
    const std::size_t stride = width_;
    std::vector<std::uint32_t> run_end(5 * stride);
    auto measure = [&](std::uint32_t row) {
      std::uint32_t* e = &run_end[(row % 5) * stride];
      const std::uint8_t* p = image_ + static_cast<std::size_t>(row) * stride;
      e[stride - 1] = width_ - 1;
      for (std::size_t c = stride - 1; c-- > 0;) e[c] = p[c] == p[c + 1] ? e[c + 1] : static_cast<std::uint32_t>(c);
    };
    // After the window at column `at` changed columns at + 1 to at + 3 of `row`: the ends from
    // column at + 3 down, until one left of the change comes out as it was (the ones further
    // left follow from it and from bytes that did not change).
    auto remeasure = [&](std::uint32_t row, std::uint32_t at) {
      std::uint32_t* e = &run_end[(row % 5) * stride];
      const std::uint8_t* p = image_ + static_cast<std::size_t>(row) * stride;
      for (std::size_t c = at + 4; c-- > 0;) {
        const std::uint32_t end = p[c] == p[c + 1] ? e[c + 1] : static_cast<std::uint32_t>(c);
        if (c < at && end == e[c]) break;
        e[c] = end;
      }
    };
    for (std::uint32_t row = 0; row < 4; ++row) measure(row);
    for (std::uint32_t r = 0; r + 5 < height_; ++r) {
      measure(r + 4);
      std::uint8_t* top = image_ + static_cast<std::size_t>(r) * stride;
      // The windows of this row change neither their top row nor their bottom one.
      const std::uint32_t* top_end = &run_end[(r % 5) * stride];
      const std::uint32_t* bottom_end = &run_end[((r + 4) % 5) * stride];
      const std::uint8_t* bottom = top + 4 * stride;
      for (std::uint32_t c = 0; c + 5 < width_;) {
        // A window whose top or bottom row is not one value from c to c + 4 changes nothing, nor
        // do the next ones up to the end of that row's run; nor do those whose top and bottom
        // rows hold two runs of different values, up to the end of the shorter run (the windows
        // after it hold its end and the next byte).
        if (top_end[c] < c + 4 || bottom_end[c] < c + 4) {
          c = std::max(top_end[c] < c + 4 ? top_end[c] : c, bottom_end[c] < c + 4 ? bottom_end[c] : c) + 1;
          continue;
        }
        if (top[c] != bottom[c]) {
          c = std::min(top_end[c], bottom_end[c]) + 1;
          continue;
        }
        std::uint32_t plain_to = run_end[(r % 5) * stride + c];
        for (std::uint32_t i = 1; i < 5 && plain_to >= c + 4; ++i) {
          plain_to = std::min(plain_to, run_end[((r + i) % 5) * stride + c]);
        }
        if (plain_to >= c + 4) {
          c = plain_to - 3;  // the windows c to plain_to - 4 change nothing
          continue;
        }
        if (CleanWindow(top + c, stride)) {
          ++noise_count_;
          for (std::uint32_t row = r + 1; row <= r + 3; ++row) remeasure(row, c);
        }
        ++c;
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
