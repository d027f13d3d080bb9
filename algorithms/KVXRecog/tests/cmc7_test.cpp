// The CMC-7 reader: generated lines end to end at every accepted rate, and the window rules on
// hand-made peak windows whose distances follow the font's geometry (a bar's two edges 24 units
// apart, 48 units from bar to bar over a short gap and 80 over a long one).
#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "KVXRecog/readers/Cmc7Reader.h"
#include "KVXRecog/Synth.h"
#include "recog_fixture.h"

namespace kvxrecog {
namespace {

using testing::MicrCall;

TEST(Cmc7Reading, GeneratedLinesReadAsPrintedAtEveryRateWindow) {
  const std::string printed = "0123456789 /#=>^  9876543210";
  for (std::uint32_t rate : {13563u, 16562u, 24127u, 27126u, 50000u, 150000u}) {
    SCOPED_TRACE(rate);
    synth::Conditions conditions = synth::StandardNoise(11);
    conditions.rate = rate;
    const synth::Line line = synth::GenerateCmc7(printed, conditions);
    MicrCall call(2, line.samples, rate);
    ASSERT_EQ(call.Run(), 0);
    EXPECT_EQ(std::string(call.text), printed);
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.Read(), line.readOrder);
    // Positions count the caller's samples: the first edge of each character, within a bar.
    ASSERT_EQ(static_cast<std::size_t>(call.count), line.positions.size());
    for (std::size_t i = 0; i < line.positions.size(); ++i) {
      EXPECT_NEAR(call.positions[i], line.positions[i], line.pitchSamples / 20) << i;
    }
  }
}

cmc7::Window MakeWindow(std::initializer_list<std::pair<int, int>> peaks) {
  cmc7::Window w;
  for (const auto& [amplitude, distance] : peaks) {
    w.Push(Peak{amplitude, static_cast<std::uint16_t>(1000 + distance), distance});
  }
  return w;
}

// A character's fourteen edges from the bars' leading edges.
cmc7::Window Bars(std::initializer_list<int> leading, int strength = 50) {
  cmc7::Window w;
  for (int at : leading) {
    w.Push(Peak{strength, static_cast<std::uint16_t>(1000 + at), at});
    w.Push(Peak{-strength, static_cast<std::uint16_t>(1000 + at + 24), at + 24});
  }
  return w;
}

TEST(Cmc7Window, SevenBarsAreNamedByTheirTwoLongGaps) {
  // Long gaps 3 and 4: "2".
  EXPECT_EQ(cmc7::Decode(Bars({0, 48, 96, 144, 224, 304, 352})), 2);
  // Long gaps 0 and 1: "^"; 2 and 3: "0".
  EXPECT_EQ(cmc7::Decode(Bars({0, 80, 160, 208, 256, 304, 352})), 14);
  EXPECT_EQ(cmc7::Decode(Bars({0, 48, 96, 176, 256, 304, 352})), 0);
  // Long gaps 2 and 5: "4"; 2 and 4: "9".
  EXPECT_EQ(cmc7::Decode(Bars({0, 48, 96, 176, 224, 272, 352})), 4);
  EXPECT_EQ(cmc7::Decode(Bars({0, 48, 96, 176, 224, 304, 352})), 9);
  // Three long gaps of one length (1, 2 and 3): the earlier two win, "5".
  EXPECT_EQ(cmc7::Decode(Bars({0, 48, 128, 208, 288, 336, 384})), 5);
}

TEST(Cmc7Window, SixBarsAreNamedByTheLongGapsBetweenEdges) {
  // "0" with its sixth bar too weak to count as a bar.
  cmc7::Window w = MakeWindow({{50, 0}, {-50, 24}, {50, 48}, {-50, 72}, {50, 96}, {-50, 120},
                               {50, 176}, {-50, 200}, {50, 256}, {-50, 280}, {4, 304},
                               {-4, 328}, {50, 352}, {-50, 376}});
  EXPECT_EQ(cmc7::Decode(w), 0);
}

TEST(Cmc7Window, UnreadableWindowsAreRejects) {
  // Edges crowded into a few units: the long-gap measure has no unit to count in.
  EXPECT_EQ(cmc7::Decode(MakeWindow({{50, 0}, {-50, 1}, {50, 2}, {-50, 3}, {50, 4}, {-50, 5},
                                     {50, 6}, {-50, 7}})),
            cmc7::kReject);
  // The first peak is too weak to be a bar.
  EXPECT_EQ(cmc7::Decode(MakeWindow({{4, 0}, {-50, 24}, {50, 48}, {-50, 72}, {50, 96},
                                     {-50, 120}, {50, 176}, {-50, 200}})),
            cmc7::kReject);
  // Two bars only.
  EXPECT_EQ(cmc7::Decode(MakeWindow({{50, 0}, {-50, 24}, {50, 48}, {-50, 72}, {3, 96},
                                     {-3, 120}, {3, 176}, {-3, 200}})),
            cmc7::kReject);
  // Fewer than seven peaks.
  EXPECT_EQ(cmc7::Decode(Bars({0, 48, 96})), cmc7::kReject);
}

TEST(Cmc7Window, StartTest) {
  EXPECT_TRUE(cmc7::StartTest(Bars({0, 48, 96, 176, 256, 304, 352})));
  // Five peaks are never a character start, however strong.
  EXPECT_FALSE(cmc7::StartTest(MakeWindow({{60, 0}, {-60, 24}, {60, 48}, {-60, 72}, {60, 96}})));
  // A noise pulse ahead of a character.
  cmc7::Window w = Bars({100, 148, 196, 276, 356, 404, 452});
  cmc7::Window noisy = MakeWindow({{3, 0}});
  for (std::size_t i = 0; i < w.size(); ++i) noisy.Push(w[i]);
  EXPECT_FALSE(cmc7::StartTest(noisy));
  // A first peak dwarfed by a later one close behind it.
  EXPECT_FALSE(cmc7::StartTest(MakeWindow(
      {{8, 0}, {-70, 24}, {70, 48}, {-70, 72}, {70, 96}, {-70, 120}, {70, 176}})));
}

TEST(Cmc7Window, CompletenessNeedsTheWholeCharacter) {
  EXPECT_TRUE(cmc7::Complete(Bars({0, 48, 96, 176, 256, 304, 352})));
  EXPECT_FALSE(cmc7::Complete(Bars({0, 48, 96, 176, 256})));
}

TEST(Cmc7Window, MergingDropsDoubleEdgesAndTrailingRipples) {
  cmc7::Window w = MakeWindow({{50, 0}, {-50, 24}, {30, 40}, {50, 48}, {-50, 72}, {50, 96},
                               {-50, 120}, {50, 176}, {-50, 200}, {6, 230}});
  cmc7::MergeAndTrim(w);
  ASSERT_EQ(w.size(), 8u);
  EXPECT_EQ(w[2].amplitude, 50);  // the weaker of two close positive edges went
  EXPECT_EQ(w[7].amplitude, -50);  // the weak positive ripple at the end went
}

TEST(Cmc7Record, SpacesFillEmptyPlaces) {
  const struct {
    int gap;
    int spaces;
  } cases[] = {{500, 0}, {703, 0}, {704, 1}, {1000, 1}, {1203, 1}, {1204, 2}};
  for (const auto& c : cases) {
    cmc7::RawRecord record;
    record.Append(1, 0, 100);
    record.Append(2, 0, static_cast<std::uint16_t>(100 + c.gap));
    EXPECT_EQ(record.size(), 2u + static_cast<std::size_t>(c.spaces)) << c.gap;
  }
}

TEST(Cmc7Record, The131stEntrySetsTheOverflowMark) {
  cmc7::RawRecord record;
  for (int i = 0; i < 130; ++i) record.Append(3, i, static_cast<std::uint16_t>(500 * i));
  EXPECT_FALSE(record.overflow());
  EXPECT_EQ(record.size(), 130u);
  record.Append(4, 130, static_cast<std::uint16_t>(500 * 130));
  EXPECT_TRUE(record.overflow());
  LineRecord line;
  record.ToLine(line);
  EXPECT_EQ(line.count, 130u);
  EXPECT_EQ(line.characters[129].character, '3');
}

// The text of a reading of prepared samples, spaces for empty places.
std::string ReadPrepared(std::span<const std::int8_t> samples, std::uint32_t rate) {
  PreparedWaveform w;
  w.samples = samples;
  w.scale = TimeScale(rate);
  w.rate = rate;
  LineRecord line;
  ReadCmc7Waveform(w, line);
  std::string text;
  for (const LineCharacter& c : line.view()) text += c.character;
  return text;
}

TEST(Cmc7Reading, ANoisePulseInAnEmptyPlaceDoesNotCostTheNextCharacterItsFirstBars) {
  // A small pulse in an empty place opens a window that the head's travel closes while the next
  // character's first bars are in it. The pulse is no character start; once it is dropped, what
  // is left is the start of a character still under the head and stays in the window, at
  // whatever distance before the character the pulse lay.
  synth::Conditions quiet;
  quiet.seed = 0x7AB40001u;
  quiet.rate = 27126;
  quiet.gainSpread = quiet.noise = quiet.speedJitter = quiet.drift = quiet.inkSpread = 0;
  quiet.edgeErrorMm = 0;
  const synth::Line line = synth::GenerateCmc7("80 4", quiet);
  // Read from the line's end: the head meets "4" first, then the empty place, then "0" (an empty place is no character of the line record).
  ASSERT_EQ(ReadPrepared(line.samples, quiet.rate), "408");
  const double unitsPerSample = TimeScale(quiet.rate) / 512.0;
  const std::int32_t zero = line.positions[1];  // where the head meets the "0"
  int misread = 0;
  for (int units = 300; units <= 410; units += 2) {
    std::vector<std::int8_t> noisy = line.samples;
    const auto at = static_cast<std::size_t>(zero - static_cast<int>(units / unitsPerSample));
    noisy[at - 1] = 2;
    noisy[at] = 4;
    noisy[at + 1] = 2;
    if (ReadPrepared(noisy, quiet.rate) != "408") {
      ++misread;
      ADD_FAILURE() << "pulse " << units << " units before the \"0\": "
                    << ReadPrepared(noisy, quiet.rate);
    }
  }
  EXPECT_EQ(misread, 0);
}

}  // namespace
}  // namespace kvxrecog
