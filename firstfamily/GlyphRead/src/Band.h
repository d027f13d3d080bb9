// The MICR band's image operations: edge-aware binarisation, speck removal, weighted closing and
// the code-line strip. Each works in place on W columns x R rows and returns false only when its
// scratch memory could not be had (the band is then left as it was or half done; the caller stops).
#pragma once

#include <cstdint>

namespace glyphread {

constexpr std::uint8_t kInk = 0;
constexpr std::uint8_t kPaper = 255;

[[nodiscard]] bool BinariseBand(std::uint8_t* band, int width, int rows);
[[nodiscard]] bool RemoveSpecks(std::uint8_t* band, int width, int rows);
[[nodiscard]] bool WeightedClosing(std::uint8_t* band, int width, int rows);
[[nodiscard]] bool LimitToCodeLineStrip(std::uint8_t* band, int width, int rows);

}  // namespace glyphread
