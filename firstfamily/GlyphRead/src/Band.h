// The MICR band's image operations: edge-aware binarisation, speck removal, weighted closing and
// the code-line strip. Each works in place on W columns x R rows, takes its scratch memory from
// the call's Scratch (a fresh unbounded one when none is given) and returns false only when that
// memory could not be had (the band is then left as it was or half done; the caller stops).
#pragma once

#include <cstdint>

#include "GlyphRead/Scratch.h"

namespace glyphread {

constexpr std::uint8_t kInk = 0;
constexpr std::uint8_t kPaper = 255;

[[nodiscard]] bool BinariseBand(std::uint8_t* band, int width, int rows, Scratch* scratch = nullptr);
[[nodiscard]] bool RemoveSpecks(std::uint8_t* band, int width, int rows, Scratch* scratch = nullptr);
[[nodiscard]] bool WeightedClosing(std::uint8_t* band, int width, int rows, Scratch* scratch = nullptr);
[[nodiscard]] bool LimitToCodeLineStrip(std::uint8_t* band, int width, int rows, Scratch* scratch = nullptr);

}  // namespace glyphread
