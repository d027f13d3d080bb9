// Drawing a character by hand and printing it with variation.
//
// Every change of an edge is a threshold on one signed distance to the hand's drawing: the ink
// of a print is where that distance is below the edge's local offset (hand offset + the print's
// edge offset + the irregular displacement at that point). Thickening, thinning and ragged edges
// therefore move every edge along its own normal, corners included, and never tear a stroke
// apart at the seams of the boxes it was drawn from.

#include "character.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <cmath>
#include <cstddef>

#include "grid_ops.h"

namespace e13b_other_hand::internal {
namespace {

constexpr double kRoundRadiusIn = 0.003;
constexpr double kLatticeIn = 0.004;  // spacing of the irregular-edge noise lattice

std::size_t Index(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(x);
}

bool IsSymbol(char code) { return code == 'T' || code == 'D' || code == 'A' || code == 'O'; }

// Smooth noise in [-1, 1]: bilinear interpolation of uniform values on a square lattice.
class LatticeNoise {
 public:
  LatticeNoise(int width, int height, int step, Rng& rng)
      : step_(step), cols_(width / step + 2), rows_(height / step + 2),
        values_(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_)) {
    for (double& v : values_) v = rng.Symmetric(1.0);
  }
  double At(int x, int y) const {
    const double fx = static_cast<double>(x) / step_;
    const double fy = static_cast<double>(y) / step_;
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    const double tx = fx - ix;
    const double ty = fy - iy;
    auto v = [&](int cx, int cy) { return values_[Index(cx, cy, cols_)]; };
    const double top = v(ix, iy) * (1 - tx) + v(ix + 1, iy) * tx;
    const double bottom = v(ix, iy + 1) * (1 - tx) + v(ix + 1, iy + 1) * tx;
    return top * (1 - ty) + bottom * ty;
  }

 private:
  int step_;
  int cols_;
  int rows_;
  std::vector<double> values_;
};

// Knuth's Poisson draw; the means used here are small.
int PoissonCount(double mean, Rng& rng) {
  if (mean <= 0) return 0;
  const double limit = std::exp(-mean);
  double p = 1.0;
  int k = 0;
  do {
    ++k;
    p *= rng.Unit();
  } while (p > limit && k < 64);
  return k - 1;
}

}  // namespace

double Scale(const Variation& v) {
  const double s = v.share * v.over;
  return s > 0 ? s : 0.0;
}

HandDrawing MakeHandDrawing(const Outline& outline, Hand hand) {
  HandDrawing d;
  d.code = outline.code;
  d.width_in = outline.width_in;
  d.width = static_cast<int>(std::lround(outline.width_in / kFineIn)) + 2 * kMarginCells;
  d.height = static_cast<int>(std::lround(kCharHeightIn / kFineIn)) + 2 * kMarginCells;
  d.drawn.assign(static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height), 0);
  const double origin = -kMarginCells * kFineIn;
  // Box edges lie on half squares, 13 cells apart: a cell is inside when its centre is.
  auto first_cell = [&](double edge_in) {
    return static_cast<int>(std::lround((edge_in - origin) / kFineIn));
  };
  for (const Box& b : outline.boxes) {
    for (int y = first_cell(b.y0); y < first_cell(b.y1); ++y) {
      for (int x = first_cell(b.x0); x < first_cell(b.x1); ++x) d.drawn[Index(x, y, d.width)] = 1;
    }
  }
  if (hand == Hand::kRound) {
    d.drawn = RoundCorners(d.drawn, d.width, d.height, kRoundRadiusIn / kFineIn);
  }
  if (hand == Hand::kSplit && IsSymbol(outline.code)) {
    // A hairline down the middle of every bar two squares wide or more.
    for (const Box& b : outline.boxes) {
      if (b.x1 - b.x0 < 2 * kSquareIn - 1e-9) continue;
      const double mid = (b.x0 + b.x1) / 2;
      for (int y = 0; y < d.height; ++y) {
        const double cy = origin + (y + 0.5) * kFineIn;
        if (cy <= b.y0 || cy >= b.y1) continue;
        for (int x = 0; x < d.width; ++x) {
          const double cx = origin + (x + 0.5) * kFineIn;
          if (std::fabs(cx - mid) < Limits::kHairlineIn / 2) d.drawn[Index(x, y, d.width)] = 0;
        }
      }
    }
  }
  const std::vector<double> sd = SignedDistance(d.drawn, d.width, d.height);
  d.signed_distance.assign(sd.begin(), sd.end());
  d.hand_offset_in = HandEdgeOffsetIn(hand);
  return d;
}

const HandDrawing& CachedHandDrawing(char code, Hand hand) {
  constexpr std::size_t kCodes = kCharacters.size();
  static std::array<std::once_flag, kCodes * kAllHands.size()> once;
  static std::array<HandDrawing, kCodes * kAllHands.size()> drawings;
  const std::size_t c = kCharacters.find(code);
  const std::size_t slot = static_cast<std::size_t>(hand) * kCodes + c;
  std::call_once(once[slot], [&] { drawings[slot] = MakeHandDrawing(*NominalOutline(code), hand); });
  return drawings[slot];
}

InkGrid PrintCharacter(const HandDrawing& drawing, const Variation& variation, Rng& rng,
                       PrintNotes* notes) {
  const double f = Scale(variation);
  const int w = drawing.width;
  const int h = drawing.height;

  // Edge offset: the hand's own plus a draw that keeps the sum within the limit.
  double offset = drawing.hand_offset_in;
  if (variation.edge_offset && f > 0) {
    const double room = std::max(0.0, Limits::kEdgeOffsetIn * f - std::fabs(offset));
    offset += rng.Symmetric(room);
  }

  // Irregular edges: up to `most` on most of the edge, up to `peak` on the rest, where the
  // noise's magnitude is above 0.75 (less than a quarter of the edge, the interpolated noise
  // being flatter than the uniform lattice values).
  const bool irregular = variation.irregular_edges && f > 0;
  const double most = Limits::kEdgeIrregularMostIn * f;
  const double peak = Limits::kEdgeIrregularIn * f;
  const int step = static_cast<int>(std::lround(kLatticeIn / kFineIn));
  LatticeNoise noise(irregular ? w : 1, irregular ? h : 1, step, rng);

  InkGrid grid;
  grid.width = w;
  grid.height = h;
  grid.left_in = -kMarginCells * kFineIn;
  grid.top_in = -kMarginCells * kFineIn;
  grid.ink.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  // Cells further from the edge than any displacement keep their side: only the band along
  // the edge is worked out cell by cell.
  const double reach = (std::fabs(offset) + (irregular ? peak : 0.0)) / kFineIn + 1.0;
  const float* sd = drawing.signed_distance.data();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double here = sd[Index(x, y, w)];
      if (here < -reach || here > reach) {
        grid.ink[Index(x, y, w)] = here < 0 ? 1 : 0;
        continue;
      }
      double local = offset;
      if (irregular) {
        const double n = noise.At(x, y);
        const double a = std::fabs(n);
        const double r = a <= 0.75 ? most * a / 0.75 : most + (peak - most) * (a - 0.75) / 0.25;
        local += n < 0 ? -r : r;
      }
      if (here < local / kFineIn) grid.ink[Index(x, y, w)] = 1;
    }
  }

  int voids_made = 0;
  if (variation.voids && f > 0) {
    // The ink of every row and column before the voids, for the 20 % rule.
    std::vector<int> row_ink(static_cast<std::size_t>(h), 0);
    std::vector<int> col_ink(static_cast<std::size_t>(w), 0);
    std::vector<int> row_void(static_cast<std::size_t>(h), 0);
    std::vector<int> col_void(static_cast<std::size_t>(w), 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (grid.ink[Index(x, y, w)]) {
          ++row_ink[static_cast<std::size_t>(y)];
          ++col_ink[static_cast<std::size_t>(x)];
        }
      }
    }
    const double share_limit = Limits::kVoidShareOfLine * f;
    const int tries = PoissonCount(variation.voids_per_character, rng);
    for (int t = 0; t < tries; ++t) {
      // A point well inside the ink.
      int px = -1;
      int py = -1;
      for (int attempt = 0; attempt < 64; ++attempt) {
        const int x = rng.Below(w);
        const int y = rng.Below(h);
        if (grid.ink[Index(x, y, w)] && drawing.signed_distance[Index(x, y, w)] < -2) {
          px = x;
          py = y;
          break;
        }
      }
      const bool hairline = rng.Chance(0.3);
      const bool vertical = rng.Chance(0.5);
      const double depth_in = -drawing.signed_distance[Index(std::max(px, 0), std::max(py, 0), w)] *
                              kFineIn;
      const double wide_limit =
          depth_in > 0.75 * kSquareIn ? Limits::kVoidWideStrokeIn : Limits::kVoidIn;
      const double side_in = rng.Uniform(0.4, 1.0) * wide_limit * f;
      const double hair_in = Limits::kHairlineIn * f;
      const double length_in = rng.Uniform(0.005, 0.06);
      if (px < 0) continue;
      int half_w = 0;
      int half_h = 0;
      if (hairline) {
        const int thin = std::max(0, (static_cast<int>(hair_in / kFineIn) - 1) / 2);
        const int lng = std::max(0, (static_cast<int>(length_in / kFineIn) - 1) / 2);
        half_w = vertical ? thin : lng;
        half_h = vertical ? lng : thin;
      } else {
        half_w = half_h = std::max(0, (static_cast<int>(side_in / kFineIn) - 1) / 2);
      }
      // Whole cells, an odd count 2k + 1 no larger than the size drawn.
      std::vector<std::size_t> cleared;
      for (int y = std::max(0, py - half_h); y <= std::min(h - 1, py + half_h); ++y) {
        for (int x = std::max(0, px - half_w); x <= std::min(w - 1, px + half_w); ++x) {
          const std::size_t i = Index(x, y, w);
          if (!grid.ink[i]) continue;
          grid.ink[i] = 0;
          cleared.push_back(i);
          ++row_void[static_cast<std::size_t>(y)];
          ++col_void[static_cast<std::size_t>(x)];
        }
      }
      bool within = true;
      for (std::size_t i : cleared) {
        const std::size_t y = i / static_cast<std::size_t>(w);
        const std::size_t x = i % static_cast<std::size_t>(w);
        if (row_void[y] > share_limit * row_ink[y] || col_void[x] > share_limit * col_ink[x]) {
          within = false;
          break;
        }
      }
      if (!within) {
        for (std::size_t i : cleared) {
          grid.ink[i] = 1;
          --row_void[i / static_cast<std::size_t>(w)];
          --col_void[i % static_cast<std::size_t>(w)];
        }
        continue;
      }
      if (!cleared.empty()) ++voids_made;
    }
  }
  if (notes != nullptr) {
    notes->edge_offset_in = offset;
    notes->voids = voids_made;
  }
  return grid;
}

}  // namespace e13b_other_hand::internal
