// The E-13B waveform reader on bars split by a hairline void (E13BDrawing's SplitBars): good
// print, whose void puts a weak fall and rise inside one stroke. Such a character reads as itself,
// never as two strokes' character and never as a reject.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BDrawing/SplitBars.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"
#include "recog_fixture.h"

namespace kvxrecog {
namespace {

using testing::MicrCall;

constexpr double kInchMm = 25.4;
constexpr double kSpeedMmPerS = 10 * kInchMm;  // the document's travel past the head
constexpr double kColumnMm = ::e13b::kGridInch * kInchMm;
constexpr double kPitchMm = ::e13b::kPitchInch * kInchMm;
constexpr double kLeadMm = 2 * kPitchMm;
constexpr double kFullEdge = 50;  // converter steps of a full-height edge's pulse

struct InkEdge {
  double atMm;
  double rise;  // share of the full height, positive where ink begins
};

// The edges the head meets in a line of characters drawn from the outline, left to right as
// printed, each with its bars split when `split` is set: the column edges of the drawing and
// each void's fall and rise.
std::vector<InkEdge> EdgesOfLine(const std::string& printed, bool split, double voidInch) {
  std::vector<InkEdge> edges;
  for (std::size_t r = 0; r < printed.size(); ++r) {
    const char code = printed[printed.size() - 1 - r];
    if (code == ' ') continue;
    const ::e13b::Character* ch = ::e13b::Find(code);
    const double start = kLeadMm + static_cast<double>(r) * kPitchMm;
    double previous = 0;
    for (int c = 0; c <= ::e13b::kMaxColumns; ++c) {
      const double extent = ch->Extent(c);
      if (extent != previous)
        edges.push_back({start + c * kColumnMm, (extent - previous) / ::e13b::kRows});
      previous = extent;
    }
    if (!split) continue;
    for (const ::e13b::HairlineVoid& v : ::e13b::SplitBars(*ch, voidInch)) {
      const double depth = (v.bottom - v.top) / ::e13b::kRows;
      edges.push_back({start + v.x * kColumnMm, -depth});
      edges.push_back({start + (v.x + v.width) * kColumnMm, depth});
    }
  }
  return edges;
}

// The head's signal: each edge a pulse through a read gap of the given spread, sampled at
// `rate` while the line moves past at the nominal speed.
std::vector<std::int8_t> Waveform(const std::vector<InkEdge>& edges, std::size_t places,
                                  double gapSigmaMm, std::uint32_t rate) {
  const double lengthMm = 2 * kLeadMm + static_cast<double>(places) * kPitchMm;
  const auto count = static_cast<std::size_t>(lengthMm / kSpeedMmPerS * rate);
  std::vector<std::int8_t> samples(count);
  for (std::size_t n = 0; n < count; ++n) {
    const double u = static_cast<double>(n) * kSpeedMmPerS / rate;
    double s = 0;
    for (const InkEdge& e : edges) {
      const double x = (u - e.atMm) / gapSigmaMm;
      if (std::abs(x) < 8) s += e.rise * std::exp(-0.5 * x * x);
    }
    samples[n] = static_cast<std::int8_t>(std::lround(std::clamp(kFullEdge * s, -127.0, 127.0)));
  }
  return samples;
}

std::string Read(const std::string& printed, bool split, double gapSigmaMm, std::uint32_t rate,
                 double voidInch = ::e13b::kPrintLimits.hairlineVoidInch) {
  MicrCall call(
      1, Waveform(EdgesOfLine(printed, split, voidInch), printed.size(), gapSigmaMm, rate), rate);
  if (call.Run() != 0) return "(failed)";
  return call.text;
}

// A narrow read gap and a wide one (a worn head), at the driver's rate and the reader's own.
struct Head {
  double gapSigmaMm;
  std::uint32_t rate;
};
constexpr Head kHeads[] = {{0.03, 27126}, {0.03, 9042}, {0.07, 27126}, {0.07, 9042}, {0.09, 27126}};

TEST(E13BVoid, SymbolsWhoseBarsAHairlineVoidSplitsReadAsThemselves) {
  for (const std::string line : {"T", "A", "D", "O", "T0123T", "O4567O", "A0000001990A", "D89D"}) {
    for (const Head& head : kHeads) {
      SCOPED_TRACE(line + " gap " + std::to_string(head.gapSigmaMm) + " at " +
                   std::to_string(head.rate));
      // Whole bars read as the line (the fixture itself), split bars read the same.
      EXPECT_EQ(Read(line, false, head.gapSigmaMm, head.rate), line);
      EXPECT_EQ(Read(line, true, head.gapSigmaMm, head.rate), line);
    }
  }
}

// A symbol whose square (its first bar, three stroke steps wide, one edge pair on its slots) a
// void splits from top to bottom, deeper than the voids' own test bears: wider than the
// hairline, so that the void's fall and rise stand at a half to three quarters of the bar's
// edge. The symbol's rule has no edge inside its square, so the fall and rise there are no
// strokes of its, and the symbol reads as itself, never as a reject or another character.
// The digits beside it are not split.
TEST(E13BVoid, ASquareSplitByADeepVoidReadsByTheSlotRules) {
  for (const std::string line : {"T", "O", "T0123T", "O4567O"}) {
    for (const double voidInch : {0.003, 0.004, 0.005}) {
      for (const Head& head : kHeads) {
        std::vector<InkEdge> edges;
        for (std::size_t r = 0; r < line.size(); ++r) {
          const char code = line[line.size() - 1 - r];
          const ::e13b::Edges e = ::e13b::EdgesOf(*::e13b::Find(code));
          const double start = kLeadMm + static_cast<double>(r) * kPitchMm;
          for (std::size_t j = 0; j < e.count; ++j)
            edges.push_back({start + e.at[j].slot * kColumnMm, e.at[j].rise / ::e13b::kRows});
          if (code != 'T' && code != 'O') continue;
          // The square: the first rise and the fall three steps on; the void down its middle.
          ASSERT_EQ(e.at[1].slot, 3) << code;
          const double depth = std::min(e.at[0].rise, -e.at[1].rise) / ::e13b::kRows;
          const double widthMm = voidInch * kInchMm;
          const double middle = start + 1.5 * kColumnMm;
          edges.push_back({middle - widthMm / 2, -depth});
          edges.push_back({middle + widthMm / 2, depth});
        }
        MicrCall call(1, Waveform(edges, line.size(), head.gapSigmaMm, head.rate), head.rate);
        ASSERT_EQ(call.Run(), 0);
        EXPECT_EQ(std::string(call.text), line)
            << "void " << voidInch << " in, read gap " << head.gapSigmaMm << " at " << head.rate;
      }
    }
  }
}

// Two strokes a gap of paper apart are not a void: every character of the outline whose ink
// falls at one slot and rises again at the next reads as itself with that gap narrowed to the
// least the print limits leave (each edge moved its whole tolerance into the gap: 0.010 inch).
TEST(E13BVoid, AGapBetweenTwoStrokesNarrowedToTheLimitIsNotTakenForAVoid) {
  const double moveMm = ::e13b::kPrintLimits.averageEdgeInch * kInchMm;
  int gaps = 0;
  for (const ::e13b::Character& ch : ::e13b::kFont) {
    const ::e13b::Edges e = ::e13b::EdgesOf(ch);
    for (std::size_t k = 0; k + 1 < e.count; ++k) {
      if (!(e.at[k].rise < 0 && e.at[k + 1].rise > 0 && e.at[k + 1].slot == e.at[k].slot + 1))
        continue;
      ++gaps;
      std::vector<InkEdge> edges;
      for (std::size_t j = 0; j < e.count; ++j) {
        const double shift = j == k ? moveMm : j == k + 1 ? -moveMm : 0;
        edges.push_back({kLeadMm + e.at[j].slot * kColumnMm + shift, e.at[j].rise / ::e13b::kRows});
      }
      for (const Head& head : kHeads) {
        MicrCall call(1, Waveform(edges, 1, head.gapSigmaMm, head.rate), head.rate);
        ASSERT_EQ(call.Run(), 0);
        EXPECT_EQ(std::string(call.text), std::string(1, ch.code))
            << ch.code << " gap after slot " << e.at[k].slot << ", read gap " << head.gapSigmaMm
            << " at " << head.rate;
      }
    }
  }
  EXPECT_GE(gaps, 4);  // the "6", "7", dash and on-us symbol have such gaps
}

// A small fall just before a stroke's rise is no void pair with that rise. Code lines of the
// project's own print across the print limits whose voids, spots and ragged edges left such a
// fall just before a stroke's rise (a "9"'s left stroke, a "2"'s and a
// "5"'s bars) read whole. Taken with the rise for a void, that stroke's rise went and the
// character was rejected.
TEST(E13BVoid, LinesWhoseSmallFallsLieJustBeforeARiseReadWhole) {
  struct Case {
    std::uint32_t seed;
    synth::Conditions (*level)(std::uint32_t);
    std::uint32_t rate;
    int outline = 0;
  };
  // Across the print limits at the driver's rate; at the high noise level a "2" whose weak
  // slot-3 rise follows a fall of noise half its size, and one whose faint rise (4 steps) follows
  // a fall of noise nearly as big; in the rounded outline a "9" whose slot-5 rise, at the noise
  // floor, follows a fall as faint.
  for (const Case& c :
       {Case{0xDE80000Du, synth::MeasuringPrint, 27126},
        Case{0xDE800019u, synth::MeasuringPrint, 27126},
        Case{0xDE800086u, synth::MeasuringPrint, 27126}, Case{0xDE802584u, synth::HighNoise, 9042},
        Case{0xDE80C9F8u, synth::HighNoise, 9042},
        Case{0xDE80500Fu, synth::MeasuringPrint, 27126, 3}}) {
    std::mt19937 rng(c.seed);
    synth::Conditions conditions = c.level(c.seed);
    conditions.rate = c.rate;
    conditions.outline = c.outline;
    const synth::Line line = synth::GenerateE13B(synth::RandomE13BLine(rng), conditions);
    MicrCall call(1, line.samples, conditions.rate);
    ASSERT_EQ(call.Run(), 0);
    EXPECT_EQ(call.Read(), line.readOrder) << std::hex << c.seed;
  }
}

}  // namespace
}  // namespace kvxrecog
