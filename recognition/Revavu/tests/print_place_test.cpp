// The E-13B engine never returns a blank where print stands: a light character at half the
// nominal signal comes back as a character or a reject in its place, never as a space or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"

namespace revavu {
namespace {

namespace synth = kvxrecog::synth;

constexpr double kInchMm = 25.4;
constexpr double kSpeedMmPerS = 10 * kInchMm;
constexpr double kColumnMm = ::e13b::kGridInch * kInchMm;
constexpr double kPitchMm = ::e13b::kPitchInch * kInchMm;
constexpr double kLeadMm = 2 * kPitchMm;
constexpr double kHalfSignal = 25;  // converter steps of a full-height edge at half the nominal

using Extents = std::vector<double>;

Extents ExtentsOf(char code, int outline) {
  const ::e13b::Character* ch = ::e13b::Find(code, outline);
  Extents e;
  for (int c = 0; c < ch->width; ++c) e.push_back(ch->Extent(c) / ::e13b::kRows);
  return e;
}

// The head's signal of the places in the order the head meets them: each change of a column's
// extent a pulse through a narrow read gap, with the converter's noise.
synth::Line Waveform(const std::vector<Extents>& places, std::uint32_t rate, std::uint32_t seed) {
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
  std::normal_distribution<double> noise(0, 1.5);
  const double lengthMm = 2 * kLeadMm + static_cast<double>(places.size()) * kPitchMm;
  const auto count = static_cast<std::size_t>(lengthMm / kSpeedMmPerS * rate);
  synth::Line line;
  line.samples.resize(count);
  for (std::size_t n = 0; n < count; ++n) {
    const double u = static_cast<double>(n) * kSpeedMmPerS / rate;
    double s = 0;
    for (const Edge& e : edges) {
      const double x = (u - e.atMm) / kGapSigmaMm;
      if (std::abs(x) < 8) s += e.rise * std::exp(-0.5 * x * x);
    }
    line.samples[n] =
        static_cast<std::int8_t>(std::lround(std::clamp(kHalfSignal * s + noise(rng), -127.0, 127.0)));
  }
  return line;
}

// A light "8" or "3" of each outline (its first column at 0.3 or 0.45 of the height, its bars at
// their drawn height or half of it) at half the nominal signal, beside a "1" and an on-us symbol,
// at two speed settings.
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
            for (auto it = printed.rbegin(); it != printed.rend(); ++it)
              places.push_back(*it == 'X' ? light : ExtentsOf(*it, outline));
            for (const std::int32_t speed : {2713, 2001}) {
              for (std::uint32_t seed = 0; seed < 3; ++seed) {
                SCOPED_TRACE(::testing::Message()
                             << code << " of outline " << outline << ", first column " << first
                             << ", bars " << bars << " in \"" << printed << "\" at speed "
                             << speed << ", noise seed " << seed);
                const synth::Line line = Waveform(places, synth::RateOfSpeedSetting(speed), seed);
                auto result = std::make_unique<Result>();
                ASSERT_TRUE(
                    Recognise(kE13BBuild, synth::InkBelowRest(line), speed * 10, nullptr, *result)
                        .ok());
                const std::string text(result->text.data(), result->textLength);
                EXPECT_EQ(result->record.count, printed.size()) << text;
                EXPECT_EQ(text.find(' '), std::string::npos) << text;
                const bool marked = text.find('?') != std::string::npos;
                EXPECT_EQ(marked, result->rejectCount > 0) << text;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace revavu
