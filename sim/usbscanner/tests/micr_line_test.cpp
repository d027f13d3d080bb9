// The read head's signal of a printed code line: summed up, it gives back the ink of each
// character column by column at the places the paper prints them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/paper/check_print.h"
#include "sim/usbscanner/micr_line.h"

namespace {

using sim::usbscanner::CodeLineWaveform;
using sim::usbscanner::InkExtent;
using sim::usbscanner::MagneticRead;

MagneticRead Clean() {
  MagneticRead r;
  r.noise = 0;
  r.gain_spread = 0;
  return r;
}

// The running sum of the samples, in 0.013-inch squares of ink height.
std::vector<double> InkSeen(const std::vector<std::uint8_t>& wave, const MagneticRead& r) {
  const double area = r.peak / 9 * r.gap * r.rate / r.speed * std::sqrt(2 * M_PI);
  std::vector<double> out;
  double sum = 0;
  for (std::uint8_t b : wave) {
    sum += static_cast<std::int8_t>(b);
    out.push_back(sum / area);
  }
  return out;
}

TEST(MicrLine, ColumnExtentsOfHandCountedCharacters) {
  // Right to left, as the head meets them.
  const struct {
    char c;
    std::vector<int> extents;
  } cases[] = {
      {'1', {9, 9, 4, 4}},
      {'0', {9, 9, 2, 2, 2, 9, 9}},
      {'D', {4, 0, 4, 0, 4, 0, 4}},
      {'O', {2, 2, 5, 5, 0, 5, 5}},
  };
  for (const auto& k : cases) {
    std::vector<int> got;
    for (int col = 0; col < 8; ++col) {
      if (col < static_cast<int>(k.extents.size())) got.push_back(InkExtent(k.c, col));
      else EXPECT_EQ(InkExtent(k.c, col), 0) << k.c << " beyond its width";
    }
    EXPECT_EQ(got, k.extents) << k.c;
  }
  EXPECT_EQ(InkExtent(' ', 0), 0);
  EXPECT_EQ(InkExtent('?', 0), 0);
}

TEST(MicrLine, TheSummedSignalIsEachCharactersInkAtItsPrintedPlace) {
  const MagneticRead r = [] {
    MagneticRead m = Clean();
    m.run_in_ms = 108;
    return m;
  }();
  const std::string printed = "T011000015T 1234567890O 0101 D 2A";
  const std::vector<std::uint8_t> wave = CodeLineWaveform(printed, r);
  const std::vector<double> ink = InkSeen(wave, r);
  const double per_inch = r.rate / r.speed;
  const double run_in = 108 * r.rate / 1000;
  const std::vector<int> cells = sim::paper::CodeLineCells(printed);
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const double right = sim::paper::CellRightEdge(cells[i]);
    // Between characters the head sees no ink; the converter's rounding adds up along the line,
    // so each character is measured from just before its right edge.
    const auto gap = static_cast<std::size_t>(std::lround(run_in + (right - 0.015) * per_inch));
    const auto next = static_cast<std::size_t>(std::lround(run_in + (right + 0.11) * per_inch));
    EXPECT_NEAR(ink[next] - ink[gap], 0, 0.15) << "after '" << printed[i] << "' at " << i;
    for (int col = 0; col < 7; ++col) {
      const double middle = run_in + (right + (col + 0.5) * 0.013) * per_inch;
      const auto at = static_cast<std::size_t>(std::lround(middle));
      ASSERT_LT(at, ink.size());
      EXPECT_NEAR(ink[at] - ink[gap], InkExtent(printed[i], col), 0.15)
          << "'" << printed[i] << "' at " << i << ", column " << col;
    }
  }
  // The run-in and the check's right margin are quiet; a quarter inch follows the last character.
  const double first = sim::paper::CellRightEdge(cells.back());
  for (std::size_t s = 0; s + 40 < static_cast<std::size_t>(run_in + first * per_inch); ++s) {
    ASSERT_EQ(wave[s], 0) << s;
  }
  const double last_left = sim::paper::CellRightEdge(cells.front()) + 0.125;
  EXPECT_NEAR(static_cast<double>(wave.size()), run_in + (last_left + 0.25) * per_inch, 1);
}

TEST(MicrLine, PulsesAreSignedByTheEdgeAndClippedByTheConverter) {
  MagneticRead r = Clean();
  const std::vector<std::uint8_t> one = CodeLineWaveform("A", r);
  int highest = 0, lowest = 0;
  for (std::uint8_t b : one) {
    highest = std::max<int>(highest, static_cast<std::int8_t>(b));
    lowest = std::min<int>(lowest, static_cast<std::int8_t>(b));
  }
  // The amount symbol's outer bars are full height: the strongest pulses are the full peak.
  EXPECT_NEAR(highest, r.peak, 1);
  EXPECT_NEAR(lowest, -r.peak, 1);
  r.peak = 400;
  for (std::uint8_t b : CodeLineWaveform("A", r)) {
    const int v = static_cast<std::int8_t>(b);
    ASSERT_TRUE(v >= -127 && v <= 127);
  }
  // Noise and gain come from the seed: the same seed gives the same samples, another differs.
  MagneticRead a;
  a.seed = 5;
  MagneticRead b = a;
  EXPECT_EQ(CodeLineWaveform("T0T", a), CodeLineWaveform("T0T", b));
  b.seed = 6;
  EXPECT_NE(CodeLineWaveform("T0T", a), CodeLineWaveform("T0T", b));
}

}  // namespace
