// Printing one character: the clean glyph on the fine grid, then what the printer does to it.
//
// The printed edge is found from a signed distance to the clean outline (positive in the ink):
// a cell is ink as far as distance + spread + irregularity + ripple > 0, with a one-cell ramp so
// that coverage keeps sub-cell positions. Convex corners are rounded first (the outline eroded by
// the corner radius and grown back), which is how dots, toner and ribbons all end a stroke.
// Voids are discs taken out of the ink, spots discs of ink beside it.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

#include "internal.h"

namespace e13b_third_hand::internal {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Exact squared Euclidean distance transform of one line (Felzenszwalb and Huttenlocher).
void DistanceLine(const float* f, int n, float* d, std::vector<int>& v, std::vector<float>& z) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  int k = 0;
  v[0] = 0;
  z[0] = -kInf;
  z[1] = kInf;
  for (int q = 1; q < n; ++q) {
    if (f[q] == kInf) continue;
    while (true) {
      const int p = v[k];
      if (f[p] == kInf) {  // the hull's only point so far is at infinity: replace it
        v[k] = q;
        z[k + 1] = kInf;
        break;
      }
      const float s = ((f[q] + static_cast<float>(q) * q) - (f[p] + static_cast<float>(p) * p)) /
                      (2.0f * static_cast<float>(q - p));
      if (s <= z[k]) {
        if (k == 0) {
          v[0] = q;
          z[1] = kInf;
          break;
        }
        --k;
        continue;
      }
      ++k;
      v[k] = q;
      z[k] = s;
      z[k + 1] = kInf;
      break;
    }
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < static_cast<float>(q)) ++k;
    const int p = v[k];
    const float dq = static_cast<float>(q - p);
    d[q] = f[p] == kInf ? kInf : dq * dq + f[p];
  }
}

// Distance (in cells) from every cell to the nearest cell where `target` is true.
std::vector<float> DistanceTo(const std::vector<std::uint8_t>& target, int cols, int rows) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::size_t count = static_cast<std::size_t>(cols) * rows;
  std::vector<float> g(count);
  for (std::size_t i = 0; i < count; ++i) g[i] = target[i] ? 0.0f : kInf;
  const int longest = std::max(cols, rows);
  std::vector<float> f(longest), d(longest), z(longest + 1);
  std::vector<int> v(longest);
  for (int r = 0; r < rows; ++r) {
    float* line = &g[static_cast<std::size_t>(r) * cols];
    std::copy(line, line + cols, f.begin());
    DistanceLine(f.data(), cols, d.data(), v, z);
    std::copy(d.begin(), d.begin() + cols, line);
  }
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) f[r] = g[static_cast<std::size_t>(r) * cols + c];
    DistanceLine(f.data(), rows, d.data(), v, z);
    for (int r = 0; r < rows; ++r) g[static_cast<std::size_t>(r) * cols + c] = std::sqrt(d[r]);
  }
  return g;
}

// Smooth bounded noise in [-1, 1]: values on a lattice, blended with a smoothstep.
class LatticeNoise {
 public:
  LatticeNoise(Rng& rng, double cell_in, double width_in, double height_in)
      : cell_(cell_in),
        nx_(static_cast<int>(width_in / cell_in) + 2),
        ny_(static_cast<int>(height_in / cell_in) + 2) {
    values_.resize(static_cast<std::size_t>(nx_) * ny_);
    for (double& v : values_) v = rng.Uniform(-1.0, 1.0);
  }
  double At(double x_in, double y_in) const {
    const double gx = std::clamp(x_in / cell_, 0.0, nx_ - 1.000001);
    const double gy = std::clamp(y_in / cell_, 0.0, ny_ - 1.000001);
    const int ix = std::min(static_cast<int>(gx), nx_ - 2);
    const int iy = std::min(static_cast<int>(gy), ny_ - 2);
    const double fx = Smooth(gx - ix), fy = Smooth(gy - iy);
    auto v = [&](int x, int y) { return values_[static_cast<std::size_t>(y) * nx_ + x]; };
    const double lower = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * fx;
    const double upper = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * fx;
    return lower + (upper - lower) * fy;
  }

 private:
  static double Smooth(double t) { return t * t * (3.0 - 2.0 * t); }
  double cell_;
  int nx_, ny_;
  std::vector<double> values_;
};

// A whole number of cells plus a half: erosion and regrowth by such a radius keep straight edges
// exactly where they were (cell centres lie half a cell off the clean drawing's edges).
double HalfCellRadius(double radius_in) {
  const double cells = radius_in / kCellIn;
  return std::max(0.5, std::floor(cells) + 0.5);
}

// The signed distance (cells, positive in the ink) to a glyph's clean outline with the style's
// corners rounded, over a tile of the glyph plus its margin. Exact for the grid-aligned bars'
// straight edges. It depends on the glyph and the style alone, so it is made once for each pair
// and kept (the distance transforms are most of a character's printing time).
std::vector<float> MakeCleanField(const StyleTraits& traits, const Glyph& glyph) {
  const int width_cells = glyph.width * kCellsPerSquare;
  const int cols = width_cells + 2 * kMarginCells;
  const int rows = kGlyphSquaresHigh * kCellsPerSquare + 2 * kMarginCells;
  const std::size_t count = static_cast<std::size_t>(cols) * rows;
  std::vector<std::uint8_t> ink(count, 0), paper(count, 1);
  for (const Bar& bar : glyph.bars) {
    const int c0 = kMarginCells + width_cells - bar.x1 * kCellsPerSquare;
    const int c1 = kMarginCells + width_cells - bar.x0 * kCellsPerSquare;
    const int r0 = kMarginCells + bar.y0 * kCellsPerSquare;
    const int r1 = kMarginCells + bar.y1 * kCellsPerSquare;
    for (int r = r0; r < r1; ++r) {
      for (int c = c0; c < c1; ++c) {
        ink[static_cast<std::size_t>(r) * cols + c] = 1;
        paper[static_cast<std::size_t>(r) * cols + c] = 0;
      }
    }
  }
  const std::vector<float> to_paper = DistanceTo(paper, cols, rows);
  const std::vector<float> to_ink = DistanceTo(ink, cols, rows);
  std::vector<float> field(count);
  for (std::size_t i = 0; i < count; ++i) {
    field[i] = ink[i] ? to_paper[i] - 0.5f : -(to_ink[i] - 0.5f);
  }
  // Round the convex corners: erode by the radius and grow back.
  const double radius = HalfCellRadius(traits.corner_radius_in);
  std::vector<std::uint8_t> core(count);
  bool any_core = false;
  for (std::size_t i = 0; i < count; ++i) {
    core[i] = field[i] >= radius ? 1 : 0;
    any_core = any_core || core[i];
  }
  if (any_core) {
    const std::vector<float> to_core = DistanceTo(core, cols, rows);
    for (std::size_t i = 0; i < count; ++i) {
      if (!core[i]) field[i] = static_cast<float>(radius - to_core[i]);
    }
  }
  return field;
}

const std::vector<float>& CleanField(Style style, const Glyph& glyph) {
  constexpr std::size_t kGlyphCount = 14;
  struct Entry {
    std::once_flag made;
    std::vector<float> field;
  };
  static std::array<std::array<Entry, kGlyphCount>, kAllStyles.size()> cache;
  const std::size_t s = static_cast<std::size_t>(style);
  const std::size_t g = static_cast<std::size_t>(GlyphIndex(glyph.code));
  Entry& entry = cache[s][g];
  std::call_once(entry.made, [&] { entry.field = MakeCleanField(TraitsOf(style), glyph); });
  return entry.field;
}

}  // namespace

Rng::Rng(std::uint32_t seed, std::uint32_t what, std::uint32_t index) {
  std::seed_seq seq{seed, what, index, 0x7e13b3u};
  engine_.seed(seq);
}

double Rng::Uniform() {
  const std::uint64_t a = engine_() >> 5;  // 27 bits
  const std::uint64_t b = engine_() >> 6;  // 26 bits
  return static_cast<double>((a << 26) | b) * (1.0 / 9007199254740992.0);
}

double Rng::Normal() {
  if (have_spare_) {
    have_spare_ = false;
    return spare_;
  }
  double u = 0;
  do {
    u = Uniform();
  } while (u <= 0.0);
  const double v = Uniform();
  const double r = std::sqrt(-2.0 * std::log(u));
  spare_ = r * std::sin(kTwoPi * v);
  have_spare_ = true;
  return r * std::cos(kTwoPi * v);
}

const StyleTraits& TraitsOf(Style style) {
  // Thermal transfer at 240 dpi: the dots are a little larger than their pitch, so strokes come
  // out fat rather than thin, stroke ends are as round as a dot, and every edge carries the dot
  // pitch as a faint scallop. Voids are single missing dots; spots are rare.
  static constexpr StyleTraits kThermal{.spread_low = -0.3,
                                        .spread_high = 1.0,
                                        .clean_spread_in = 0.0003,
                                        .corner_radius_in = 0.0019,
                                        .ripple_in = 0.00025,
                                        .ripple_pitch_in = 1.0 / 240,
                                        .irregularity_cell_in = 0.0035,
                                        .voids_per_character = 1.2,
                                        .spots_per_character = 1.0,
                                        .spot_reach_in = 0.003};
  // Laser at 600 dpi with magnetic toner: strokes a little thin, corners nearly square, edges
  // rough at a short scale, and a spray of toner beside the strokes.
  static constexpr StyleTraits kLaser{.spread_low = -1.0,
                                      .spread_high = 0.3,
                                      .clean_spread_in = -0.0003,
                                      .corner_radius_in = 0.0006,
                                      .ripple_in = 0.0,
                                      .ripple_pitch_in = 1.0 / 600,
                                      .irregularity_cell_in = 0.0015,
                                      .voids_per_character = 0.8,
                                      .spots_per_character = 14.0,
                                      .spot_reach_in = 0.004};
  // Ribbon impact encoder: the type squeezes ink out past the edges, corners go soft, the edges
  // wander slowly and a worn ribbon leaves voids.
  static constexpr StyleTraits kImpact{.spread_low = -0.2,
                                       .spread_high = 1.0,
                                       .clean_spread_in = 0.0005,
                                       .corner_radius_in = 0.0025,
                                       .ripple_in = 0.0,
                                       .ripple_pitch_in = 1.0 / 600,
                                       .irregularity_cell_in = 0.0060,
                                       .voids_per_character = 2.5,
                                       .spots_per_character = 3.0,
                                       .spot_reach_in = 0.005};
  switch (style) {
    case Style::kThermal240:
      return kThermal;
    case Style::kLaser600:
      return kLaser;
    case Style::kImpact:
      return kImpact;
  }
  return kLaser;
}

CharacterTile PrintCharacter(const LineRequest& request, int place) {
  const char code = static_cast<char>(CodeOf(request.text[static_cast<std::size_t>(place)]));
  const Glyph& glyph = *FindGlyph(code);
  const StyleTraits& traits = TraitsOf(request.style);
  const double share = request.vary ? request.share : 0.0;
  const double over = request.over;
  Rng rng(request.seed, 1, static_cast<std::uint32_t>(place));

  CharacterTile tile;
  tile.code = code;
  tile.place = place;
  tile.right_edge_in = kLeadIn + place * kPitchIn + kRightEdgeInPlaceIn;

  // The character's own shift, spread, edge roughness and ink strength. Every draw is made whether
  // or not it is used, so the stream stays the same across settings.
  const double dx = share * 0.003 * rng.Uniform(-1.0, 1.0);
  const double dy = share * 0.003 * rng.Uniform(-1.0, 1.0);
  const double spread_pick = rng.Uniform(traits.spread_low, traits.spread_high);
  const double strength_pick = rng.Uniform(-1.0, 1.0);
  const double skew_pick = rng.Uniform(-1.0, 1.0);
  tile.spread_in =
      request.vary ? share * over * kSpreadBudgetIn * spread_pick : traits.clean_spread_in;
  // Irregularity and the dots' scallop share the edge-irregularity limit.
  tile.irregularity_in =
      share * over * std::max(0.0, 0.92 * kLimits.edge_irregularity - traits.ripple_in);
  tile.magnetic = 1.0 + share * 0.08 * strength_pick;
  tile.skew_rad = share * 0.9 * kLimits.skew_deg * std::numbers::pi / 180.0 * skew_pick;

  const int width_cells = glyph.width * kCellsPerSquare;
  const int height_cells = kGlyphSquaresHigh * kCellsPerSquare;
  tile.cols = width_cells + 2 * kMarginCells;
  tile.rows = height_cells + 2 * kMarginCells;
  tile.x0_in = tile.right_edge_in + dx - width_cells * kCellIn - kMarginCells * kCellIn;
  tile.y0_in = kBaselineIn + dy - kMarginCells * kCellIn;
  const int cols = tile.cols, rows = tile.rows;
  const std::size_t count = static_cast<std::size_t>(cols) * rows;

  // The clean outline's distance field, the same for every print of this glyph in this style.
  std::vector<float> signed_cells = CleanField(request.style, glyph);

  // A turned character: the distance field is read at each cell's place turned back about the
  // glyph's centre (bilinear between cells: the field is continuous, so edges stay sub-cell).
  if (tile.skew_rad != 0.0) {
    const double cx = kMarginCells + 0.5 * width_cells, cy = kMarginCells + 0.5 * height_cells;
    const double cs = std::cos(tile.skew_rad), sn = std::sin(tile.skew_rad);
    std::vector<float> turned(count);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const double u = c + 0.5 - cx, v = r + 0.5 - cy;
        const double gx = std::clamp(cx + u * cs + v * sn - 0.5, 0.0, cols - 1.000001);
        const double gy = std::clamp(cy - u * sn + v * cs - 0.5, 0.0, rows - 1.000001);
        const int ix = std::min(static_cast<int>(gx), cols - 2);
        const int iy = std::min(static_cast<int>(gy), rows - 2);
        const double fx = gx - ix, fy = gy - iy;
        auto at = [&](int x, int y) {
          return signed_cells[static_cast<std::size_t>(y) * cols + x];
        };
        const double lower = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * fx;
        const double upper = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * fx;
        turned[static_cast<std::size_t>(r) * cols + c] =
            static_cast<float>(lower + (upper - lower) * fy);
      }
    }
    signed_cells.swap(turned);
  }

  // The edges as printed.
  const double tile_w_in = cols * kCellIn, tile_h_in = rows * kCellIn;
  LatticeNoise roughness(rng, traits.irregularity_cell_in, tile_w_in, tile_h_in);
  // The scallop is part of the edge irregularity: past the limits it grows with the rest.
  const double ripple = traits.ripple_in * (request.vary ? over : 1.0);
  const double pitch = traits.ripple_pitch_in;
  tile.edge_cover.resize(count);
  for (int r = 0; r < rows; ++r) {
    const double y_in = (r + 0.5) * kCellIn;
    const double strip_y = tile.y0_in + y_in;
    const double ripple_y = ripple > 0 ? std::cos(kTwoPi * strip_y / pitch) : 0.0;
    for (int c = 0; c < cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * cols + c;
      const double x_in = (c + 0.5) * kCellIn;
      double edge = signed_cells[i] * kCellIn + tile.spread_in;
      // Only cells near an edge can change; the rest stay as they are.
      if (std::abs(edge) < 0.004) {
        edge += tile.irregularity_in * roughness.At(x_in, y_in);
        if (ripple > 0) {
          edge += ripple * 0.5 * (ripple_y + std::cos(kTwoPi * (tile.x0_in + x_in) / pitch));
        }
      }
      tile.edge_cover[i] = static_cast<float>(std::clamp(0.5 + edge / kCellIn, 0.0, 1.0));
    }
  }
  tile.cover = tile.edge_cover;

  // Discs already placed (centre in cells, radius in cells): a void or spot keeps a square's
  // width from every other, so two never join into one larger than either.
  struct Disc {
    int c, r;
    double radius;
  };
  std::vector<Disc> placed;
  auto clear_of_others = [&](int c, int r, double radius_cells) {
    for (const Disc& d : placed) {
      if (std::hypot(c - d.c, r - d.r) < radius_cells + d.radius + kCellsPerSquare) return false;
    }
    return true;
  };

  // Voids: discs out of the ink, centred in ink.
  const int voids = static_cast<int>(
      std::floor(share * traits.voids_per_character * 2.0 * rng.Uniform() + 0.5 * share));
  const double largest_void = share * over * 0.94 * kLimits.void_diameter;
  for (int v = 0; v < voids; ++v) {
    const double diameter = largest_void * std::sqrt(rng.Uniform());
    for (int attempt = 0; attempt < 32; ++attempt) {
      const int c = static_cast<int>(rng.Uniform() * cols);
      const int r = static_cast<int>(rng.Uniform() * rows);
      const double radius_cells = 0.5 * diameter / kCellIn;
      if (tile.EdgeAt(c, r) < 0.999f || !clear_of_others(c, r, radius_cells)) continue;
      placed.push_back({c, r, radius_cells});
      const int reach = static_cast<int>(radius_cells) + 1;
      for (int rr = std::max(0, r - reach); rr <= std::min(rows - 1, r + reach); ++rr) {
        for (int cc = std::max(0, c - reach); cc <= std::min(cols - 1, c + reach); ++cc) {
          const double d = std::hypot(cc - c, rr - r);
          const double keep = std::clamp(d - radius_cells + 0.5, 0.0, 1.0);
          float& cell = tile.cover[static_cast<std::size_t>(rr) * cols + cc];
          cell = static_cast<float>(std::min<double>(cell, keep));
        }
      }
      break;
    }
  }
  // Spots: discs of ink beside the strokes.
  const int spots =
      static_cast<int>(std::floor(share * traits.spots_per_character * 2.0 * rng.Uniform()));
  const double largest_spot = share * 0.9 * kLimits.spot_diameter;
  for (int s = 0; s < spots; ++s) {
    const double diameter = largest_spot * rng.Uniform(0.15, 1.0);
    for (int attempt = 0; attempt < 32; ++attempt) {
      const int c = static_cast<int>(rng.Uniform() * cols);
      const int r = static_cast<int>(rng.Uniform() * rows);
      const std::size_t i = static_cast<std::size_t>(r) * cols + c;
      if (tile.edge_cover[i] > 0.0f) continue;
      if ((signed_cells[i] * kCellIn + tile.spread_in) < -traits.spot_reach_in) continue;
      const double radius_cells = 0.5 * diameter / kCellIn;
      if (!clear_of_others(c, r, radius_cells)) continue;
      placed.push_back({c, r, radius_cells});
      const int reach = static_cast<int>(radius_cells) + 1;
      for (int rr = std::max(0, r - reach); rr <= std::min(rows - 1, r + reach); ++rr) {
        for (int cc = std::max(0, c - reach); cc <= std::min(cols - 1, c + reach); ++cc) {
          const double d = std::hypot(cc - c, rr - r);
          const double add = std::clamp(radius_cells - d + 0.5, 0.0, 1.0);
          float& cell = tile.cover[static_cast<std::size_t>(rr) * cols + cc];
          cell = static_cast<float>(std::max<double>(cell, add));
        }
      }
      break;
    }
  }
  return tile;
}

}  // namespace e13b_third_hand::internal
