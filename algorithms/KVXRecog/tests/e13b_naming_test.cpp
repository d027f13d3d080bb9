// Naming E-13B characters: the grid slots, the table look-up bounds, and the checked-in tables
// against the builder's output.
#include <gtest/gtest.h>

#include <string_view>

#include <cmath>
#include <fstream>
#include <sstream>
#include <initializer_list>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/readers/E13BNaming.h"
#include "E13BTableBuilder.h"
#include "KVXRecog/Synth.h"
#include "builder_output.h"
#include "recog_fixture.h"

namespace kvxrecog {
namespace {

TEST(E13BTables, CheckedInTablesAreTheBuildersOutput) {
  testing::ExpectBuildersOutput(KVXRECOG_TABLES_HEADER, e13b::BuildTablesSource());
}

}  // namespace
}  // namespace kvxrecog

namespace kvxrecog {
namespace {

e13b::Window Glyph(std::initializer_list<std::pair<int, int>> peaks) {
  e13b::Window w;
  for (const auto& [amplitude, distance] : peaks) {
    w.Push(Peak{amplitude, static_cast<std::uint16_t>(1000 + distance), distance});
  }
  return w;
}

TEST(E13BNaming, TheRulesNameOnlyTheOneCharacterThePeaksFit) {
  // What the rules name where the tables name nothing: the one character whose rules the peaks
  // obey, with the significance the tables ask for; a first rise wider than a slot stands for the
  // rise at slot 1 as well, and only for a character whose rule has a rise there.
  const struct {
    const char* what;
    e13b::Window w;
    bool wideFirstRise;
    char named;  // 0: nothing
  } cases[] = {
      {"an 8, slot-7 fall stronger than slot-1 rise",
       Glyph({{30, 0}, {20, 52}, {-40, 104}, {36, 260}, {-18, 312}, {-28, 364}}), false, '8'},
      {"a 3 whose slot-1 rise merged into its first", Glyph({{16, 0}, {-17, 92}, {-9, 254}}), true,
       '3'},
      {"the same peaks, the first rise one edge wide", Glyph({{16, 0}, {-17, 92}, {-9, 254}}),
       false, 0},
      {"a 3 lacking its slot-5 fall", Glyph({{30, 0}, {-30, 100}, {-6, 366}}), true, 0},
      // Rise, falls at 1 and 4, a faint rise at 3: a "2"'s slots, too weak a window for the
      // significance the tables ask of a "2".
      {"a 2 too weak in its fourth edge", Glyph({{55, 0}, {-26, 54}, {4, 147}, {-53, 220}}), false,
       0},
  };
  for (const auto& c : cases) {
    const auto named = e13b::NameByRules(c.w, c.wideFirstRise);
    if (c.named == 0) {
      EXPECT_FALSE(named) << c.what << ": " << (named ? e13b::kCodeSet[named->code] : ' ');
    } else {
      ASSERT_TRUE(named) << c.what;
      EXPECT_EQ(e13b::kCodeSet[named->code], c.named) << c.what;
      EXPECT_GT(named->confidence, 0) << c.what;
    }
  }
}

TEST(E13BNaming, PossibleCharactersKeepToTheSlotRules) {
  // What a window's peaks leave possible: every strong peak on one of the character's edges (a
  // quarter cell's slack at a border), every edge the character must have present.
  const struct {
    const char* what;
    e13b::Window w;
    std::string_view possible, impossible;
  } cases[] = {
      {"a 3 (rise at 1, falls at 2 and 5)", Glyph({{40, 0}, {30, 52}, {-25, 104}, {-45, 260}}), "3", "5892"},
      // Its slot-1 rise merged into the first and its fall at 2 near the border of slot 1: the
      // "5" (falls at 1 and 5) keeps to the peaks' slots but lacks its rise at 4, and the "3"
      // its rise at 1.
      {"a 3 without its slot-1 rise", Glyph({{16, 0}, {-17, 88}, {-7, 243}}), "", "35"},
      {"a 5 (falls at 1 and 5, rise at 4)", Glyph({{35, 0}, {-15, 52}, {16, 208}, {-35, 260}}), "5", "3269"},
      {"two peaks", Glyph({{35, 0}, {-35, 260}}), "", "0123456789TDAO"},
  };
  for (const auto& c : cases) {
    const std::uint16_t possible = e13b::PossibleCharacters(c.w);
    for (const char ch : c.possible) EXPECT_TRUE(IsPossible(possible, ch)) << c.what << ": " << ch;
    for (const char ch : c.impossible) EXPECT_FALSE(IsPossible(possible, ch)) << c.what << ": " << ch;
  }
}

TEST(E13BSlots, PeaksArePlacedOnTheGrid) {
  // Three strongest in time order, then the 4th and 5th by strength.
  const e13b::Window w = Glyph({{50, 0}, {-10, 40}, {-45, 110}, {12, 160}, {40, 330}});
  const e13b::SlotTable s = e13b::MakeSlots(w);
  ASSERT_EQ(s.count, 5u);
  EXPECT_EQ((std::array<int, 5>{s.slot[0], s.slot[1], s.slot[2], s.slot[3], s.slot[4]}),
            (std::array<int, 5>{0, -2, 6, 3, -1}));
  EXPECT_EQ(s.residual[0], 26);
  EXPECT_EQ(s.residual[1], 26 + 104 - 110);  // cell 2's centre lies at 104
  EXPECT_EQ(s.residual[2], 26 + 312 - 330);
  EXPECT_EQ(s.residual[4], 26);  // a negative peak within 51 units is cell 1
  // A residual of 0 is stored as -1: a peak exactly between two cells.
  EXPECT_EQ(e13b::MakeSlots(Glyph({{50, 0}, {-40, 78}, {40, 200}})).residual[1], -1);
}

TEST(E13BSlots, FirstLookupBounds) {
  const struct {
    int x1, x2, x3;
    bool inside;
  } cases[] = {
      {0, 1, 2, true}, {0, -5, 6, true}, {-5, 6, -7, true},  {0, 2, 2, false},
      {0, 3, 2, false}, {6, 7, 8, false}, {0, 1, 7, false}, {0, -7, -8, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(e13b::FirstIndex(c.x1, c.x2, c.x3).has_value(), c.inside) << c.x1 << c.x2 << c.x3;
  }
  // Every admissible triple has its own entry.
  std::array<int, e13b::kFirstTableSize> hits{};
  for (int x1 = -5; x1 <= 5; ++x1) {
    for (int x2 = -6; x2 <= 6; ++x2) {
      for (int x3 = -7; x3 <= 6; ++x3) {
        if (auto i = e13b::FirstIndex(x1, x2, x3)) ++hits[*i];
      }
    }
  }
  for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_LE(hits[i], 1) << i;
}

TEST(E13BNaming, EveryCharacterIsNamedAtEveryRate) {
  for (std::uint32_t rate : {9042u, 27126u, 100000u}) {
    for (std::uint32_t seed = 900; seed < 903; ++seed) {
      synth::Conditions k = synth::LowNoise(seed);
      k.rate = rate;
      const std::string printed = "0123456789 TDAO 0123456789";
      const synth::Line line = synth::GenerateE13B(printed, k);
      testing::MicrCall call(1, line.samples, rate);
      ASSERT_EQ(call.Run(), 0);
      EXPECT_EQ(std::string(call.text), printed) << rate << " " << seed;
    }
  }
}

TEST(E13BNaming, AShapeOutsideItsRulesIsRejected) {
  // A "0": edges at the outer strokes' both sides.
  const auto zero = e13b::NameCharacter(Glyph({{90, 0}, {-60, 52}, {60, 312}, {-90, 364}}));
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->code, 0);
  EXPECT_EQ(zero->confidence, 99);
  EXPECT_EQ(zero->amplitude, 90 * 100 / 130);
  // With a weak third stroke edge it fails its shape test (3 x 4th largest < largest).
  EXPECT_FALSE(e13b::NameCharacter(Glyph({{90, 0}, {-60, 52}, {25, 312}, {-90, 364}})));
}

TEST(E13BNaming, AnEdgeJustOverACellBoundaryIsShiftedBack) {
  // The left side of a "0" at 337 units lands at the end of cell 6, one unit before the
  // boundary: slots 0, -1 and -6 are a "6"'s or a "9"'s, neither of which has a rise at 6, so
  // the look-up fails; shifting the grid by that unit moves the fall into cell 7.
  for (e13b::Dialect dialect : {e13b::Dialect::kKvxRecog, e13b::Dialect::kRevavu}) {
    const auto zero = e13b::NameCharacter(Glyph({{90, 0}, {-60, 52}, {60, 312}, {-90, 337}}), dialect);
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->code, 0);
    // Well inside cell 6 it stays there, and nothing is named.
    EXPECT_FALSE(e13b::NameCharacter(Glyph({{90, 0}, {-60, 52}, {60, 312}, {-90, 316}}), dialect));
  }
  // A rise at 285 units, one unit before cell 6, lies on a dash symbol's edge at 5: the look-up
  // names the dash, which fails its checks, and the naming ends there (no shift after a failed
  // candidate).
  const e13b::Window early = Glyph({{90, 0}, {-60, 52}, {60, 285}, {-90, 364}});
  EXPECT_FALSE(e13b::NameCharacter(early, e13b::Dialect::kKvxRecog));
  EXPECT_FALSE(e13b::NameCharacter(early, e13b::Dialect::kRevavu));
  // A "0" named by its three strongest edges whose trailing edge of the first column, at 79
  // units, lands in cell 2 where "0" allows none: the peak-set check shifts it back to cell 1.
  const auto shifted = e13b::NameCharacter(Glyph({{90, 0}, {-70, 79}, {80, 312}, {-90, 364}}));
  ASSERT_TRUE(shifted.has_value());
  EXPECT_EQ(shifted->code, 0);
  EXPECT_EQ(shifted->confidence, 99);
}

TEST(E13BNaming, TheCaseAndThirdTablesDecideSharedEntries) {
  for (e13b::Dialect dialect : {e13b::Dialect::kKvxRecog, e13b::Dialect::kRevavu}) {
    auto name = [&](std::initializer_list<std::pair<int, int>> peaks) {
      const auto named = e13b::NameCharacter(Glyph(peaks), dialect);
      return named ? "0123456789TDAO"[named->code] : '?';
    };
    // Slots 0, 5 and -6 strongest, -1 the 4th: a "6" or a "9"; the "9"'s first rise is its
    // strongest edge, the "6"'s left side outdoes it.
    EXPECT_EQ(name({{90, 0}, {-30, 52}, {-25, 104}, {50, 260}, {-90, 312}}), '9');
    EXPECT_EQ(name({{40, 0}, {-35, 52}, {30, 104}, {-20, 156}, {90, 260}, {-90, 312}}), '6');
    // The same slots with -2 the 4th: a "9" or an "8"; the "9"'s first rise is more than one and
    // a half times its rise at slot 5, the "8"'s first rise (its bowl) is not.
    EXPECT_EQ(name({{90, 0}, {-40, 104}, {50, 260}, {-90, 312}}), '9');
    EXPECT_EQ(name({{70, 0}, {30, 52}, {-40, 104}, {60, 260}, {-80, 312}, {-15, 364}}), '8');
    // Slots 0, -1 and 2 strongest, -3 the 4th: a "6" or a "7"; the 5th peak at -5 names the
    // "7". Without a 5th peak the third table is not reached and nothing is named.
    EXPECT_EQ(name({{80, 0}, {-60, 52}, {70, 104}, {-45, 156}, {-25, 260}}), '7');
    EXPECT_EQ(name({{80, 0}, {-60, 52}, {70, 104}, {-45, 156}}), '?');
  }
}

}  // namespace
}  // namespace kvxrecog

namespace kvxrecog {
namespace {

// A character's printed edges as a window: each edge a peak of its rise's strength on its grid
// line, the rise at `scaled` multiplied by `factor` (a stroke printed wider or narrower, a void
// or a spot changes one edge's strength against the others).
e13b::Window PrintedEdges(const ::e13b::Character& ch, std::size_t scaled, double factor) {
  const ::e13b::Edges edges = ::e13b::EdgesOf(ch);
  e13b::Window w;
  for (std::size_t i = 0; i < edges.count; ++i) {
    const double rise = edges.at[i].rise * (i == scaled ? factor : 1.0) / ::e13b::kRows;
    const int amplitude = static_cast<int>(std::lround(rise * 60));
    const int distance = edges.at[i].slot * 52;
    w.Push(Peak{amplitude, static_cast<std::uint16_t>(1000 + distance), distance});
  }
  return w;
}

TEST(E13BNaming, EdgesMadeStrongerOrWeakerByThePrintAreNamed) {
  // Within the print's tolerances any of a character's edges may come out stronger or weaker
  // than drawn, so that other edges become its three strongest; each such combination of the
  // character's own edges must still name it, never another character or nothing, in both
  // dialects (the recognisers share the tables).
  for (e13b::Dialect dialect : {e13b::Dialect::kKvxRecog, e13b::Dialect::kRevavu}) {
    for (const ::e13b::Character& ch : ::e13b::kFont) {
      const std::size_t count = ::e13b::EdgesOf(ch).count;
      for (std::size_t edge = 0; edge < count; ++edge) {
        for (double factor : {0.8, 0.9, 1.1, 1.25}) {
          const auto named = e13b::NameCharacter(PrintedEdges(ch, edge, factor), dialect);
          const char got = named ? "0123456789TDAO"[named->code] : '?';
          EXPECT_EQ(got, ch.code) << ch.code << ": edge at slot " << ::e13b::EdgesOf(ch).at[edge].slot << " times "
                                  << factor << (dialect == e13b::Dialect::kRevavu ? " (recogniser)" : "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace kvxrecog
