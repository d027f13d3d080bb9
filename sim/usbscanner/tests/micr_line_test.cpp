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
    std::vector<double> extents;
  } cases[] = {
      {'1', {4, 4, 9, 9}},                        // the foot, then the stem
      {'0', {9, 3, 3, 3, 3, 3, 9}},               // the uprights and the two bars between
      {'D', {3.6, 0, 3.6, 3.6, 0, 3.6, 3.6}},     // three short bars about the middle
      {'O', {4.5, 4.5, 4.5, 0, 5.5, 0, 5.5}},     // two squares, then two strokes
  };
  for (const auto& k : cases) {
    for (int col = 0; col < 8; ++col) {
      const double want = col < static_cast<int>(k.extents.size()) ? k.extents[col] : 0;
      EXPECT_NEAR(InkExtent(k.c, col), want, 1e-9) << k.c << " column " << col;
    }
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
  const std::vector<std::uint8_t> one = CodeLineWaveform("0", r);
  int highest = 0, lowest = 0;
  for (std::uint8_t b : one) {
    highest = std::max<int>(highest, static_cast<std::int8_t>(b));
    lowest = std::min<int>(lowest, static_cast<std::int8_t>(b));
  }
  // The zero's uprights are full height: the strongest pulses are the full peak.
  EXPECT_NEAR(highest, r.peak, 1);
  EXPECT_NEAR(lowest, -r.peak, 1);
  r.peak = 400;
  for (std::uint8_t b : CodeLineWaveform("0", r)) {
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
