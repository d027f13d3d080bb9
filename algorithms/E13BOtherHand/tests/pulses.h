#pragma once

// A plain pulse finder for the tests: the local extremes of a waveform above a threshold, with
// extremes of one sign closer than `merge` samples kept as the larger one.

#include <cmath>
#include <cstddef>
#include <vector>

namespace e13b_other_hand::testing {

struct Pulse {
  double sample = 0;  // refined by a parabola through the extreme and its neighbours
  double value = 0;
};

inline std::vector<Pulse> FindPulses(const std::vector<double>& s, double threshold,
                                     double merge) {
  std::vector<Pulse> out;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const double v = s[i];
    const bool top = v > threshold && v > s[i - 1] && v >= s[i + 1];
    const bool bottom = v < -threshold && v < s[i - 1] && v <= s[i + 1];
    if (!top && !bottom) continue;
    const double denom = s[i - 1] - 2 * v + s[i + 1];
    const double shift = denom != 0 ? 0.5 * (s[i - 1] - s[i + 1]) / denom : 0.0;
    Pulse p{static_cast<double>(i) + shift, v};
    if (!out.empty() && (out.back().value > 0) == (v > 0) &&
        p.sample - out.back().sample < merge) {
      if (std::fabs(v) > std::fabs(out.back().value)) out.back() = p;
      continue;
    }
    out.push_back(p);
  }
  return out;
}

// The same on a sharpened copy, g = 2s - (s[i-k] + s[i+k]) / 2, so that a pulse riding on the
// flank of a larger one of the same sign (a shoulder: neighbours one square apart smeared by
// skew) shows as an extreme of its own. An extreme of g counts where s has its sign and clears
// the threshold; its value is taken from s.
inline std::vector<Pulse> FindPulsesSharpened(const std::vector<double>& s, double threshold,
                                              double merge, int k) {
  std::vector<double> g(s.size(), 0.0);
  for (std::size_t i = static_cast<std::size_t>(k); i + static_cast<std::size_t>(k) < s.size();
       ++i) {
    g[i] = 2 * s[i] - 0.5 * (s[i - static_cast<std::size_t>(k)] + s[i + static_cast<std::size_t>(k)]);
  }
  std::vector<Pulse> out;
  for (std::size_t i = 1; i + 1 < g.size(); ++i) {
    const double v = g[i];
    const bool top = v > 0 && s[i] > threshold && v > g[i - 1] && v >= g[i + 1];
    const bool bottom = v < 0 && s[i] < -threshold && v < g[i - 1] && v <= g[i + 1];
    if (!top && !bottom) continue;
    const double denom = g[i - 1] - 2 * v + g[i + 1];
    const double shift = denom != 0 ? 0.5 * (g[i - 1] - g[i + 1]) / denom : 0.0;
    Pulse p{static_cast<double>(i) + shift, s[i]};
    if (!out.empty() && (out.back().value > 0) == (s[i] > 0) &&
        p.sample - out.back().sample < merge) {
      if (std::fabs(s[i]) > std::fabs(out.back().value)) out.back() = p;
      continue;
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace e13b_other_hand::testing
