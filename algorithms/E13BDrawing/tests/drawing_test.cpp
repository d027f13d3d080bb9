// The drawing against what the waveform readers know of the printed characters: where each
// character's edges lie on the grid (the edges a reader may see and those it must see), and how
// strong its measured edges are against the font's nominal signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BDrawing/SlotSets.h"
#include "E13BDrawing/SplitBars.h"
#include "E13BDrawing/Variants.h"

namespace e13b {
namespace {

// Every outline, each character of it, is drawn by the same rules.
class EveryOutline : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(E13BDrawing, EveryOutline, ::testing::Range(0, kOutlineCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name(kOutlineNames[static_cast<std::size_t>(info.param)]);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_P(EveryOutline, EveryCharacterIsOnTheGridAndInItsPlace) {
  const Font& font = OutlineFont(GetParam());
  ASSERT_EQ(font.size(), kCharacters.size());
  for (std::size_t i = 0; i < font.size(); ++i) {
    const Character& ch = font[i];
    SCOPED_TRACE(ch.code);
    EXPECT_EQ(ch.code, kCharacters[i]);
    EXPECT_EQ(Find(ch.code, GetParam()), &ch);
    EXPECT_GE(ch.width, 4);
    EXPECT_LE(ch.width, kMaxColumns);
    // Seven columns and the paper between places fit the pitch.
    EXPECT_LE(ch.width * kGridInch, kPitchInch);
    double top = kRows;
    double bottom = 0;
    for (int c = 0; c < kMaxColumns; ++c) {
      // Ink in the first and last columns of the width, none beyond it (symbols leave columns
      // between their pieces empty).
      if (c == 0 || c == ch.width - 1) {
        EXPECT_GT(ch.Extent(c), 0) << "column " << c;
      }
      if (c >= ch.width) {
        EXPECT_EQ(ch.Extent(c), 0) << "column " << c;
      }
      double last = 0;
      for (const e13b::Run& r : ch.columns[static_cast<std::size_t>(c)]) {
        if (r.length() == 0) continue;
        EXPECT_GT(r.length(), 0);
        EXPECT_GE(r.top, last) << "runs in order, apart, column " << c;
        last = r.bottom;
        top = std::min(top, r.top);
        bottom = std::max(bottom, r.bottom);
      }
      EXPECT_LE(last, kRows);
    }
    // The digits stand the full height.
    if (ch.code >= '0' && ch.code <= '9') {
      EXPECT_EQ(top, 0);
      EXPECT_EQ(bottom, kRows);
    }
  }
  EXPECT_EQ(Find('x', GetParam()), nullptr);
}

TEST_P(EveryOutline, EdgesLieOnTheSlotsTheReadersRequireAndAllow) {
  for (const Character& ch : OutlineFont(GetParam())) {
    SCOPED_TRACE(ch.code);
    const SlotSets rule = SlotSetsOf(ch.code);
    const Edges edges = EdgesOf(ch);
    ASSERT_GE(edges.count, 3u);
    EXPECT_EQ(edges.at[0].slot, 0);
    EXPECT_GT(edges.at[0].rise, 0);
    std::set<int> present;
    for (std::size_t i = 1; i < edges.count; ++i) {
      const int signedSlot = edges.at[i].rise > 0 ? edges.at[i].slot : -edges.at[i].slot;
      EXPECT_TRUE(rule.allowed.count(signedSlot)) << "edge at " << signedSlot;
      present.insert(edges.at[i].slot);
    }
    for (int r : rule.required) EXPECT_TRUE(present.count(r)) << "no edge at slot " << r;
    // The last edge is the character's left side: its width is where its last required slot is.
    EXPECT_EQ(edges.at[edges.count - 1].slot, ch.width);
    EXPECT_EQ(ch.width, *rule.required.rbegin());
  }
}

// The rise of the edge at a slot (0 when none).
double RiseAt(const Character& ch, int slot) {
  const Edges e = EdgesOf(ch);
  for (std::size_t i = 0; i < e.count; ++i) {
    if (e.at[i].slot == slot) return e.at[i].rise;
  }
  return 0;
}

// The strongest rising edges other than the first, strongest first.
std::vector<double> LaterRises(const Character& ch) {
  const Edges e = EdgesOf(ch);
  std::vector<double> rises;
  for (std::size_t i = 1; i < e.count; ++i) {
    if (e.at[i].rise > 0) rises.push_back(e.at[i].rise);
  }
  std::sort(rises.rbegin(), rises.rend());
  return rises;
}

TEST(E13BDrawing, MeasuredEdgesMatchTheFontsNominalSignal) {
  // The readers scale one edge of each character by its share of the nominal signal: the full
  // height's edge is 1.65 times the nominal, so the nominal is 9 / 1.65 squares of extent.
  const double nominal = kRows / 1.65;
  auto measure = [](const Character& ch) -> double {
    const double first = RiseAt(ch, 0);
    const std::vector<double> later = LaterRises(ch);
    switch (ch.code) {
      case '0': return first / 1.30;
      case '1': return RiseAt(ch, 2) / 0.85;
      case '2': case '5': return first / 1.05;
      case '3': return first / 0.85;
      case '4': case '6': case '8': case 'T': return later.at(0) / 1.05;
      case '7': return first / 0.75;
      case '9': return first / 1.65;
      case 'A': return (first / 0.70 + RiseAt(ch, 5) / 0.70) / 2;
      case 'D': return (later.at(0) + later.at(1)) / 2 / 0.67;
      default: return (later.at(0) + later.at(1)) / 2;  // on-us
    }
  };
  for (const Character& ch : kFont) {
    // The narrow strokes of the "0" read weaker through the read gap than the drawing's extent
    // says: it alone stands up to 30 % over the nominal here.
    const double tolerance = ch.code == '0' ? 0.30 : 0.12;
    EXPECT_NEAR(measure(ch) / nominal, 1.0, tolerance) << ch.code;
  }
}

TEST(E13BDrawing, InkIsWhereTheColumnsHoldIt) {
  const Character& zero = *Find('0');
  EXPECT_TRUE(zero.Inked(0.5, 4.5));   // the right stroke
  EXPECT_FALSE(zero.Inked(3.5, 4.5));  // the counter
  EXPECT_TRUE(zero.Inked(3.5, 0.5));   // the top bar
  EXPECT_FALSE(zero.Inked(7.0, 4.5));  // beyond the width
  EXPECT_FALSE(zero.Inked(-0.1, 4.5));
}

TEST(E13BDrawing, OutlineZeroIsTheDrawingAndAnUnknownIndexFallsBackToIt) {
  EXPECT_EQ(&OutlineFont(0), &kFont);
  EXPECT_EQ(Find('5'), Find('5', 0));
  EXPECT_EQ(Find('5', -1), Find('5', 0));
  EXPECT_EQ(Find('5', kOutlineCount), Find('5', 0));
  EXPECT_NE(Find('5', 1), Find('5', 0));
}

// The signed slots of a character's edges after the first, in order, with their strengths.
std::vector<std::pair<int, double>> SignedEdges(const Character& ch) {
  const Edges e = EdgesOf(ch);
  std::vector<std::pair<int, double>> out;
  for (std::size_t i = 1; i < e.count; ++i) {
    out.emplace_back(e.at[i].rise > 0 ? e.at[i].slot : -e.at[i].slot, std::abs(e.at[i].rise));
  }
  return out;
}

// The order of the edges by strength, strongest first (ties by slot), as their signed slots.
std::vector<int> StrengthOrder(const Character& ch) {
  auto edges = SignedEdges(ch);
  const Edges e = EdgesOf(ch);
  edges.emplace_back(0, e.at[0].rise);
  std::stable_sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<int> order;
  for (const auto& [slot, strength] : edges) order.push_back(slot);
  return order;
}

TEST(E13BDrawing, OutlinesAreDistinctDrawingsOfEachCharacter) {
  // No two outlines draw a character alike: each pair differs in its ink somewhere on a fine
  // grid of points. Across the outlines the edges' strengths stand in more than one order for
  // most characters, and the edges a character may lack are both taken and left.
  int charactersWithSeveralOrders = 0;
  for (char code : kCharacters) {
    SCOPED_TRACE(code);
    std::set<std::vector<int>> orders;
    for (int a = 0; a < kOutlineCount; ++a) {
      orders.insert(StrengthOrder(*Find(code, a)));
      for (int b = a + 1; b < kOutlineCount; ++b) {
        int differing = 0;
        for (double x = 0.05; x < kMaxColumns; x += 0.1) {
          for (double y = 0.05; y < kRows; y += 0.1) {
            differing += Find(code, a)->Inked(x, y) != Find(code, b)->Inked(x, y);
          }
        }
        EXPECT_GT(differing, 0) << "outlines " << a << " and " << b;
      }
    }
    charactersWithSeveralOrders += orders.size() > 1;
  }
  EXPECT_GE(charactersWithSeveralOrders, 10);
  // Edges a character may lack: some outline has each, some outline leaves it out.
  const std::vector<std::pair<char, int>> optional{{'1', -3}, {'6', -1}, {'6', -3}, {'7', 4}, {'8', -6}, {'9', -1}};
  for (const auto& [code, slot] : optional) {
    int with = 0;
    for (int o = 0; o < kOutlineCount; ++o) {
      for (const auto& [s, strength] : SignedEdges(*Find(code, o))) with += s == slot;
    }
    EXPECT_GT(with, 0) << code << " slot " << slot;
    EXPECT_LT(with, kOutlineCount) << code << " slot " << slot;
  }
}

TEST(E13BDrawing, HorizontalBarsPrintWithinTheThinnestAllowed) {
  // Every run of ink is at least the thinnest bar the print limits allow (0.011 inch).
  for (int o = 0; o < kOutlineCount; ++o) {
    for (const Character& ch : OutlineFont(o)) {
      for (const auto& column : ch.columns) {
        for (const e13b::Run& r : column) {
          if (r.length() > 0) {
            EXPECT_GE(r.length() * kGridInch, 0.011 - 1e-9) << ch.code << " outline " << o;
          }
        }
      }
    }
  }
}

// The non-empty runs of a column, top first.
std::vector<e13b::Run> RunsOf(const Character& ch, int c) {
  std::vector<e13b::Run> out;
  for (const e13b::Run& r : ch.columns[static_cast<std::size_t>(c)])
    if (r.length() > 0) out.push_back(r);
  return out;
}

TEST_P(EveryOutline, VariantsMoveBarsWithinTheGridAndKeepEveryStroke) {
  const Font& base = OutlineFont(GetParam());
  constexpr double kReach = 0.5;
  int moved = 0, extended = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Font v = Varied(base, seed, kReach);
    for (std::size_t i = 0; i < base.size(); ++i) {
      const Character& was = base[i];
      const Character& ch = v[i];
      SCOPED_TRACE(std::string(1, ch.code) + " seed " + std::to_string(seed));
      ASSERT_EQ(ch.code, was.code);
      ASSERT_EQ(ch.width, was.width);
      for (int c = 0; c < kMaxColumns; ++c) {
        const std::vector<e13b::Run> runs = RunsOf(ch, c), before = RunsOf(was, c);
        // An empty column (between a symbol's pieces, beyond the width) stays empty; a column
        // keeps its runs and may take one bar carried on from its neighbour.
        if (before.empty()) {
          EXPECT_TRUE(runs.empty()) << "column " << c;
          continue;
        }
        ASSERT_GE(runs.size(), before.size()) << "column " << c;
        ASSERT_LE(runs.size(), before.size() + 1) << "column " << c;
        extended += runs.size() > before.size();
        double last = -kRows;
        for (const e13b::Run& r : runs) {
          EXPECT_GE(r.top, 0);
          EXPECT_LE(r.bottom, kRows);
          EXPECT_GE(r.length(), kLeastRun - 1e-9) << "column " << c;
          if (last > -kRows) {
            EXPECT_GE(r.top - last, kLeastRun - 1e-9) << "column " << c;
          }
          last = r.bottom;
        }
        if (runs.size() == before.size()) {
          for (std::size_t k = 0; k < runs.size(); ++k) {
            EXPECT_LE(std::abs(runs[k].top - before[k].top), kReach + 1e-9);
            EXPECT_LE(std::abs(runs[k].bottom - before[k].bottom), kReach + 1e-9);
            moved += runs[k].top != before[k].top || runs[k].bottom != before[k].bottom;
          }
        }
      }
    }
    // A variant is its seed's alone.
    const Font again = Varied(base, seed, kReach);
    for (std::size_t i = 0; i < base.size(); ++i)
      for (int c = 0; c < kMaxColumns; ++c) {
        const std::vector<e13b::Run> a = RunsOf(v[i], c), b = RunsOf(again[i], c);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
          EXPECT_EQ(a[k].top, b[k].top);
          EXPECT_EQ(a[k].bottom, b[k].bottom);
        }
      }
  }
  // The variants do vary: most runs move, and bars are carried on now and then.
  EXPECT_GT(moved, 200 * 14);
  EXPECT_GT(extended, 5);
}

TEST_P(EveryOutline, SplitBarsLeaveAHairlineVoidWithinTheLimitsInEveryWideBar) {
  const double hairline = kPrintLimits.hairlineVoidInch / kGridInch;
  for (const Character& ch : OutlineFont(GetParam())) {
    SCOPED_TRACE(ch.code);
    const std::vector<HairlineVoid> voids = SplitBars(ch);
    // Every run that two neighbouring columns share at the same heights is split, once.
    std::size_t bars = 0;
    for (int c = 0; c + 1 < ch.width; ++c)
      for (const e13b::Run& r : ch.columns[static_cast<std::size_t>(c)]) {
        if (r.top >= r.bottom) continue;
        auto shares = [&](int n) {
          if (n < 0 || n >= ch.width) return false;
          for (const e13b::Run& o : ch.columns[static_cast<std::size_t>(n)])
            if (o.top == r.top && o.bottom == r.bottom) return true;
          return false;
        };
        bars += !shares(c - 1) && shares(c + 1);
      }
    EXPECT_EQ(voids.size(), bars);
    for (const HairlineVoid& v : voids) {
      // As narrow as a hairline, so of any length; across a column it takes less than the
      // combined share of the column's ink.
      EXPECT_GT(v.width, 0);
      EXPECT_LE(v.width, hairline + 1e-12);
      EXPECT_LE(v.width, kPrintLimits.combinedVoidShare);
      // Wholly inside ink, from the bar's top to its bottom, and taking that ink away.
      for (double x = v.x; x < v.x + v.width; x += v.width / 8)
        for (double y = v.top; y < v.bottom; y += (v.bottom - v.top) / 8)
          EXPECT_TRUE(ch.Inked(x, y));
      const double mid = v.x + v.width / 2;
      const int c = static_cast<int>(mid);
      const double at = ExtentWithVoids(ch, voids, c, mid - c);
      EXPECT_LE(at, ch.Extent(c) - (v.bottom - v.top) + 1e-9);
      EXPECT_GE(at, -1e-9);
    }
    // All voids of a column take at most the combined share of its ink.
    for (int c = 0; c < ch.width; ++c) {
      double taken = 0;
      constexpr int kSteps = 1000;
      for (int k = 0; k < kSteps; ++k)
        taken += (ch.Extent(c) - ExtentWithVoids(ch, voids, c, (k + 0.5) / kSteps)) / kSteps;
      EXPECT_LE(taken, kPrintLimits.combinedVoidShare * ch.Extent(c) + 1e-9) << "column " << c;
    }
  }
  // The symbols' bars are all split: the transit's two squares and its bar, the dash's two bars,
  // the amount's two bars, the on-us symbol's squares.
  EXPECT_EQ(SplitBars(*Find('T', GetParam())).size(), 3u);
  EXPECT_EQ(SplitBars(*Find('D', GetParam())).size(), 2u);
  EXPECT_EQ(SplitBars(*Find('A', GetParam())).size(), 2u);
  EXPECT_GE(SplitBars(*Find('O', GetParam())).size(), 2u);
  // A narrower void and one off the middle stay within the bar.
  for (const HairlineVoid& v : SplitBars(*Find('T', GetParam()), 0.001, 0.9)) {
    EXPECT_NEAR(v.width, 0.001 / kGridInch, 1e-12);
    EXPECT_TRUE(Find('T', GetParam())->Inked(v.x + v.width / 2, (v.top + v.bottom) / 2));
  }
}

}  // namespace
}  // namespace e13b
