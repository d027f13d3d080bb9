#include "GreyLevels.h"

#include "kvxcommon/VectorClones.h"

namespace tarnx {

namespace {

// The m with (b x m) >> 16 == products[b] for every byte value b, or 0 when there is none
// below 65536.
std::uint16_t MultiplierOf(const std::int32_t (&products)[256]) {
  if (products[0] != 0) return 0;
  std::int64_t low = 1, high = 65535;
  for (std::int64_t b = 1; b < 256; ++b) {
    // products[b] <= b m / 65536 < products[b] + 1
    low = std::max(low, (products[b] * 65536 + b - 1) / b);
    high = std::min(high, ((products[b] + 1) * 65536 + b - 1) / b - 1);
  }
  if (low > high) return 0;
  for (std::int64_t b = 0; b < 256; ++b) {
    if ((b * low) >> 16 != products[b]) return 0;
  }
  return static_cast<std::uint16_t>(low);
}

// Three channels a pixel; each sum's low byte, complemented when `flip` is 0xFF. Built for the
// vector units the processor has (the loads of every third byte need their shuffles).
KVX_VECTOR_CLONES void WeightedRow(
    const std::uint8_t* __restrict rgb, std::int32_t count, std::uint8_t* __restrict grey, std::uint16_t m0,
    std::uint16_t m1, std::uint16_t m2, std::uint8_t flip) {
  for (std::int32_t i = 0; i < count; ++i) {
    const auto r = static_cast<std::uint16_t>((std::uint32_t{rgb[3 * i]} * m0) >> 16);
    const auto g = static_cast<std::uint16_t>((std::uint32_t{rgb[3 * i + 1]} * m1) >> 16);
    const auto b = static_cast<std::uint16_t>((std::uint32_t{rgb[3 * i + 2]} * m2) >> 16);
    grey[i] = static_cast<std::uint8_t>((r + g + b) ^ flip);
  }
}

}  // namespace

GreyLevels::GreyLevels(const float weights[3], std::int32_t bytes_per_pixel)
    : channels_(std::clamp(bytes_per_pixel, 1, 3)) {
  for (std::int32_t k = 0; k < channels_; ++k) {
    for (std::int32_t b = 0; b < 256; ++b) product_[k][b] = static_cast<std::int32_t>(b * weights[k]);
  }
  if (channels_ == 3) {
    fixed_point_ = true;
    for (std::int32_t k = 0; k < 3; ++k) {
      multiplier_[k] = MultiplierOf(product_[k]);
      fixed_point_ = fixed_point_ && multiplier_[k] != 0;
    }
  }
}

void GreyLevels::Row(const std::uint8_t* pixels, std::int32_t count, std::int32_t bytes_per_pixel,
                     std::uint8_t* grey, bool complement) const {
  const std::uint8_t flip = complement ? 0xFF : 0;
  if (fixed_point_ && bytes_per_pixel == 3) {
    WeightedRow(pixels, count, grey, multiplier_[0], multiplier_[1], multiplier_[2], flip);
    return;
  }
  for (std::int32_t c = 0; c < count; ++c) {
    grey[c] = static_cast<std::uint8_t>(Of(pixels + static_cast<std::ptrdiff_t>(c) * bytes_per_pixel) ^ flip);
  }
}

}  // namespace tarnx
