/*
 * Turns a grey band into ink and paper in place, then cleans it: specks are cleared, strokes are
 * closed, and the columns away from the code line are blanked. The band is W x R bytes, row after
 * row, and is the only state that passes from step to step. BinariseBand must come first, since
 * the other three steps compare pixels with kInk. Each step takes its scratch memory before it
 * writes, so a false return leaves the band as it was; an empty band returns true.
 */
#include "Band.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <vector>

namespace glyphread {

bool BinariseBand(std::uint8_t* band, int W, int R, Scratch* scratch) {
  Scratch own;
  Scratch& take = scratch != nullptr ? *scratch : own;
  if (W <= 0 || R <= 0) return true;
  const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(R);
  std::vector<std::uint8_t> edge, denoised;
  if (!take.Take(edge, n) || !take.Take(denoised, n)) return false;
  auto at = [W](int r, int c) { return static_cast<std::size_t>(r) * W + c; };

  // Edge map: positive where a pixel is darker than its diagonal and side neighbours.
  for (int r = 1; r + 1 < R; ++r) {
    for (int c = 1; c + 1 < W; ++c) {
      const int sum = band[at(r - 1, c - 1)] + band[at(r - 1, c + 1)] + band[at(r + 1, c - 1)] +
                      band[at(r + 1, c + 1)] + band[at(r, c - 1)] + band[at(r, c + 1)];
      // Six neighbours are weighed against eight times the pixel, so flat ground gives a negative
      // value and no edge: the pixel must be darker than three quarters of its neighbours' mean.
      // With neighbours at 200, a pixel of 140 gives 1200 - 1120 = 80, and one of 150 gives 0.
      const int e = sum - 8 * band[at(r, c)];
      edge[at(r, c)] = e > 0 ? static_cast<std::uint8_t>(e & 0xFF) : 0;
    }
  }
  // Denoised copy: a pixel close to its 3 x 3 median takes the median.
  std::copy(band, band + n, denoised.begin());
  for (int r = 1; r + 1 < R; ++r) {
    for (int c = 1; c + 1 < W; ++c) {
      std::array<std::uint8_t, 9> v{};
      int k = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) v[k++] = band[at(r + dr, c + dc)];
      std::nth_element(v.begin(), v.begin() + 4, v.end());
      const int median = v[4];
      // A larger difference is kept as real detail: among neighbours of 200, a 190 becomes 200 but
      // a 100 stays. Medians are read from the untouched band, so the scan order does not matter.
      if (std::abs(median - band[at(r, c)]) < 20)
        denoised[at(r, c)] = static_cast<std::uint8_t>(median);
    }
  }
  // Statistics at the edge pixels.
  std::array<std::uint32_t, 256> h1{}, h2{};
  std::uint64_t sum = 0, count = 0;
  for (int r = 1; r + 1 < R; ++r) {
    for (int c = 1; c + 1 < W; ++c) {
      const int d = denoised[at(r, c)];
      // Where the edge map is 0 this skips the pixel, so flat ground never enters the statistics.
      if (d >= edge[at(r, c)]) continue;
      int lo = 255, hi = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          if (dr == 0 && dc == 0) continue;
          const int v = denoised[at(r + dr, c + dc)];
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      // h1 takes the midpoint of the pixel and its darkest neighbour, h2 that of its darkest and
      // lightest neighbours. A pixel of 40 with neighbours from 40 to 200 counts at h1[40] and
      // h2[120].
      ++h1[(d + lo) / 2];
      ++h2[(hi + lo) / 2];
      sum += static_cast<std::uint64_t>((hi + lo) / 2);
      ++count;
    }
  }
  const int limit = count == 0 ? 255 : static_cast<int>(sum / count);
  // Away from an edge a pixel is paper from t1 up: the mean midpoint across the edges. The most
  // frequent midpoint lies lower, at the heavy strokes' own, which make most edge pixels; a thin
  // bar (0.011 to 0.013 inch, two or three dots) that blur leaves lighter than a heavy stroke
  // lies above that and was lost whole, and with it a 6's hook or the top bar that holds a 5's
  // pieces together. Paper lies well above the mean. A band without edges has no ink.
  const int t1 = count == 0 ? 0 : limit;
  // The most frequent h1 level below the mean midpoint; on a tie the lowest level wins.
  int t2 = 0;
  for (int v = 0; v < limit; ++v)
    if (h1[v] > h1[t2]) t2 = v;
  // Otsu's threshold on H2, halved.
  int t3 = 0;
  {
    const double total = static_cast<double>(n);
    double mu = 0;
    for (int i = 0; i < 256; ++i) mu += (i + 1) * (h2[i] / total);
    double var = 0;
    for (int i = 0; i < 256; ++i) var += (i - mu) * (i - mu) * (h2[i] / total);
    int first = -1, last = -1;
    for (int i = 0; i < 256; ++i)
      if (h2[i] != 0) {
        if (first < 0) first = i;
        last = i;
      }
    if (first >= 0) {
      double best = -1;
      int bestJ = first;
      double omega = 0, m = 0;
      for (int i = 0; i < first; ++i) {
        omega += h2[i] / total;
        m += (i + 1) * (h2[i] / total);
      }
      for (int j = first; j <= last; ++j) {
        const double w = omega * (1 - omega);
        double score = 0;
        if (w != 0 && var != 0) score = (mu * omega - m) * (mu * omega - m) / w / var;
        // At this point omega and m cover the levels below j only, so the first level scores 0 and
        // still replaces the starting -1. Equal scores move the split to the later level. If 120
        // is the only level present, t3 becomes 60.
        if (score >= best) {
          best = score;
          bestJ = j;
        }
        omega += h2[j] / total;
        m += (j + 1) * (h2[j] / total);
      }
      t3 = bestJ / 2;
    }
  }
  // Output.
  for (int r = 0; r < R; ++r) {
    for (int c = 0; c < W; ++c) {
      const int d = denoised[at(r, c)];
      // The ring test below reads three pixels away in each direction, so a frame three pixels
      // wide is decided by t2 alone. A band under seven pixels either way is all frame.
      const bool frame = r < 3 || r >= R - 3 || c < 3 || c >= W - 3;
      if (frame) {
        band[at(r, c)] = d >= t2 ? kPaper : kInk;
        continue;
      }
      const int e = edge[at(r, c)];
      if (e != 0) {
        // A dark edge pixel also inks its left and upper neighbours, overriding what the scan has
        // already decided for them; the right and lower ones are still to be decided. The tests
        // read only the denoised copy and the edge map, so this ink does not feed back into later
        // decisions.
        if ((d < e && d < t3) || d < t1) {
          band[at(r, c)] = kInk;
          band[at(r, c - 1)] = kInk;
          band[at(r - 1, c)] = kInk;
        } else {
          band[at(r, c)] = kPaper;
        }
        continue;
      }
      if (d >= t1) {
        band[at(r, c)] = kPaper;
        continue;
      }
      const int ring = denoised[at(r - 3, c - 3)] + denoised[at(r - 3, c)] +
                       denoised[at(r - 3, c + 3)] + denoised[at(r, c - 3)] +
                       denoised[at(r, c + 3)] + denoised[at(r + 3, c - 3)] +
                       denoised[at(r + 3, c)] + denoised[at(r + 3, c + 3)];
      // Inside dark surroundings the pixel must also be darker than t2 to stay ink. With t3 at 60,
      // a ring sum of 400 averages 50 and brings t2 in.
      if (ring / 8 < t3)
        band[at(r, c)] = d >= t2 ? kPaper : kInk;
      else
        band[at(r, c)] = kInk;
    }
  }
  return true;
}

namespace {

// The speck test of one pixel, reading `src` (with paper beyond the band) and clearing in `dst`.
void SpeckTest(const std::uint8_t* src, std::uint8_t* dst, int W, int R, int r, int c) {
  auto ink = [&](int rr, int cc) {
    return rr >= 0 && rr < R && cc >= 0 && cc < W && src[rr * W + cc] == kInk;
  };
  if (!ink(r, c)) return;
  int neighbours = 0;
  for (int dr = -1; dr <= 1; ++dr)
    for (int dc = -1; dc <= 1; ++dc)
      if ((dr || dc) && ink(r + dr, c + dc)) ++neighbours;
  // A pixel with all eight neighbours inked is left alone, so a solid 3 x 3 block survives, while
  // the same block with one outer pixel missing is cleared from its centre.
  if (neighbours == 8) return;
  if (neighbours == 0) {
    dst[r * W + c] = kPaper;
    return;
  }
  // Every ring pixel of the 5 x 5 square that touches an ink neighbour must be paper.
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dc = -1; dc <= 1; ++dc) {
      if (!(dr || dc) || !ink(r + dr, c + dc)) continue;
      for (int rr = -2; rr <= 2; ++rr)
        for (int cc = -2; cc <= 2; ++cc) {
          if (std::max(std::abs(rr), std::abs(cc)) != 2) continue;
          if (std::abs(rr - dr) > 1 || std::abs(cc - dc) > 1) continue;
          if (ink(r + rr, c + cc)) return;
        }
    }
  }
  // The ring test has shown that the whole ink group lies within this 3 x 3 square, so clearing
  // the square cuts no longer stroke.
  for (int dr = -1; dr <= 1; ++dr)
    for (int dc = -1; dc <= 1; ++dc) {
      const int rr = r + dr, cc = c + dc;
      if (rr >= 0 && rr < R && cc >= 0 && cc < W) dst[rr * W + cc] = kPaper;
    }
}

}  // namespace

bool RemoveSpecks(std::uint8_t* band, int W, int R, Scratch* scratch) {
  Scratch own;
  Scratch& take = scratch != nullptr ? *scratch : own;
  if (W <= 0 || R <= 0) return true;
  const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(R);
  std::vector<std::uint8_t> copy;
  if (!take.Take(copy, n)) return false;
  std::copy(band, band + n, copy.begin());
  for (int r : {0, 1, R - 2, R - 1}) {
    if (r < 0 || r >= R) continue;
    for (int c = 2; c <= W - 3; ++c) SpeckTest(copy.data(), band, W, R, r, c);
  }
  // The copy is refreshed so that the side columns are tested against the band as the top and
  // bottom rows left it.
  std::copy(band, band + n, copy.begin());
  for (int c : {0, 1, W - 2, W - 1}) {
    if (c < 0 || c >= W) continue;
    for (int r = 2; r <= R - 3; ++r) SpeckTest(copy.data(), band, W, R, r, c);
  }
  // Here source and target are the same buffer: a speck cleared at one pixel is already paper for
  // the pixels tested after it.
  for (int r = 2; r <= R - 3; ++r)
    for (int c = 2; c <= W - 3; ++c) SpeckTest(band, band, W, R, r, c);
  return true;
}

namespace {

struct Cell {
  int dr, dc, weight;
};
// The weights sum to 18 and no cell lies more than two pixels from the centre, which is why the
// loops that apply it keep two pixels clear of the band's edges.
constexpr std::array<Cell, 13> kDiamond{{{0, 0, 2},
                                         {-1, 0, 2},
                                         {1, 0, 2},
                                         {0, -1, 2},
                                         {0, 1, 2},
                                         {-2, 0, 1},
                                         {2, 0, 1},
                                         {0, -2, 1},
                                         {0, 2, 1},
                                         {-1, -1, 1},
                                         {-1, 1, 1},
                                         {1, -1, 1},
                                         {1, 1, 1}}};

}  // namespace

// Ink spreads weight twice, then cells below 35 take weight away twice. Deep inside solid ink a
// cell reaches 18 + 13 = 31, then 49, and stays. A lone pixel reaches 3, then 21, and the two
// rounds bring it to 3 and -15, so it becomes paper. The outer two rows and columns always end as
// paper.
bool WeightedClosing(std::uint8_t* band, int W, int R, Scratch* scratch) {
  Scratch own;
  Scratch& take = scratch != nullptr ? *scratch : own;
  if (W <= 0 || R <= 0) return true;
  const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(R);
  std::vector<std::int32_t> cur, next;
  if (!take.Take(cur, n) || !take.Take(next, n)) return false;
  auto fits = [W, R](int r, int c) { return r >= 2 && r < R - 2 && c >= 2 && c < W - 2; };
  for (int r = 2; r < R - 2; ++r)
    for (int c = 2; c < W - 2; ++c) {
      if (band[r * W + c] != kInk) continue;
      for (const Cell& d : kDiamond) {
        const int i = (r + d.dr) * W + c + d.dc;
        cur[i] += d.weight + (band[i] == kInk ? 1 : 0);
      }
    }
  next = cur;
  for (int r = 2; r < R - 2; ++r)
    for (int c = 2; c < W - 2; ++c) {
      if (cur[r * W + c] <= 0) continue;
      for (const Cell& d : kDiamond) next[(r + d.dr) * W + c + d.dc] += d.weight;
    }
  cur.swap(next);
  for (int round = 0; round < 2; ++round) {
    next = cur;
    for (int r = 2; r < R - 2; ++r)
      for (int c = 2; c < W - 2; ++c) {
        // Empty cells subtract too, so strokes are worn back from the paper around them. Reading
        // cur and writing next keeps a round independent of the scan order.
        if (!fits(r, c) || cur[r * W + c] >= 35) continue;
        for (const Cell& d : kDiamond) next[(r + d.dr) * W + c + d.dc] -= d.weight;
      }
    cur.swap(next);
  }
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < W; ++c)
      band[r * W + c] = fits(r, c) && cur[r * W + c] > 5 ? kInk : kPaper;
  return true;
}

bool LimitToCodeLineStrip(std::uint8_t* band, int W, int R, Scratch* scratch) {
  Scratch own;
  Scratch& take = scratch != nullptr ? *scratch : own;
  if (W <= 25 || R <= 0) return true;
  std::vector<int> counter;
  if (!take.Take(counter, static_cast<std::size_t>(W))) return false;
  auto ink = [&](int r, int c) { return band[r * W + c] == kInk; };
  for (int c = 0; c < W; ++c) {
    int prevStart = -1, prevEnd = -1;
    for (int r = 2; r + 2 < R; ++r) {
      // A run starts after two paper pixels and ends before two, so a gap of one pixel does not
      // split it and a single inked pixel is no run.
      if (ink(r, c) && !ink(r - 1, c) && !ink(r - 2, c) && ink(r + 1, c)) {
        if (prevStart >= 0 && prevEnd >= prevStart) {
          const int length = prevEnd - prevStart;
          const int step = r - prevStart;
          // A run counts only once the next one starts. Ink on rows 10 to 14 followed by a start
          // at row 20 gives length 4 and step 10, so the column scores one.
          if (length >= 2 && length <= 29 && step >= 6 && step <= 59) ++counter[c];
        }
        prevStart = r;
        prevEnd = -1;
      } else if (ink(r, c) && ink(r - 1, c) && !ink(r + 1, c) && !ink(r + 2, c)) {
        prevEnd = r;
      }
    }
  }
  int bestStart = 0, bestTotal = 0;
  for (int s = 1; s <= W - 26; ++s) {
    int total = 0;
    for (int c = s; c < s + 25; ++c) total += counter[c];
    // On equal totals the window with the lowest columns stays. If no column scored, bestStart
    // remains 0 and columns 0 to 29 are kept.
    if (total > bestTotal) {
      bestTotal = total;
      bestStart = s;
    }
  }
  for (int c = 0; c < W; ++c) {
    // Five columns of margin are kept on either side of the 25: a bestStart of 40 keeps columns 35
    // to 69.
    if (c >= bestStart - 5 && c <= bestStart + 24 + 5) continue;
    for (int r = 0; r < R; ++r) band[r * W + c] = kPaper;
  }
  return true;
}

}  // namespace glyphread
