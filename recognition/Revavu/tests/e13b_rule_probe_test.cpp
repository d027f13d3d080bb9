// The E-13B recogniser on characters drawn from their slot rules alone (the shapes of
// synth::E13BProbeShapes: edges only on the slots a character must or may have, each inner edge in
// turn swept from a twentieth of the first rise's strength to all of it), lines of ten like
// shapes through a narrow and a wide read gap, on the recognisers' unsigned samples at two speed
// settings. A shape is read as its character or rejected, never named as another, at every
// strength; and each edge's sweep of the shape with only the edges the character must have reads
// over a range of strengths.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"
#include "read_e13b.h"

namespace revavu {
namespace {

namespace synth = kvxrecog::synth;

constexpr std::array<double, 8> kStrengths = {0.05, 0.1, 0.2, 0.3, 0.45, 0.6, 0.8, 1.0};
// Speed settings: about 27,130 samples a second, and the fastest setting.
constexpr std::array<std::int32_t, 2> kSpeeds = {2713, 3999};
constexpr int kWholeShare = 95;

using testing::ReadE13B;

class RuleProbe : public ::testing::TestWithParam<char> {};

TEST_P(RuleProbe, ReadsAsItselfNeverAsAnother) {
  const char code = GetParam();
  std::uint32_t seed = 0x9B110000u + static_cast<std::uint32_t>(code) * 256;
  int wrong = 0;
  std::string faults;
  std::map<std::pair<std::size_t, int>, bool> sweepReads;
  const auto probes = synth::E13BProbeShapes(code, kStrengths);
  ASSERT_FALSE(probes.empty());
  for (const synth::E13BProbe& probe : probes) {
    const std::vector<synth::E13BGlyph> shapes(10, probe.glyph);
    int readHere = 0;
    int placesHere = 0;
    for (double gap : {0.03, synth::kWideGapSigmaMm}) {
      for (std::int32_t speed : kSpeeds) {
        synth::Conditions k = synth::StandardNoise(++seed);
        k.rate = synth::RateOfSpeedSetting(speed);
        k.gapSigmaMm = gap;
        const std::string text = ReadE13B(synth::GenerateE13BShapes(shapes, k), speed);
        int read = 0;
        int other = 0;
        for (char c : text) {
          if (c == code) {
            ++read;
          } else if (c != '?' && c != ' ') {
            ++other;
          }
        }
        wrong += other;
        if ((other > 0 || text.size() != 10 || (read < 10 && faults.size() < 1500)) && faults.size() < 4000) {
          char what[160];
          std::snprintf(what, sizeof what, "%c: slot %d at %.2f (%zu edges), gap %.2f mm, speed %d: \"%s\"\n", code,
                        probe.sweptSlot, probe.share, probe.edges, gap, speed, text.c_str());
          faults += what;
        }
        readHere += read;
        placesHere += 10;
      }
    }
    bool& reads = sweepReads[{probe.edges, probe.sweptSlot}];
    reads = reads || readHere * 100 >= placesHere * kWholeShare;
  }
  EXPECT_EQ(wrong, 0) << faults;
  const std::size_t fewest = sweepReads.begin()->first.first;
  for (const auto& [edge, reads] : sweepReads) {
    if (edge.first != fewest) continue;
    EXPECT_TRUE(reads) << code << ": the edge at slot " << edge.second << " reads at no strength\n" << faults;
  }
}

INSTANTIATE_TEST_SUITE_P(E13B, RuleProbe, ::testing::ValuesIn(std::vector<char>{'0', '1', '2', '3', '4', '5', '6',
                                                                                 '7', '8', '9', 'T', 'D', 'A', 'O'}),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(1, info.param == 'T'   ? 't'
                                                 : info.param == 'D' ? 'd'
                                                 : info.param == 'A' ? 'a'
                                                 : info.param == 'O' ? 'o'
                                                                     : info.param);
                         });

}  // namespace
}  // namespace revavu
