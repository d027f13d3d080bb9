// The E-13B waveform reader on characters drawn from their slot rules alone, by no hand in
// particular: for every character, lines of ten like shapes whose edges lie only on the slots the
// character must or may have, each inner edge in turn swept from a twentieth of the first rise's
// strength to all of it, read through a narrow and a wide read gap at 27,126 and 9,500 samples a
// second. A shape is read as its character or rejected, never named as another, at every
// strength; and each edge's sweep of the shape with only the edges the character must have reads
// over a range of strengths (outside it the character's shape rules or the noise reject it).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "KVXRecog/Synth.h"
#include "recog_fixture.h"

namespace kvxrecog {
namespace {

using testing::MicrCall;

constexpr std::array<double, 8> kStrengths = {0.05, 0.1, 0.2, 0.3, 0.45, 0.6, 0.8, 1.0};
// A strength reads when this share (per cent) of its places across the four conditions read: a
// shape at the border of its character's shape rule may lose a place to the noise.
constexpr int kWholeShare = 95;
struct Tally {
  int places = 0;
  int wrong = 0;
  // For each swept edge (by edge count and signed slot), whether some strength read (all but a
  // stray reject) across the conditions.
  std::map<std::pair<std::size_t, int>, bool> sweepReads;
  std::string firstFaults;
  void Note(const std::string& what) {
    if (firstFaults.size() < 1500) firstFaults += what + "\n";
  }
};

void ReadProbes(char code, Tally& tally) {
  std::uint32_t seed = 0x9B100000u + static_cast<std::uint32_t>(code) * 256;
  for (const synth::E13BProbe& probe : synth::E13BProbeShapes(code, kStrengths)) {
    const std::vector<synth::E13BGlyph> line(10, probe.glyph);
    int readHere = 0;
    int placesHere = 0;
    for (double gap : {0.03, synth::kWideGapSigmaMm}) {
      for (std::uint32_t rate : {27126u, 9500u}) {
        synth::Conditions k = synth::StandardNoise(++seed);
        k.rate = rate;
        k.gapSigmaMm = gap;
        const synth::Line printed = synth::GenerateE13BShapes(line, k);
        MicrCall call(1, printed.samples, rate);
        ASSERT_EQ(call.Run(), 0);
        const std::string text(call.text);
        char what[160];
        std::snprintf(what, sizeof what, "%c: slot %d at %.2f of the strongest (%zu edges), gap %.2f mm, %u/s: \"%s\"",
                      code, probe.sweptSlot, probe.share, probe.edges, gap, rate, text.c_str());
        tally.places += 10;
        int read = 0;
        for (char c : text) {
          if (c == code) {
            ++read;
          } else if (c != '?' && c != ' ') {
            ++tally.wrong;
            tally.Note(what);
          }
        }
        if (text.size() > 10) tally.Note(what);
        readHere += read;
        placesHere += 10;
      }
    }
    bool& reads = tally.sweepReads[{probe.edges, probe.sweptSlot}];
    reads = reads || readHere * 100 >= placesHere * kWholeShare;
  }
}

class RuleProbe : public ::testing::TestWithParam<char> {};

TEST_P(RuleProbe, ReadsAsItselfNeverAsAnother) {
  Tally tally;
  ReadProbes(GetParam(), tally);
  EXPECT_GT(tally.places, 0);
  EXPECT_EQ(tally.wrong, 0) << tally.firstFaults;
  // The shapes with the edges the character must have read over some range of each edge's
  // strength; those with every edge it may have as well are held only to naming no other
  // character (their proportions, half the first rise on every other edge, may break the
  // character's shape rule at every strength).
  const std::size_t fewest = tally.sweepReads.empty() ? 0 : tally.sweepReads.begin()->first.first;
  for (const auto& [edge, reads] : tally.sweepReads) {
    if (edge.first != fewest) continue;
    EXPECT_TRUE(reads) << GetParam() << ": the edge at slot " << edge.second << " of " << edge.first
                       << " edges reads at no strength";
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
}  // namespace kvxrecog
