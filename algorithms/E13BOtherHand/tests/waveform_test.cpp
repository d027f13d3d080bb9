// The head's waveform of each character against the E-13B edge signatures, the signal's scale,
// level and noise, and where each character's first pulse falls.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "e13b_other_hand/other_hand.h"
#include "pulses.h"

namespace e13b_other_hand {
namespace {

using testing::FindPulses;
using testing::Pulse;

// The E-13B edge signatures, in grid squares counted from a character's first (rightmost) edge,
// + where the head enters ink and - where it leaves it: the places that must hold a pulse
// (magnitudes) and every signed place where a pulse other than the first may fall. Written down
// from the published description of the characters' signals, not from this drawing.
struct Signature {
  char code;
  std::vector<int> required;
  std::vector<int> allowed;
};
const std::vector<Signature> kSignatures = {
    {'0', {1, 6, 7}, {-1, 6, -7}},
    {'1', {2, 4}, {2, -4, -3}},
    {'2', {1, 3, 4}, {-1, 3, -4}},
    {'3', {1, 2, 5}, {1, -2, -5}},
    {'4', {2, 4, 6}, {-2, 4, -6}},
    {'5', {1, 4, 5}, {-1, 4, -5}},
    {'6', {2, 5, 6}, {-6, 5, 2, -1, -3}},
    {'7', {1, 2, 3, 5}, {-1, 2, -3, -5, 4}},
    {'8', {1, 2, 5, 7}, {1, -2, 5, -7, -6}},
    {'9', {2, 5, 6}, {-2, 5, -6, -1}},
    {'T', {3, 5, 7}, {-3, 5, -7}},
    {'D', {1, 2, 4, 5, 7}, {-1, 2, -4, 5, -7}},
    {'A', {2, 3, 4, 5, 7}, {-2, 3, -4, 5, -7}},
    {'O', {3, 4, 5, 6, 7}, {-3, 4, -5, 6, -7}},
};

struct CharacterPulses {
  std::vector<int> slots;        // signed places, the first pulse included (0)
  std::vector<double> residual;  // distance from the grid place, squares
  std::vector<double> values;
};

// The pulses of a printed character: from just before its first edge to 7.5 squares past it.
CharacterPulses PulsesOf(const PrintedLine& line, const PrintedCharacter& c, double threshold,
                         bool sharpened = false) {
  const Waveform& w = line.waveform;
  const double per_square = kSquareIn / w.speed_ips * w.sample_rate_hz;
  const int k = std::max(1, static_cast<int>(std::lround(0.004 / w.speed_ips * w.sample_rate_hz)));
  const std::vector<Pulse> all =
      sharpened ? testing::FindPulsesSharpened(w.samples, threshold, 0.5 * per_square, k)
                : FindPulses(w.samples, threshold, 0.5 * per_square);
  CharacterPulses out;
  for (const Pulse& p : all) {
    const double d = (p.sample - c.first_edge_sample) / per_square;
    if (d < -0.45 || d > 7.5) continue;
    const int cell = static_cast<int>(std::lround(d));
    out.slots.push_back(p.value > 0 ? cell : -cell);
    out.residual.push_back(d - cell);
    out.values.push_back(p.value);
  }
  return out;
}

std::string Describe(const CharacterPulses& p) {
  std::string s;
  for (std::size_t i = 0; i < p.slots.size(); ++i) {
    s += std::to_string(p.slots[i]) + "(" + std::to_string(static_cast<int>(p.values[i])) + ") ";
  }
  return s;
}

void ExpectSignature(const CharacterPulses& p, const Signature& sig, double max_residual,
                     const std::string& where) {
  SCOPED_TRACE(where + " '" + std::string(1, sig.code) + "': " + Describe(p));
  ASSERT_FALSE(p.slots.empty());
  EXPECT_EQ(p.slots[0], 0);
  EXPECT_GT(p.values[0], 0);
  std::set<int> magnitudes;
  for (std::size_t i = 1; i < p.slots.size(); ++i) {
    EXPECT_NE(std::find(sig.allowed.begin(), sig.allowed.end(), p.slots[i]), sig.allowed.end())
        << "pulse at " << p.slots[i];
    magnitudes.insert(std::abs(p.slots[i]));
  }
  for (int r : sig.required) EXPECT_TRUE(magnitudes.count(r)) << "no pulse at " << r;
  for (double r : p.residual) EXPECT_LT(std::fabs(r), max_residual);
}

std::string AllCharacters() {
  std::string s;
  for (const Signature& sig : kSignatures) s += sig.code;
  return s;
}

LineRequest WaveformOnly(Hand hand) {
  LineRequest r;
  r.text = AllCharacters();
  r.hand = hand;
  r.want_image = false;
  return r;
}

// Every hand, clean, at the rates a reader takes: each character's pulses sit on the grid
// places of its signature.
TEST(WaveformTest, EveryHandShowsEachCharactersSignature) {
  struct Case {
    double rate;
    double speed;
    double sigma;
  };
  const Case cases[] = {{27126, 10, 0.004}, {9042, 10, 0.004}, {32400, 10, 0.004},
                        {100000, 10, 0.004}, {27126, 8, 0.004}, {27126, 10, 0.0025},
                        {27126, 10, 0.0045}};
  for (Hand hand : {Hand::kBlock, Hand::kRound, Hand::kHeavy}) {
    for (const Case& c : cases) {
      LineRequest r = WaveformOnly(hand);
      r.sample_rate_hz = c.rate;
      r.speed_ips = c.speed;
      r.head.sigma_in = c.sigma;
      auto line = PrintLine(r);
      ASSERT_TRUE(line.ok()) << line.status().ToString();
      ASSERT_EQ(line->characters.size(), kSignatures.size());
      for (std::size_t i = 0; i < kSignatures.size(); ++i) {
        ExpectSignature(PulsesOf(*line, line->characters[i], 0.08 * r.unit_peak),
                        kSignatures[i], 0.2,
                        std::string(HandName(hand)) + " at " + std::to_string(c.rate) +
                            " sigma " + std::to_string(c.sigma));
      }
    }
  }
}

// Print varied to the full limits keeps every signature; pulses may move, within half a
// square, but not to another place. Skew smears the edges of tall strokes, so neighbours of one
// sign a square apart may show as a peak and a shoulder: the sharpened finder separates them.
// Pulses count from 10 % of the line's level: above what a tolerated void can make (0.008 in
// out of a 0.117-in column, 7 %), below the weakest edge of any signature (1.5 squares, 17 %).
TEST(WaveformTest, SignaturesHoldAcrossTheToleratedVariation) {
  for (Hand hand : {Hand::kBlock, Hand::kRound, Hand::kHeavy}) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
      LineRequest r = WaveformOnly(hand);
      r.variation = Variation{};
      r.variation.waveform_noise = false;
      r.seed = seed;
      auto line = PrintLine(r);
      ASSERT_TRUE(line.ok());
      for (std::size_t i = 0; i < kSignatures.size(); ++i) {
        ExpectSignature(PulsesOf(*line, line->characters[i],
                                 0.10 * r.unit_peak * line->signal_level, true),
                        kSignatures[i], 0.45,
                        std::string(HandName(hand)) + " seed " + std::to_string(seed));
      }
    }
  }
}

}  // namespace
}  // namespace e13b_other_hand
