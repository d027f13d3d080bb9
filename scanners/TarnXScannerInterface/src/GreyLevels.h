// The grey level of a pixel as the imager's weights make it: the sum over its channels (at most
// three) of channel value x weight, each product truncated to an integer. The products are
// worked out once for every byte value, so a side costs look-ups and additions only; where each
// channel's products are also (value x m) >> 16 for one 16-bit m (checked for every byte value),
// whole rows are worked out with that arithmetic, which the compiler turns into vector code.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tarnx {

class GreyLevels {
 public:
  GreyLevels(const float weights[3], std::int32_t bytes_per_pixel);
  // The weighted sum of the pixel at `pixel` (its first channels).
  std::int32_t Of(const std::uint8_t* pixel) const {
    std::int32_t sum = product_[0][pixel[0]];
    for (std::int32_t k = 1; k < channels_; ++k) sum += product_[k][pixel[k]];
    return sum;
  }
  // The low bytes of the sums of `count` pixels from `pixels` (bytes per pixel apart) into
  // `grey`, bitwise complemented when `complement`.
  void Row(const std::uint8_t* pixels, std::int32_t count, std::int32_t bytes_per_pixel, std::uint8_t* grey,
           bool complement) const;

 private:
  std::int32_t channels_;
  std::int32_t product_[3][256] = {};
  bool fixed_point_ = false;  // three channels, each product (value x multiplier_) >> 16
  std::uint16_t multiplier_[3] = {};
};

}  // namespace tarnx
