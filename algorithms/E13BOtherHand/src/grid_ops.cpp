#include "grid_ops.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

namespace e13b_other_hand::internal {
namespace {

constexpr double kFar = 1e12;

// One-dimensional squared distance transform of a sampled function (lower envelope of
// parabolas, after Felzenszwalb and Huttenlocher). v and z are work arrays of at least n and
// n + 1 entries; only what this call writes is read. Plain pointers: the sanitizer build runs
// this some ten million times per character set.
void Transform1D(const double* f, double* d, int n, int* v, double* z) {
  int k = 0;
  v[0] = 0;
  z[0] = -std::numeric_limits<double>::infinity();
  z[1] = std::numeric_limits<double>::infinity();
  for (int q = 1; q < n; ++q) {
    double s = 0;
    for (;;) {
      const int p = v[k];
      s = ((f[q] + static_cast<double>(q) * q) - (f[p] + static_cast<double>(p) * p)) /
          (2.0 * q - 2.0 * p);
      if (s <= z[k] && k > 0) {
        --k;
        continue;
      }
      break;
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = std::numeric_limits<double>::infinity();
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    const int p = v[k];
    d[q] = static_cast<double>(q - p) * (q - p) + f[p];
  }
}

std::unique_ptr<double[]> SquaredDistance(const std::uint8_t* mask, int width, int height) {
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t cells = w * static_cast<std::size_t>(height);
  auto grid = std::make_unique_for_overwrite<double[]>(cells);
  for (std::size_t i = 0; i < cells; ++i) grid[i] = mask[i] ? 0.0 : kFar;
  const std::size_t longest = static_cast<std::size_t>(std::max(width, height));
  auto v = std::make_unique_for_overwrite<int[]>(longest);
  auto z = std::make_unique_for_overwrite<double[]>(longest + 1);
  auto f = std::make_unique_for_overwrite<double[]>(longest);
  auto d = std::make_unique_for_overwrite<double[]>(longest);
  double* g = grid.get();
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) f[static_cast<std::size_t>(y)] = g[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
    Transform1D(f.get(), d.get(), height, v.get(), z.get());
    for (int y = 0; y < height; ++y) g[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] = d[static_cast<std::size_t>(y)];
  }
  for (int y = 0; y < height; ++y) {
    double* row = g + static_cast<std::size_t>(y) * w;
    Transform1D(row, d.get(), width, v.get(), z.get());
    std::copy(d.get(), d.get() + width, row);
  }
  return grid;
}

}  // namespace

std::vector<double> SquaredDistanceTo(const std::vector<std::uint8_t>& mask, int width,
                                      int height) {
  const std::unique_ptr<double[]> d = SquaredDistance(mask.data(), width, height);
  return std::vector<double>(d.get(), d.get() + mask.size());
}

std::vector<double> SignedDistance(const std::vector<std::uint8_t>& ink, int width, int height) {
  const std::size_t cells = ink.size();
  std::vector<std::uint8_t> paper(cells);
  for (std::size_t i = 0; i < cells; ++i) paper[i] = ink[i] ? 0 : 1;
  const std::unique_ptr<double[]> to_ink = SquaredDistance(ink.data(), width, height);
  const std::unique_ptr<double[]> to_paper = SquaredDistance(paper.data(), width, height);
  std::vector<double> sd(cells);
  // Cell centres: the edge lies half a cell from the nearest centre of the other kind.
  for (std::size_t i = 0; i < cells; ++i) {
    sd[i] = ink[i] ? -(std::sqrt(to_paper[i]) - 0.5) : std::sqrt(to_ink[i]) - 0.5;
  }
  return sd;
}

std::vector<std::uint8_t> RoundCorners(const std::vector<std::uint8_t>& ink, int width,
                                       int height, double r) {
  const double r2 = r * r;
  auto grow = [&](const std::vector<std::uint8_t>& m) {
    const std::unique_ptr<double[]> d = SquaredDistance(m.data(), width, height);
    std::vector<std::uint8_t> out(m.size());
    for (std::size_t i = 0; i < m.size(); ++i) out[i] = d[i] <= r2 ? 1 : 0;
    return out;
  };
  auto shrink = [&](const std::vector<std::uint8_t>& m) {
    std::vector<std::uint8_t> inv(m.size());
    for (std::size_t i = 0; i < m.size(); ++i) inv[i] = m[i] ? 0 : 1;
    const std::vector<std::uint8_t> g = grow(inv);
    std::vector<std::uint8_t> out(m.size());
    for (std::size_t i = 0; i < m.size(); ++i) out[i] = g[i] ? 0 : 1;
    return out;
  };
  const std::vector<std::uint8_t> opened = grow(shrink(ink));
  return shrink(grow(opened));
}

}  // namespace e13b_other_hand::internal
