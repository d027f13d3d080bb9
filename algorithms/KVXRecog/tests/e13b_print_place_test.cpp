// The E-13B waveform reader never returns a blank where print stands: a character it cannot
// frame or name is a reject in its own place, and the line is flagged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/Blocks.h"
#include "recog_fixture.h"

namespace kvxrecog {
namespace {

using testing::MicrCall;

constexpr double kInchMm = 25.4;
constexpr double kSpeedMmPerS = 10 * kInchMm;  // the document's travel past the head
constexpr double kColumnMm = ::e13b::kGridInch * kInchMm;
constexpr double kPitchMm = ::e13b::kPitchInch * kInchMm;
constexpr double kLeadMm = 2 * kPitchMm;
constexpr double kHalfSignal = 25;  // converter steps of a full-height edge at half the nominal
constexpr double kNoiseSteps = 1.5;

// The ink's vertical extent of each column, from the character's right edge, as a share of the
// full height.
using Extents = std::vector<double>;

Extents ExtentsOf(char code, int outline) {
  const ::e13b::Character* ch = ::e13b::Find(code, outline);
  Extents e;
  for (int c = 0; c < ch->width; ++c) e.push_back(ch->Extent(c) / ::e13b::kRows);
  return e;
}

// The head's signal of the places in the order the head meets them (the rightmost first): each
// change of a column's extent a pulse through a narrow read gap, with the converter's noise.
std::vector<std::int8_t> Waveform(const std::vector<Extents>& places, std::uint32_t rate,
                                  std::uint32_t seed) {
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
  constexpr double kGapSigmaMm = 0.03;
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

// A light "8" or "3" of each outline at half the nominal signal, before and after a "1" and
// after an on-us symbol: its first column (the "8"'s lower bowl, the "3"'s two squares) at 0.3
// or 0.45 of the height and its bars at their drawn height or half of it, so that its first
// rises stand at about the significance level and its window may start late, fall to the noise
// rules or lose its first peaks. Whatever the reader names it, every printed place comes back
// as a character or a reject, never as a blank or nothing, and a line with a reject is flagged.
// (Before, 72 of these 768 lines came back with a blank where a character stood, some of them
// with no flag at all, read "1 1" or "O 1", and 135 with characters missing, 6 of them read as
// nothing.)
TEST(E13BPrintPlace, ALightCharacterAtHalfSignalIsNeverABlank) {
  for (const char code : {'8', '3'}) {
    for (int outline = 0; outline < ::e13b::kOutlineCount; ++outline) {
      for (const double first : {0.3, 0.45}) {
        for (const double bars : {0.5, 1.0}) {
          Extents light = ExtentsOf(code, outline);
          light[0] = first;
          for (std::size_t c = 1; c < light.size(); ++c)
            if (light[c] < 0.8) light[c] *= bars;
          for (const std::string_view printed : {"1X1", "OX1", "X1", "1X"}) {
            std::vector<Extents> places;
            for (auto it = printed.rbegin(); it != printed.rend(); ++it) {
              places.push_back(*it == 'X' ? light : ExtentsOf(*it, outline));
            }
            for (const std::uint32_t rate : {27126u, 9042u}) {
              for (std::uint32_t seed = 0; seed < 3; ++seed) {
                SCOPED_TRACE(::testing::Message()
                             << code << " of outline " << outline << ", first column " << first
                             << ", bars " << bars << " in \"" << printed << "\" at " << rate
                             << ", noise seed " << seed);
                MicrCall call(1, Waveform(places, rate, seed), rate);
                ASSERT_EQ(call.Run(), 0);
                EXPECT_EQ(call.count, static_cast<int>(printed.size()));
                EXPECT_EQ(std::string(call.text).find(' '), std::string::npos) << call.text;
                EXPECT_EQ(call.Read().find('?') != std::string::npos,
                          (call.status & kRecogHasReject) != 0);
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kvxrecog
