// Lines of light print on a read head's signal, drawn from the characters' columns, for the
// readers' tests of what they return where print stands: a character's columns as shares of the
// full height, a character made light (its first column shorter, its shorter bars lower), and the
// head's signal of a line of them (each change of a column's extent a pulse through a narrow read
// gap, at half the nominal signal, with the converter's noise).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"

namespace e13b::light {

// The ink's vertical extent of each column, from the character's right edge, as a share of the
// full height.
using Extents = std::vector<double>;

inline Extents ExtentsOf(char code, int outline) {
  const Character* ch = Find(code, outline);
  Extents e;
  for (int c = 0; c < ch->width; ++c) e.push_back(ch->Extent(c) / kRows);
  return e;
}

// `code` of `outline` with its first column at `first` of the height and its columns under 0.8
// of the height scaled by `bars`.
inline Extents Lightened(char code, int outline, double first, double bars) {
  Extents light = ExtentsOf(code, outline);
  light[0] = first;
  for (std::size_t c = 1; c < light.size(); ++c)
    if (light[c] < 0.8) light[c] *= bars;
  return light;
}

// The places of `printed` (left to right; 'X' stands for `light`) in the order the head meets
// them, the rightmost first.
inline std::vector<Extents> PlacesHeadFirst(std::string_view printed, const Extents& light,
                                            int outline) {
  std::vector<Extents> places;
  for (auto it = printed.rbegin(); it != printed.rend(); ++it)
    places.push_back(*it == 'X' ? light : ExtentsOf(*it, outline));
  return places;
}

// The head's signal of `places` (head first) at `rate` samples a second and 10 in/s: converter
// steps, a full-height edge 25 steps (half the nominal signal), noise of 1.5 steps from `seed`.
inline std::vector<std::int8_t> HeadSignal(const std::vector<Extents>& places, double rate,
                                           std::uint32_t seed) {
  constexpr double kInchMm = 25.4;
  constexpr double kSpeedMmPerS = 10 * kInchMm;
  constexpr double kColumnMm = kGridInch * kInchMm;
  constexpr double kPitchMm = kPitchInch * kInchMm;
  constexpr double kLeadMm = 2 * kPitchMm;
  constexpr double kHalfSignal = 25;
  constexpr double kNoiseSteps = 1.5;
  constexpr double kGapSigmaMm = 0.03;
  struct Edge {
    double atMm, rise;
  };
  std::vector<Edge> edges;
  for (std::size_t r = 0; r < places.size(); ++r) {
    double previous = 0;
    const double start = kLeadMm + static_cast<double>(r) * kPitchMm;
    for (std::size_t c = 0; c <= places[r].size(); ++c) {
      const double extent = c < places[r].size() ? places[r][c] : 0;
      if (extent != previous) edges.push_back({start + static_cast<double>(c) * kColumnMm, extent - previous});
      previous = extent;
    }
  }
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, kNoiseSteps);
  const double lengthMm = 2 * kLeadMm + static_cast<double>(places.size()) * kPitchMm;
  const auto count = static_cast<std::size_t>(lengthMm / kSpeedMmPerS * rate);
  std::vector<std::int8_t> samples(count);
  for (std::size_t n = 0; n < count; ++n) {
    const double u = static_cast<double>(n) * kSpeedMmPerS / rate;
    double s = 0;
    for (const Edge& e : edges) {
      const double x = (u - e.atMm) / kGapSigmaMm;
      if (std::abs(x) < 8) s += e.rise * std::exp(-0.5 * x * x);
    }
    samples[n] =
        static_cast<std::int8_t>(std::lround(std::clamp(kHalfSignal * s + noise(rng), -127.0, 127.0)));
  }
  return samples;
}

}  // namespace e13b::light
