#include "sim/usbscanner/micr_line.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "sim/paper/check_print.h"

namespace sim::usbscanner {

namespace {

constexpr double kSquare = 0.013;
constexpr double kPitch = 0.125;
constexpr int kFullHeight = 9;
constexpr int kWidest = 7;  // squares; a column past a character's width has no ink

}  // namespace

double InkExtent(char c, int column) { return sim::paper::E13BInkHeight(c, column); }

std::vector<std::uint8_t> CodeLineWaveform(std::string_view printed, const MagneticRead& read) {
  const double per_inch = read.rate / read.speed;  // samples while an inch passes the head
  const double run_in = read.run_in_ms * read.rate / 1000.0;
  const std::vector<int> cells = sim::paper::CodeLineCells(printed);

  // Every edge of ink along the travel: where it passes the head (in samples from the first) and
  // the change of the ink's extent there.
  struct Edge {
    double at;
    double change;
  };
  std::vector<Edge> edges;
  double end = run_in + 0.25 * per_inch;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    if (cells[i] < 1) continue;
    const double right = sim::paper::CellRightEdge(cells[i]);
    double before = 0;
    for (int b = 0; b <= kWidest; ++b) {
      const double now = InkExtent(printed[i], b);
      if (now != before) edges.push_back({run_in + (right + b * kSquare) * per_inch, now - before});
      before = now;
    }
    end = std::max(end, run_in + (right + kPitch + 0.25) * per_inch);
  }

  std::mt19937 rng(read.seed);
  std::uniform_real_distribution<double> spread(1 - read.gain_spread, 1 + read.gain_spread);
  const double gain = spread(rng) * read.peak / kFullHeight;
  std::normal_distribution<double> noise(0, read.noise > 0 ? read.noise : 1);
  const double sigma = read.gap * per_inch;
  const auto reach = static_cast<std::ptrdiff_t>(std::ceil(5 * sigma));

  std::vector<double> signal(static_cast<std::size_t>(std::ceil(end)), 0.0);
  for (const Edge& e : edges) {
    const auto centre = static_cast<std::ptrdiff_t>(std::lround(e.at));
    for (std::ptrdiff_t s = centre - reach; s <= centre + reach; ++s) {
      if (s < 0 || s >= static_cast<std::ptrdiff_t>(signal.size())) continue;
      const double d = (static_cast<double>(s) - e.at) / sigma;
      signal[static_cast<std::size_t>(s)] += gain * e.change * std::exp(-0.5 * d * d);
    }
  }
  std::vector<std::uint8_t> out(signal.size());
  for (std::size_t s = 0; s < signal.size(); ++s) {
    const double v = signal[s] + (read.noise > 0 ? noise(rng) : 0.0);
    const long q = std::clamp(std::lround(v), -127L, 127L);
    out[s] = static_cast<std::uint8_t>(static_cast<std::int8_t>(q));
  }
  return out;
}

}  // namespace sim::usbscanner
