// Synthetic bilevel images (one byte per pixel, 0 white, 255 black) for the codec's tests and
// benchmark: a check-like page with a border, print lines and handwriting-like strokes, with or
// without scanner speckle; a check's back; every run length; random noise.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace kvx::testimages {

struct Bilevel {
  int32_t width = 0;
  int32_t rows = 0;
  std::vector<uint8_t> pixels;
  uint8_t& at(int32_t r, int32_t c) { return pixels[static_cast<size_t>(r) * width + c]; }
};

inline Bilevel Blank(int32_t width, int32_t rows) {
  return {width, rows, std::vector<uint8_t>(static_cast<size_t>(width) * rows, 0)};
}

inline void FillRect(Bilevel& img, int32_t r0, int32_t c0, int32_t h, int32_t w, uint8_t v = 255) {
  for (int32_t r = std::max(r0, 0); r < std::min(r0 + h, img.rows); ++r) {
    for (int32_t c = std::max(c0, 0); c < std::min(c0 + w, img.width); ++c) img.at(r, c) = v;
  }
}

// A check of `inches_wide` x `inches_high` at `dpi`: border, MICR-like band, print, strokes.
// `speckle` is the fraction of pixels flipped at random (0 for a clean scan).
inline Bilevel CheckLike(int32_t dpi, double speckle, uint32_t seed = 7) {
  const int32_t width = dpi * 8;          // 8 inches
  const int32_t rows = dpi * 7 / 2;       // 3.5 inches
  Bilevel img = Blank(width, rows);
  std::mt19937 rng(seed);
  const int32_t unit = std::max(1, dpi / 100);
  // Border.
  FillRect(img, 0, 0, 2 * unit, width);
  FillRect(img, rows - 2 * unit, 0, 2 * unit, width);
  FillRect(img, 0, 0, rows, 2 * unit);
  FillRect(img, 0, width - 2 * unit, rows, 2 * unit);
  // Lines of "print": words of small glyph boxes with gaps.
  for (int32_t line = 0; line < 8; ++line) {
    const int32_t top = rows / 10 + line * rows / 11;
    int32_t c = width / 20;
    while (c < width * 9 / 10) {
      const int32_t word = 3 + static_cast<int32_t>(rng() % 8);
      for (int32_t g = 0; g < word && c < width * 9 / 10; ++g) {
        const int32_t gw = 5 * unit + static_cast<int32_t>(rng() % (4 * unit));
        const int32_t gh = 9 * unit + static_cast<int32_t>(rng() % (4 * unit));
        // A glyph: two strokes and a bar.
        FillRect(img, top, c, gh, unit + 1);
        FillRect(img, top, c + gw - unit, gh, unit + 1);
        FillRect(img, top + gh / 2, c, unit + 1, gw);
        c += gw + 2 * unit;
      }
      c += 8 * unit;
    }
  }
  // Handwriting-like strokes: slanted thick lines.
  for (int s = 0; s < 40; ++s) {
    const int32_t r0 = static_cast<int32_t>(rng() % rows);
    const int32_t c0 = static_cast<int32_t>(rng() % width);
    const int32_t len = 20 * unit + static_cast<int32_t>(rng() % (40 * unit));
    for (int32_t k = 0; k < len; ++k) FillRect(img, r0 + k / 2, c0 + k, 2 * unit, 2 * unit);
  }
  if (speckle > 0) {
    std::bernoulli_distribution flip(speckle);
    for (auto& p : img.pixels) {
      if (flip(rng)) p = static_cast<uint8_t>(p ^ 255);
    }
  }
  return img;
}

// The back of a check at `dpi`: blank paper but for an endorsement stamp near the left end (a
// ruled box with three lines of print) and a few specks of dust. Most rows are white, and the
// rows through the stamp's sides repeat the row above.
inline Bilevel CheckBack(int32_t dpi, uint32_t seed = 11) {
  Bilevel img = Blank(dpi * 8, dpi * 7 / 2);
  std::mt19937 rng(seed);
  const int32_t unit = std::max(1, dpi / 100);
  const int32_t top = img.rows / 3, left = img.width / 12;
  const int32_t height = img.rows / 4, wide = img.width / 4;
  FillRect(img, top, left, unit, wide);
  FillRect(img, top + height - unit, left, unit, wide);
  FillRect(img, top, left, height, unit);
  FillRect(img, top, left + wide - unit, height, unit);
  for (int32_t line = 0; line < 3; ++line) {
    const int32_t row = top + height / 6 + line * height / 4;
    for (int32_t c = left + 6 * unit; c + 8 * unit < left + wide - 6 * unit;) {
      const int32_t gw = 4 * unit + static_cast<int32_t>(rng() % (3 * unit));
      FillRect(img, row, c, 8 * unit, unit);
      FillRect(img, row + 4 * unit, c, unit, gw);
      c += gw + 2 * unit + static_cast<int32_t>(rng() % 3) * 4 * unit;
    }
  }
  for (int s = 0; s < 40; ++s) {
    img.at(static_cast<int32_t>(rng() % img.rows), static_cast<int32_t>(rng() % img.width)) = 255;
  }
  return img;
}

// Row 2L is L white pixels then black; row 2L + 1 is L black pixels then white, for every L from
// 0 to width - 1: every run length of both colours, makeup codes and all.
inline Bilevel RunLadder(int32_t width) {
  Bilevel img = Blank(width, 2 * width);
  for (int32_t l = 0; l < width; ++l) {
    FillRect(img, 2 * l, l, 1, width - l);
    FillRect(img, 2 * l + 1, 0, 1, l);
  }
  return img;
}

inline Bilevel Noise(int32_t width, int32_t rows, double black, uint32_t seed) {
  Bilevel img = Blank(width, rows);
  std::mt19937 rng(seed);
  std::bernoulli_distribution ink(black);
  for (auto& p : img.pixels) p = ink(rng) ? 255 : 0;
  return img;
}

}  // namespace kvx::testimages
