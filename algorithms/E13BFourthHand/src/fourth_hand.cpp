// The fourth hand's drawing: glyph outlines on the E-13B grid, a fine ink raster per character in
// the printer's manner, the line image taken from that raster and the head waveform from the ink
// profile along the line.
#include "e13b_fourth_hand/fourth_hand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

namespace e13b_fourth_hand {
namespace {

using kj::base::Status;
using kj::base::StatusKind;
using kj::base::StatusOr;

// Print geometry, inches.
constexpr double kSquareIn = 0.013;  // one grid square; characters are 9 squares high
constexpr int kRows = 9;
constexpr double kPitchIn = 0.125;       // right edge to right edge
constexpr double kRightInPlaceIn = 0.108;  // a character's right edge within its 0.125-in place
constexpr double kMarginIn = 0.25;       // clear strip before the first and after the last place
constexpr double kImageHeightIn = 0.5;   // the image is a band of the document this high
constexpr double kBaselineIn = 0.19;     // the characters' bottom above the band's bottom edge

// The ink raster: kFine cells per inch, a grid square is kSquarePx cells.
constexpr double kFine = 4000.0;
constexpr int kSquarePx = 52;
constexpr int kPad = 28;  // cells around a character's outline for spread, specks and dots

// Print tolerances this hand keeps to (at over = 1).
constexpr double kEdgeTolIn = 0.00075;   // a stroke edge may lie this far inside its outline
constexpr double kIrregTolIn = 0.00075;  // edge irregularity either side of the (thinned) edge
constexpr double kVoidTolIn = 0.004;     // largest void across
constexpr double kPlaceTolIn = 0.002;    // horizontal placement about the nominal right edge
constexpr double kLiftTolIn = 0.003;     // vertical placement about the line
constexpr double kLowLevel = 0.50;       // bottom of the signal range, of nominal
constexpr double kLevelSpan = 0.30;      // 0.50 .. 0.65: the bottom 15 points of the range

// The head: each ink edge gives a Lorentzian pulse of this width at half height.
constexpr double kPw50In = 0.006;
constexpr int kPulseReach = 8;  // pulses are cut (smoothly) at this many widths either side
constexpr double kNoiseOfUnit = 0.012;  // head noise, standard deviation as a share of unit_peak

constexpr int kMaxPlaces = 256;
constexpr double kMaxSamples = 4'000'000.0;
constexpr double kMaxPixels = 16'000'000.0;

// A rectangle of ink in grid squares, x from the character's left edge, y from its bottom.
struct Box {
  int x0, x1, y0, y1;
};
struct Glyph {
  char code;
  int width;  // squares
  int count;
  std::array<Box, 8> boxes;
};

// The outlines. Read from the right edge (the way the head meets them), each glyph's ink height per
// column changes only at whole squares, giving its pulses at these signed places (+ ink begins):
//   0: +0 -1 +6 -7       1: +0 +2 -4          2: +0 -1 +3 -4        3: +0 +1 -2 -5
//   4: +0 -2 +4 -6       5: +0 -1 +4 -5       6: +0 -1 +2 +5 -6     7: +0 -1 +2 -3 +4 -5
//   8: +0 +1 -2 +5 -6 -7 9: +0 -2 +5 -6       T: +0 -3 +5 -7        D: +0 -1 +2 -4 +5 -7
//   A: +0 -2 +3 -4 +5 -7 O: +0 -3 +4 -5 +6 -7
constexpr std::array<Glyph, 14> kGlyphs = {{
    {'0', 7, 4, {{{0, 1, 0, 9}, {6, 7, 0, 9}, {1, 6, 0, 1}, {1, 6, 8, 9}}}},
    {'1', 4, 2, {{{0, 2, 0, 9}, {2, 4, 0, 3}}}},
    {'2', 4, 5, {{{0, 4, 8, 9}, {3, 4, 5, 8}, {1, 4, 4, 5}, {0, 1, 0, 5}, {1, 4, 0, 1}}}},
    {'3', 5, 5, {{{0, 5, 8, 9}, {3, 4, 5, 8}, {0, 4, 4, 5}, {3, 5, 1, 4}, {0, 5, 0, 1}}}},
    {'4', 6, 3, {{{0, 2, 3, 9}, {2, 4, 3, 4}, {4, 6, 0, 7}}}},
    {'5', 5, 5, {{{0, 5, 8, 9}, {0, 1, 5, 8}, {0, 5, 4, 5}, {4, 5, 1, 4}, {0, 5, 0, 1}}}},
    {'6', 6, 5, {{{0, 1, 0, 9}, {1, 4, 7, 9}, {1, 6, 4, 5}, {5, 6, 1, 4}, {1, 6, 0, 1}}}},
    {'7', 5, 6, {{{0, 5, 8, 9}, {4, 5, 5, 8}, {3, 4, 5, 6}, {2, 3, 2, 6}, {1, 2, 2, 3}, {0, 1, 0, 3}}}},
    {'8', 7, 7, {{{0, 7, 0, 1}, {0, 2, 1, 4}, {5, 7, 1, 4}, {0, 7, 4, 5}, {1, 2, 5, 8}, {5, 6, 5, 8}, {1, 6, 8, 9}}}},
    {'9', 6, 5, {{{4, 6, 0, 9}, {1, 4, 8, 9}, {0, 1, 4, 9}, {1, 4, 4, 5}, {1, 4, 0, 1}}}},
    {'T', 7, 3, {{{0, 2, 0, 9}, {4, 7, 0, 3}, {4, 7, 6, 9}}}},
    {'D', 7, 3, {{{0, 2, 2, 7}, {3, 5, 2, 7}, {6, 7, 0, 9}}}},
    {'A', 7, 3, {{{0, 2, 4, 9}, {3, 4, 0, 9}, {5, 7, 0, 5}}}},
    {'O', 7, 3, {{{0, 1, 0, 9}, {2, 3, 0, 9}, {4, 7, 3, 6}}}},
}};

const Glyph* FindGlyph(char code) {
  for (const Glyph& g : kGlyphs) {
    if (g.code == code) return &g;
  }
  return nullptr;
}

// The style's own manner.
struct StyleTraits {
  double corner_px;    // corner rounding radius
  double irregular;    // share of the edge-irregularity tolerance the style uses
  double density;      // ink density of the clean drawing (optical and magnetic)
  int ink_grey;        // grey of solid ink on the clean drawing
  int paper_grey;
};
StyleTraits Traits(Style style) {
  switch (style) {
    case Style::kToner600: return {4.0, 0.6, 0.95, 70, 228};
    case Style::kThermal300: return {6.0, 0.35, 1.0, 55, 232};
    case Style::kRibbon: return {12.0, 1.0, 0.85, 95, 224};
  }
  return {4.0, 0.6, 0.95, 70, 228};
}

// A seed of its own for each (seed, place, stream), so that one character's drawing does not
// depend on the others'.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}
std::uint64_t SubSeed(std::uint32_t seed, std::uint64_t place, std::uint64_t stream) {
  return Mix(Mix(Mix(seed) ^ place) ^ stream);
}

class Rand {
 public:
  explicit Rand(std::uint64_t s) : engine_(s) {}
  double U() { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }
  double U(double lo, double hi) { return lo + (hi - lo) * U(); }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  double Normal() { return std::normal_distribution<double>(0.0, 1.0)(engine_); }

 private:
  std::mt19937_64 engine_;
};

// Smooth random offsets along an edge: uniform knots every `step` cells, joined linearly.
std::vector<double> Wobble(Rand& rand, int n, double amplitude, int step) {
  std::vector<double> out(static_cast<std::size_t>(n), 0.0);
  if (amplitude <= 0) return out;
  const int knots = n / step + 2;
  std::vector<double> k(static_cast<std::size_t>(knots));
  for (double& v : k) v = rand.U(-amplitude, amplitude);
  for (int i = 0; i < n; ++i) {
    const int a = i / step;
    const double f = static_cast<double>(i % step) / step;
    out[static_cast<std::size_t>(i)] = k[static_cast<std::size_t>(a)] * (1 - f) +
                                       k[static_cast<std::size_t>(a + 1)] * f;
  }
  return out;
}

// One character's ink: density 0..1 per fine cell, row 0 at the bottom.
struct CharInk {
  int w = 0, h = 0;
  double thin = 0;  // cells each edge was moved inwards, before irregularity
  double density = 1.0;  // the character's ink density where it is solid
  std::vector<float> ink;
  float& At(int x, int y) { return ink[static_cast<std::size_t>(y) * w + x]; }
  float At(int x, int y) const { return ink[static_cast<std::size_t>(y) * w + x]; }
};

struct Settings {
  Style style;
  double share;
  double over;
  bool vary;
};

// Distances (in cells, counting the cell itself) to the end of the run of equal cells each way
// along a line of n cells read through get(i); `far` where the run reaches the raster's border
// (for blank runs: no ink beyond).
template <class Get>
void Runs(int n, Get get, std::vector<int>& before, std::vector<int>& after, int far) {
  for (int i = 0; i < n; ++i) {
    const bool same = i > 0 && get(i) == get(i - 1);
    before[static_cast<std::size_t>(i)] = same ? before[static_cast<std::size_t>(i - 1)] + 1 : 1;
  }
  for (int i = n - 1; i >= 0; --i) {
    const bool same = i < n - 1 && get(i) == get(i + 1);
    after[static_cast<std::size_t>(i)] = same ? after[static_cast<std::size_t>(i + 1)] + 1 : 1;
  }
  // A blank run touching the border has no ink on that side.
  for (int i = 0; i < n && !get(i); ++i) before[static_cast<std::size_t>(i)] = far;
  for (int i = n - 1; i >= 0 && !get(i); --i) after[static_cast<std::size_t>(i)] = far;
}

CharInk DrawCharacter(const Glyph& glyph, const Settings& s, std::uint32_t seed, int place) {
  const StyleTraits traits = Traits(s.style);
  Rand rand(SubSeed(seed, static_cast<std::uint64_t>(place), 1));
  CharInk c;
  c.w = glyph.width * kSquarePx + 2 * kPad;
  c.h = kRows * kSquarePx + 2 * kPad;
  const std::size_t cells = static_cast<std::size_t>(c.w) * c.h;

  // 1. The outline, with its outer corners rounded.
  std::vector<std::uint8_t> shape(cells, 0);
  auto in = [&](int x, int y) { return shape[static_cast<std::size_t>(y) * c.w + x] != 0; };
  for (int b = 0; b < glyph.count; ++b) {
    const Box& box = glyph.boxes[static_cast<std::size_t>(b)];
    for (int y = kPad + box.y0 * kSquarePx; y < kPad + box.y1 * kSquarePx; ++y) {
      for (int x = kPad + box.x0 * kSquarePx; x < kPad + box.x1 * kSquarePx; ++x) {
        shape[static_cast<std::size_t>(y) * c.w + x] = 1;
      }
    }
  }
  std::vector<std::uint8_t> rounded = shape;
  const int r = static_cast<int>(std::lround(traits.corner_px));
  for (int b = 0; b < glyph.count; ++b) {
    const Box& box = glyph.boxes[static_cast<std::size_t>(b)];
    for (int corner = 0; corner < 4; ++corner) {
      const int sx = (corner & 1) ? -1 : 1;  // direction into the box
      const int sy = (corner & 2) ? -1 : 1;
      const int cx = kPad + ((corner & 1) ? box.x1 : box.x0) * kSquarePx;  // corner, cell borders
      const int cy = kPad + ((corner & 2) ? box.y1 : box.y0) * kSquarePx;
      const int ix = sx > 0 ? cx : cx - 1, iy = sy > 0 ? cy : cy - 1;  // the cell inside
      const int ox = sx > 0 ? cx - 1 : cx, oy = sy > 0 ? cy - 1 : cy;  // the cells outside
      if (in(ox, iy) || in(ix, oy) || in(ox, oy)) continue;  // not an outer corner of the union
      const double ccx = cx + sx * r, ccy = cy + sy * r;
      for (int k = 0; k < r; ++k) {
        for (int m = 0; m < r; ++m) {
          const int x = ix + sx * k, y = iy + sy * m;
          const double dx = x + 0.5 - ccx, dy = y + 0.5 - ccy;
          if (dx * sx < 0 && dy * sy < 0 && dx * dx + dy * dy > r * r) {
            rounded[static_cast<std::size_t>(y) * c.w + x] = 0;
          }
        }
      }
    }
  }

  // 2. Thinning and edge irregularity: every edge moves inwards by its thinning plus a smooth
  //    random offset (outwards where that offset passes the thinning).
  const double u_thin = s.vary ? rand.U() : 0.0;
  const double thin = kEdgeTolIn * kFine * s.over * (1.0 - 0.35 * s.share * u_thin);
  const double wobble_amp = s.vary ? kIrregTolIn * kFine * s.over * s.share * traits.irregular : 0.0;
  std::vector<double> t_left = Wobble(rand, c.h, wobble_amp, 10);
  std::vector<double> t_right = Wobble(rand, c.h, wobble_amp, 10);
  std::vector<double> t_bottom = Wobble(rand, c.w, wobble_amp, 10);
  std::vector<double> t_top = Wobble(rand, c.w, wobble_amp, 10);
  c.thin = thin;
  for (double& v : t_left) v += thin;
  for (double& v : t_right) v += thin;
  for (double& v : t_bottom) v += thin;
  for (double& v : t_top) v += thin;

  std::vector<int> hl(cells), hr(cells), vb(cells), vt(cells);
  {
    std::vector<int> before(static_cast<std::size_t>(std::max(c.w, c.h)));
    std::vector<int> after(before.size());
    const int far = 1 << 20;
    for (int y = 0; y < c.h; ++y) {
      const std::uint8_t* row = &rounded[static_cast<std::size_t>(y) * c.w];
      Runs(c.w, [&](int i) { return row[i] != 0; }, before, after, far);
      for (int x = 0; x < c.w; ++x) {
        hl[static_cast<std::size_t>(y) * c.w + x] = before[static_cast<std::size_t>(x)];
        hr[static_cast<std::size_t>(y) * c.w + x] = after[static_cast<std::size_t>(x)];
      }
    }
    for (int x = 0; x < c.w; ++x) {
      Runs(c.h, [&](int i) { return rounded[static_cast<std::size_t>(i) * c.w + x] != 0; }, before,
           after, far);
      for (int y = 0; y < c.h; ++y) {
        vb[static_cast<std::size_t>(y) * c.w + x] = before[static_cast<std::size_t>(y)];
        vt[static_cast<std::size_t>(y) * c.w + x] = after[static_cast<std::size_t>(y)];
      }
    }
  }
  std::vector<std::uint8_t> printed(cells, 0);
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * c.w + x;
      const double tl = t_left[static_cast<std::size_t>(y)], tr = t_right[static_cast<std::size_t>(y)];
      const double tb = t_bottom[static_cast<std::size_t>(x)], tt = t_top[static_cast<std::size_t>(x)];
      if (rounded[i]) {
        // Distance from the cell's centre to the edge on each side: the run less half a cell.
        printed[i] = (hl[i] - 0.5 > tl) && (hr[i] - 0.5 > tr) && (vb[i] - 0.5 > tb) &&
                     (vt[i] - 0.5 > tt);
      } else {
        // A blank cell right of ink meets that ink's right-facing edge, and so on.
        printed[i] = (hl[i] - 0.5 < -tr) || (hr[i] - 0.5 < -tl) || (vb[i] - 0.5 < -tt) ||
                     (vt[i] - 0.5 < -tb);
      }
    }
  }

  // 3. The printer's raster.
  c.ink.assign(cells, 0.0f);
  double density = traits.density;
  if (s.vary) density *= 0.88 + 0.12 * (1.0 - s.share * rand.U());
  c.density = density;
  // The printer's raster: a dot is printed when at least half its cell lies in the outline.
  auto coverage_grid = [&](double pitch_x, double pitch_y, std::vector<std::uint8_t>& dots, int& nx,
                           int& ny) {
    nx = static_cast<int>(std::ceil(c.w / pitch_x)) + 1;
    ny = static_cast<int>(std::ceil(c.h / pitch_y)) + 1;
    std::vector<int> hit(static_cast<std::size_t>(nx) * ny, 0), all(hit.size(), 0);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const std::size_t d = static_cast<std::size_t>((y + 0.5) / pitch_y) * nx +
                              static_cast<std::size_t>((x + 0.5) / pitch_x);
        ++all[d];
        hit[d] += printed[static_cast<std::size_t>(y) * c.w + x];
      }
    }
    dots.assign(hit.size(), 0);
    for (std::size_t d = 0; d < hit.size(); ++d) dots[d] = all[d] > 0 && 2 * hit[d] >= all[d];
  };
  switch (s.style) {
    case Style::kToner600: {
      // Each 600-dpi pixel is printed when at least half of it lies in the (thinned) outline.
      const double pitch = kFine / 600.0;
      std::vector<std::uint8_t> dots;
      int nx = 0, ny = 0;
      coverage_grid(pitch, pitch, dots, nx, ny);
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
          const std::size_t d = static_cast<std::size_t>((y + 0.5) / pitch) * nx +
                                static_cast<std::size_t>((x + 0.5) / pitch);
          if (dots[d]) c.At(x, y) = static_cast<float>(density);
        }
      }
      break;
    }
    case Style::kThermal300: {
      // A 300-dpi head across the line, fired at 600 steps an inch along it: oval dots a little
      // under the size that would close the gaps between four of them, so edges across the line
      // are scalloped and solid areas carry pinholes.
      const double pitch_x = kFine / 600.0, pitch_y = kFine / 300.0;
      std::vector<std::uint8_t> dots;
      int nx = 0, ny = 0;
      coverage_grid(pitch_x, pitch_y, dots, nx, ny);
      const double shrink = s.vary ? 0.5 + 0.5 * rand.U() : 1.0;
      const double ry = pitch_y * (0.74 - 0.05 * s.over * shrink);
      const double rx = pitch_x * 0.70;
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
          const int dx0 = static_cast<int>((x + 0.5) / pitch_x), dy0 = static_cast<int>((y + 0.5) / pitch_y);
          bool hit = false;
          for (int dy = dy0 - 1; dy <= dy0 + 1 && !hit; ++dy) {
            for (int dx = dx0 - 1; dx <= dx0 + 1 && !hit; ++dx) {
              if (dx < 0 || dy < 0 || dx >= nx || dy >= ny) continue;
              if (!dots[static_cast<std::size_t>(dy) * nx + dx]) continue;
              const double ex = (x + 0.5 - (dx + 0.5) * pitch_x) / rx;
              const double ey = (y + 0.5 - (dy + 0.5) * pitch_y) / ry;
              hit = ex * ex + ey * ey <= 1.0;
            }
          }
          if (hit) c.At(x, y) = static_cast<float>(density);
        }
      }
      break;
    }
    case Style::kRibbon: {
      // The ribbon's weave leaves lighter streaks across the strokes.
      const double period = 16.0;
      const double phase = s.vary ? rand.U(0.0, period) : 0.0;
      for (int y = 0; y < c.h; ++y) {
        const double wave = std::max(0.0, std::sin(2.0 * M_PI * (y + phase) / period));
        const double streak = 1.0 - 0.25 * std::pow(wave, 6.0);
        for (int x = 0; x < c.w; ++x) {
          if (printed[static_cast<std::size_t>(y) * c.w + x]) {
            c.At(x, y) = static_cast<float>(density * streak);
          }
        }
      }
      break;
    }
  }

  if (!s.vary) return c;

  // 4. Voids: small holes in the strokes.
  std::vector<std::pair<int, int>> inked;
  for (int y = 0; y < c.h; y += 3) {
    for (int x = 0; x < c.w; x += 3) {
      if (c.At(x, y) > 0) inked.emplace_back(x, y);
    }
  }
  if (!inked.empty()) {
    const int voids = static_cast<int>(std::floor(rand.U() * (1.0 + 3.0 * s.share)));
    const double half = kVoidTolIn * kFine * s.over * 0.5;
    for (int v = 0; v < voids && half >= 1.0; ++v) {
      const auto [vx, vy] = inked[static_cast<std::size_t>(rand.Int(0, static_cast<int>(inked.size()) - 1))];
      const double rx = half * rand.U(0.3, 1.0), ry = half * rand.U(0.3, 1.0);
      for (int y = std::max(0, vy - static_cast<int>(ry) - 1); y <= std::min(c.h - 1, vy + static_cast<int>(ry) + 1); ++y) {
        for (int x = std::max(0, vx - static_cast<int>(rx) - 1); x <= std::min(c.w - 1, vx + static_cast<int>(rx) + 1); ++x) {
          const double ex = (x - vx) / rx, ey = (y - vy) / ry;
          if (ex * ex + ey * ey <= 1.0) c.At(x, y) = 0.0f;
        }
      }
    }
    // 5. Toner specks beside the strokes (toner style only).
    if (s.style == Style::kToner600) {
      const int specks = static_cast<int>(std::floor(rand.U() * (1.0 + 5.0 * s.share * s.over)));
      for (int k = 0; k < specks; ++k) {
        const auto [sx, sy] = inked[static_cast<std::size_t>(rand.Int(0, static_cast<int>(inked.size()) - 1))];
        const double angle = rand.U(0.0, 2.0 * M_PI);
        const double dist = rand.U(0.002, 0.006) * kFine;
        const int px = static_cast<int>(sx + dist * std::cos(angle));
        const int py = static_cast<int>(sy + dist * std::sin(angle));
        const double rad = rand.U(1.0, 3.0) * s.over;
        for (int y = py - 4; y <= py + 4; ++y) {
          for (int x = px - 4; x <= px + 4; ++x) {
            if (x < 0 || y < 0 || x >= c.w || y >= c.h) continue;
            if ((x - px) * (x - px) + (y - py) * (y - py) <= rad * rad) {
              c.At(x, y) = std::max(c.At(x, y), static_cast<float>(0.8 * density));
            }
          }
        }
      }
    }
  }
  return c;
}

Status Invalid(const std::string& what) {
  return Status(StatusKind::kInvalidArgument, 0, "e13b_fourth_hand", what);
}

bool InRange(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// The head pulse of one edge of unit height, `d` cells from it.
double Pulse(double d) {
  const double half = kPw50In * kFine / 2.0;
  const double reach = kPulseReach * kPw50In * kFine;
  auto lorentz = [&](double x) { return 1.0 / (1.0 + (x / half) * (x / half)); };
  if (std::fabs(d) >= reach) return 0.0;
  return (lorentz(d) - lorentz(reach)) / (1.0 - lorentz(reach));
}

// The highest pulse of a full-density stroke `width` cells wide at its leading edge, per inch of
// ink height.
double StrokePeak(double width) {
  double best = 0;
  for (double x = width - 10.0; x <= width + 10.0; x += 0.01) {
    best = std::max(best, Pulse(x - width) - Pulse(x));
  }
  return best;
}

// The waveform units per (inch of ink height x pulse): a nominal 0.013 x 0.117 in stroke of full
// density gives unit_peak at its leading (right) edge.
double Calibration(double unit_peak) {
  return unit_peak / (kRows * kSquareIn * StrokePeak(kSquareIn * kFine));
}

}  // namespace

std::string_view StyleName(Style style) {
  switch (style) {
    case Style::kToner600: return "toner600";
    case Style::kThermal300: return "thermal300";
    case Style::kRibbon: return "ribbon";
  }
  return "unknown";
}

StatusOr<PrintedLine> PrintLine(const LineRequest& request) {
  // Refusals first, then the size bounds, before anything is allocated.
  if (request.text.size() > static_cast<std::size_t>(kMaxPlaces)) {
    return Invalid("a line has at most 256 places");
  }
  for (char ch : request.text) {
    if (ch != ' ' && ch != '-' && FindGlyph(ch) == nullptr) {
      return Invalid("the text holds a character that is not E-13B");
    }
  }
  bool style_known = false;
  for (Style s : kAllStyles) style_known = style_known || s == request.style;
  if (!style_known) return Invalid("unknown printer style");
  if (!InRange(request.share, 0.0, 1.0)) return Invalid("share lies outside 0..1");
  if (!InRange(request.over, 0.0, 2.0)) return Invalid("over lies outside 0..2");
  if (!InRange(request.dpi, 50.0, 1200.0)) return Invalid("dpi lies outside 50..1200");
  if (!InRange(request.sample_rate_hz, 1000.0, 1'000'000.0)) {
    return Invalid("the sample rate lies outside 1000..1,000,000 Hz");
  }
  if (!InRange(request.speed_ips, 1.0, 500.0)) return Invalid("the speed lies outside 1..500 in/s");
  if (!InRange(request.unit_peak, 0.0, 1'000'000.0) || request.unit_peak <= 0.0) {
    return Invalid("unit_peak lies outside (0, 1,000,000]");
  }

  const std::size_t places = request.text.size();
  const double strip = 2.0 * kMarginIn + static_cast<double>(places) * kPitchIn;
  const double samples_per_in = request.sample_rate_hz / request.speed_ips;
  const double sample_count = std::floor(strip * samples_per_in) + 1.0;
  const double image_w = std::round(strip * request.dpi);
  const double image_h = std::round(kImageHeightIn * request.dpi);
  if (request.want_waveform && sample_count > kMaxSamples) {
    return Status(StatusKind::kResourceExhausted, 0, "e13b_fourth_hand",
                  "the waveform would pass 4 million samples");
  }
  if (request.want_image && image_w * image_h > kMaxPixels) {
    return Status(StatusKind::kResourceExhausted, 0, "e13b_fourth_hand",
                  "the image would pass 16 million pixels");
  }

  PrintedLine line;
  line.strip_width_in = strip;
  const Settings settings{request.style, request.share, request.over, request.vary};
  for (std::size_t p = 0; p < places; ++p) {
    char ch = request.text[p];
    if (ch == ' ') continue;
    if (ch == '-') ch = 'D';
    const double right = kMarginIn + static_cast<double>(p) * kPitchIn + kRightInPlaceIn;
    line.characters.push_back({ch, static_cast<int>(p), right, (strip - right) * samples_per_in});
  }
  if (!request.want_image && !request.want_waveform) return line;

  const StyleTraits traits = Traits(request.style);
  const int fine_w = static_cast<int>(std::ceil(strip * kFine)) + 1;
  const int fine_h = static_cast<int>(std::ceil(kImageHeightIn * kFine)) + 1;

  // The image accumulates ink per pixel; each fine cell counts towards the pixel holding its
  // centre.
  const int iw = static_cast<int>(image_w), ih = static_cast<int>(image_h);
  std::vector<float> acc;
  std::vector<int> col_px, row_px, col_n, row_n;
  if (request.want_image) {
    acc.assign(static_cast<std::size_t>(iw) * ih, 0.0f);
    col_px.resize(static_cast<std::size_t>(fine_w));
    row_px.resize(static_cast<std::size_t>(fine_h));
    col_n.assign(static_cast<std::size_t>(iw), 0);
    row_n.assign(static_cast<std::size_t>(ih), 0);
    for (int x = 0; x < fine_w; ++x) {
      const int px = std::min(iw - 1, static_cast<int>((x + 0.5) * request.dpi / kFine));
      col_px[static_cast<std::size_t>(x)] = px;
      ++col_n[static_cast<std::size_t>(px)];
    }
    for (int y = 0; y < fine_h; ++y) {
      // Fine rows count from the bottom, image rows from the top.
      const int py = std::min(ih - 1, static_cast<int>((y + 0.5) * request.dpi / kFine));
      row_px[static_cast<std::size_t>(y)] = ih - 1 - py;
      ++row_n[static_cast<std::size_t>(ih - 1 - py)];
    }
  }
  // The magnetic profile: ink height (inches, times density and signal level) per fine column.
  std::vector<double> profile;
  if (request.want_waveform) profile.assign(static_cast<std::size_t>(fine_w), 0.0);

  for (const PrintedCharacter& pc : line.characters) {
    const Glyph& glyph = *FindGlyph(pc.code);
    Rand place_rand(SubSeed(request.seed, static_cast<std::uint64_t>(pc.place), 2));
    double dx = 0, dy = 0;
    // The signal level of this character, of nominal: 50-65 % within the tolerances, `over`
    // carrying its shortfall further.
    double base = kLowLevel * (1.0 + kLevelSpan * 0.5);
    if (request.vary) {
      dx = place_rand.U(-1, 1) * kPlaceTolIn * request.share * request.over;
      dy = place_rand.U(-1, 1) * kLiftTolIn * request.share * request.over;
      base = kLowLevel * (1.0 + kLevelSpan * request.share * place_rand.U());
    }
    const double level = std::max(0.05, 1.0 - request.over * (1.0 - base));
    const CharInk ink = DrawCharacter(glyph, settings, request.seed, pc.place);
    // The level is what a stroke of this character gives against a nominal one, so the magnetic
    // strength makes up for the thinner strokes.
    const double thin_factor =
        StrokePeak(kSquareIn * kFine - 2.0 * ink.thin) / StrokePeak(kSquareIn * kFine);
    const double strength = level / thin_factor;
    const double left_in = pc.right_edge_in + dx - glyph.width * kSquareIn;
    const int ox = static_cast<int>(std::lround(left_in * kFine)) - kPad;
    const int oy = static_cast<int>(std::lround((kBaselineIn + dy) * kFine)) - kPad;
    for (int y = 0; y < ink.h; ++y) {
      const int gy = oy + y;
      if (gy < 0 || gy >= fine_h) continue;
      for (int x = 0; x < ink.w; ++x) {
        const float d = ink.At(x, y);
        if (d <= 0.0f) continue;
        const int gx = ox + x;
        if (gx < 0 || gx >= fine_w) continue;
        if (request.want_image) {
          acc[static_cast<std::size_t>(row_px[static_cast<std::size_t>(gy)]) * iw +
              col_px[static_cast<std::size_t>(gx)]] += d;
        }
        // The signal level alone sets the magnetic strength of solid ink; voids, streaks and
        // specks change it where they are.
        if (request.want_waveform) {
          profile[static_cast<std::size_t>(gx)] += d / ink.density * strength / kFine;
        }
      }
    }
  }

  if (request.want_image) {
    Rand paper(SubSeed(request.seed, 0xffffffffULL, 3));
    GreyImage& img = line.image;
    img.width = iw;
    img.height = ih;
    img.dpi = request.dpi;
    img.pixels.resize(static_cast<std::size_t>(iw) * ih);
    double ink_grey = traits.ink_grey + 20.0;  // light ink
    for (int py = 0; py < ih; ++py) {
      for (int px = 0; px < iw; ++px) {
        const std::size_t i = static_cast<std::size_t>(py) * iw + px;
        const double n = static_cast<double>(col_n[static_cast<std::size_t>(px)]) *
                         row_n[static_cast<std::size_t>(py)];
        const double cover = n > 0 ? std::min(1.0, acc[i] / n) : 0.0;
        double grey = traits.paper_grey - (traits.paper_grey - ink_grey) * cover;
        if (request.vary) grey += paper.U(-4.0, 4.0);
        img.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(grey), 0L, 255L));
      }
    }
  }

  if (request.want_waveform) {
    // Each change of ink height along the line is an edge; reading leftwards, the height rising
    // gives a positive pulse. The pulses are summed on the fine raster's cell borders and the
    // samples read off it.
    const double reach = kPulseReach * kPw50In * kFine;
    const int span = static_cast<int>(std::ceil(reach));
    std::vector<double> pulse(static_cast<std::size_t>(2 * span + 1));
    for (int k = -span; k <= span; ++k) pulse[static_cast<std::size_t>(k + span)] = Pulse(k);
    std::vector<double> field(static_cast<std::size_t>(fine_w) + 1, 0.0);
    for (int j = 0; j <= fine_w; ++j) {
      const double left = j > 0 ? profile[static_cast<std::size_t>(j - 1)] : 0.0;
      const double right = j < fine_w ? profile[static_cast<std::size_t>(j)] : 0.0;
      const double rise = left - right;
      if (rise == 0.0) continue;
      for (int k = std::max(0, j - span); k <= std::min(fine_w, j + span); ++k) {
        field[static_cast<std::size_t>(k)] += rise * pulse[static_cast<std::size_t>(k - j + span)];
      }
    }
    const double gain = Calibration(request.unit_peak);
    const std::size_t n = static_cast<std::size_t>(sample_count);
    line.samples.resize(n);
    const double step = kFine / samples_per_in;  // fine cells per sample
    for (std::size_t i = 0; i < n; ++i) {
      const double f = strip * kFine - static_cast<double>(i) * step;
      const int j = static_cast<int>(std::floor(f));
      const double t = f - j;
      const double a = (j >= 0 && j <= fine_w) ? field[static_cast<std::size_t>(j)] : 0.0;
      const double b = (j + 1 >= 0 && j + 1 <= fine_w) ? field[static_cast<std::size_t>(j + 1)] : 0.0;
      line.samples[i] = gain * (a * (1.0 - t) + b * t);
    }
    if (request.vary) {
      Rand head(SubSeed(request.seed, 0xfffffffeULL, 4));
      const double sigma = kNoiseOfUnit * request.unit_peak * request.over / 0.61;
      std::vector<double> white(n + 2);
      for (double& v : white) v = sigma * head.Normal();
      for (std::size_t i = 0; i < n; ++i) {
        line.samples[i] += 0.25 * white[i] + 0.5 * white[i + 1] + 0.25 * white[i + 2];
      }
    }
  }
  return line;
}

std::vector<std::int8_t> ToSignedBytes(const std::vector<double>& samples, double scale) {
  std::vector<std::int8_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double v = samples[i] * scale;
    if (std::isnan(v)) {
      out[i] = 0;
    } else {
      out[i] = static_cast<std::int8_t>(std::clamp(std::round(v), -127.0, 127.0));
    }
  }
  return out;
}

bool WritePgm(const GreyImage& image, const std::string& path) {
  if (image.width <= 0 || image.height <= 0 || path.empty()) return false;
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    return false;
  }
  const std::string temp = path + ".part" + std::to_string(::getpid());
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fprintf(f, "P5\n%d %d\n255\n", image.width, image.height) > 0;
  ok = ok && std::fwrite(image.pixels.data(), 1, image.pixels.size(), f) == image.pixels.size();
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

}  // namespace e13b_fourth_hand
