#include "TarnXScannerInterface/Fstc.h"

#include "kvxcommon/ErrorUtils.h"

namespace tarnx {

void CFstc::Despeckle() {
  if (image_ == nullptr) return;
  noise_count_ = 0;
  for (std::uint32_t r = 0; r + 5 < height_; ++r) {
    for (std::uint32_t c = 0; c + 5 < width_; ++c) {
      std::uint8_t* w = image_ + static_cast<std::size_t>(r) * width_ + c;
      const std::uint8_t v = w[0];
      bool border = true;
      for (std::uint32_t i = 0; i < 5 && border; ++i) {
        border = w[i] == v && w[4 * static_cast<std::size_t>(width_) + i] == v &&
                 w[static_cast<std::size_t>(i) * width_] == v &&
                 w[static_cast<std::size_t>(i) * width_ + 4] == v;
      }
      if (!border) continue;
      bool changed = false;
      for (std::uint32_t i = 1; i <= 3; ++i) {
        for (std::uint32_t j = 1; j <= 3; ++j) {
          std::uint8_t& p = w[static_cast<std::size_t>(i) * width_ + j];
          if (p != v) {
            p = v;
            changed = true;
          }
        }
      }
      if (changed) ++noise_count_;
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
