// The grey level of a pixel as the imager's weights make it: the sum over its channels (at most
// three) of channel value x weight, each product truncated to an integer. The products are
// worked out once for every byte value, so a side costs look-ups and additions only.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tarnx {

class GreyLevels {
 public:
  GreyLevels(const float weights[3], std::int32_t bytes_per_pixel)
      : channels_(std::clamp(bytes_per_pixel, 1, 3)) {
    for (std::int32_t k = 0; k < channels_; ++k) {
      for (std::int32_t b = 0; b < 256; ++b) product_[k][b] = static_cast<std::int32_t>(b * weights[k]);
    }
  }
  // The weighted sum of the pixel at `pixel` (its first channels).
  std::int32_t Of(const std::uint8_t* pixel) const {
    std::int32_t sum = product_[0][pixel[0]];
    for (std::int32_t k = 1; k < channels_; ++k) sum += product_[k][pixel[k]];
    return sum;
  }

 private:
  std::int32_t channels_;
  std::int32_t product_[3][256] = {};
};

}  // namespace tarnx
