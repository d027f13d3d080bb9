// The outlines on their grid, each hand's drawing, and one varied print of a character against
// the published print tolerances.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "chamfer.h"
#include "e13b_other_hand/other_hand.h"

namespace e13b_other_hand {
namespace {

constexpr double kCellsPerIn = 1.0 / kFineIn;

bool OnHalfSquare(double v) {
  const double q = v / (kSquareIn / 2);
  return std::fabs(q - std::round(q)) < 1e-9;
}

TEST(OutlineTest, EveryCharacterSitsOnTheGrid) {
  for (char code : kCharacters) {
    SCOPED_TRACE(std::string(1, code));
    const std::optional<Outline> o = NominalOutline(code);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->code, code);
    EXPECT_GE(o->width_in, 4 * kSquareIn - 1e-12);
    EXPECT_LE(o->width_in, kFullWidthIn + 1e-12);
    double left = 1, right = 0, top = 1, bottom = 0;
    for (const Box& b : o->boxes) {
      for (double v : {b.x0, b.x1, b.y0, b.y1}) EXPECT_TRUE(OnHalfSquare(v)) << v;
      EXPECT_LT(b.x0, b.x1);
      EXPECT_LT(b.y0, b.y1);
      left = std::min(left, b.x0);
      right = std::max(right, b.x1);
      top = std::min(top, b.y0);
      bottom = std::max(bottom, b.y1);
    }
    EXPECT_NEAR(left, 0, 1e-12);
    EXPECT_NEAR(right, o->width_in, 1e-12);
    EXPECT_GE(top, -1e-12);
    EXPECT_LE(bottom, kCharHeightIn + 1e-12);
    if (code >= '0' && code <= '9') {
      EXPECT_NEAR(top, 0, 1e-12);  // digits stand the full 9 squares
      EXPECT_NEAR(bottom, kCharHeightIn, 1e-12);
    }
  }
}

TEST(OutlineTest, SpellingsAndStrangers) {
  ASSERT_TRUE(NominalOutline('-').has_value());
  EXPECT_EQ(NominalOutline('-')->code, 'D');
  for (char c : {' ', 'x', 't', '?', '\0', 'B', 'C'}) EXPECT_FALSE(NominalOutline(c)) << c;
  EXPECT_FALSE(DrawCharacter('x', Hand::kBlock).ok());
  EXPECT_TRUE(DrawCharacter('x', Hand::kBlock).status().Is(kj::base::StatusKind::kInvalidArgument));
}

// Ink cells of a row (y in inches from the character's top) between two x (inches).
int InkCellsInRow(const InkGrid& g, double y_in, double x0_in, double x1_in) {
  const int y = static_cast<int>((y_in - g.top_in) * kCellsPerIn);
  int n = 0;
  for (int x = 0; x < g.width; ++x) {
    const double cx = g.left_in + (x + 0.5) * kFineIn;
    if (cx > x0_in && cx < x1_in && g.At(x, y)) ++n;
  }
  return n;
}

int InkCellsInColumn(const InkGrid& g, double x_in, double y0_in, double y1_in) {
  const int x = static_cast<int>((x_in - g.left_in) * kCellsPerIn);
  int n = 0;
  for (int y = 0; y < g.height; ++y) {
    const double cy = g.top_in + (y + 0.5) * kFineIn;
    if (cy > y0_in && cy < y1_in && g.At(x, y)) ++n;
  }
  return n;
}

// The 0's left stroke (a vertical one square wide) and its top bar (a horizontal one), as each
// hand prints them.
TEST(HandTest, StrokesFollowTheHandsWidth) {
  struct Case {
    Hand hand;
    double stroke_in;
  };
  for (const Case c : {Case{Hand::kBlock, 0.013}, Case{Hand::kRound, 0.011},
                       Case{Hand::kHeavy, 0.015}, Case{Hand::kSplit, 0.013}}) {
    SCOPED_TRACE(std::string(HandName(c.hand)));
    auto g = DrawCharacter('0', c.hand);
    ASSERT_TRUE(g.ok());
    EXPECT_NEAR(InkCellsInRow(*g, kCharHeightIn / 2, -0.01, 0.03) * kFineIn, c.stroke_in,
                kFineIn + 1e-9);
    EXPECT_NEAR(InkCellsInColumn(*g, 3.5 * kSquareIn, -0.01, 0.03) * kFineIn, c.stroke_in,
                kFineIn + 1e-9);
    EXPECT_DOUBLE_EQ(HandEdgeOffsetIn(c.hand) * 2, c.stroke_in - 0.013);
  }
}

TEST(HandTest, CornersAndSplitBars) {
  auto at = [](const InkGrid& g, double x_in, double y_in) {
    return g.At(static_cast<int>((x_in - g.left_in) * kCellsPerIn),
                static_cast<int>((y_in - g.top_in) * kCellsPerIn));
  };
  auto block = DrawCharacter('0', Hand::kBlock);
  auto round = DrawCharacter('0', Hand::kRound);
  ASSERT_TRUE(block.ok() && round.ok());
  // The outer corner: ink in the square hand, cut away by the 0.003-in radius in the round one.
  EXPECT_TRUE(at(*block, 0.0003, 0.0003));
  EXPECT_FALSE(at(*round, 0.0013, 0.0013));
  EXPECT_TRUE(at(*round, 0.0013, kCharHeightIn / 2));

  // The transit's bar (two squares, at the left) is split down its middle; a digit is not.
  auto split_t = DrawCharacter('T', Hand::kSplit);
  auto block_t = DrawCharacter('T', Hand::kBlock);
  ASSERT_TRUE(split_t.ok() && block_t.ok());
  EXPECT_FALSE(at(*split_t, kSquareIn, kCharHeightIn / 2));
  EXPECT_TRUE(at(*block_t, kSquareIn, kCharHeightIn / 2));
  EXPECT_TRUE(at(*split_t, kSquareIn - 0.002, kCharHeightIn / 2));
  EXPECT_EQ(InkCellsInRow(*block_t, kCharHeightIn / 2, -0.01, 0.03) -
                InkCellsInRow(*split_t, kCharHeightIn / 2, -0.01, 0.03),
            4);  // the hairline: 4 cells, 0.002 in, the limit for a hairline void
  for (char code : std::string("0123456789")) {
    EXPECT_EQ(DrawCharacter(code, Hand::kSplit)->ink, DrawCharacter(code, Hand::kBlock)->ink);
  }
}

Variation EdgesOnly(double share, double over) {
  Variation v = Variation::None();
  v.share = share;
  v.over = over;
  v.edge_offset = true;
  v.irregular_edges = true;
  return v;
}

struct EdgeStats {
  double mean_in = 0;          // mean displacement of the printed edge from the grid line
  double beyond_share = 0;     // share of the edge more than 0.0015 in from that mean
  double max_out_in = 0;       // furthest ink outside the grid outline
  double max_in_in = 0;        // deepest paper inside it
};

// The signed distance to a reference drawing's edge, cells.
std::vector<double> EdgeDistance(const InkGrid& reference) {
  return testing::ChamferSigned(reference.ink, reference.width, reference.height);
}

// Compares a print with a reference outline through its signed distance `sd`.
EdgeStats MeasureEdges(const InkGrid& print, const std::vector<double>& sd) {
  EdgeStats s;
  std::vector<double> edge;
  for (int y = 1; y + 1 < print.height; ++y) {
    for (int x = 1; x + 1 < print.width; ++x) {
      const double d = sd[static_cast<std::size_t>(y * print.width + x)] * kFineIn;
      const bool ink = print.At(x, y);
      if (ink) s.max_out_in = std::max(s.max_out_in, d);
      if (!ink) s.max_in_in = std::max(s.max_in_in, -d);
      const bool boundary = ink && (!print.At(x - 1, y) || !print.At(x + 1, y) ||
                                    !print.At(x, y - 1) || !print.At(x, y + 1));
      if (boundary) edge.push_back(d + kFineIn / 2);  // the edge lies half a cell out
    }
  }
  double sum = 0;
  for (double d : edge) sum += d;
  s.mean_in = sum / static_cast<double>(edge.size());
  std::size_t beyond = 0;
  for (double d : edge) {
    if (std::fabs(d - s.mean_in) > Limits::kEdgeIrregularMostIn + 2 * kFineIn) ++beyond;
  }
  s.beyond_share = static_cast<double>(beyond) / static_cast<double>(edge.size());
  return s;
}

// Every hand, every character, prints at the full limits: the average edge stays within
// 0.0015 in of the grid line, at most a quarter of the edge strays more than 0.0015 in from it,
// and no ink or paper goes more than 0.0015 + 0.0035 in past the grid line. The reference is the
// grid outline (the block hand's drawing); for the split hand its own drawing, whose hairlines
// are voids by design.
TEST(PrintTest, EdgesStayWithinTheTolerances) {
  const double slack = 1.5 * kFineIn;  // the chamfer's rounding and the cell's half
  const double reach = Limits::kEdgeOffsetIn + Limits::kEdgeIrregularIn + slack;
  for (char code : kCharacters) {
    auto grid = DrawCharacter(code, Hand::kBlock);
    auto split = DrawCharacter(code, Hand::kSplit);
    ASSERT_TRUE(grid.ok() && split.ok());
    const std::vector<double> grid_sd = EdgeDistance(*grid);
    const std::vector<double> split_sd = EdgeDistance(*split);
    for (Hand hand : kAllHands) {
      for (std::uint32_t seed : {11u, 12u}) {
        if (hand != Hand::kBlock && seed != 11u) continue;  // one print a hand, two of the grid's
        SCOPED_TRACE(std::string(HandName(hand)) + " '" + code + "' seed " + std::to_string(seed));
        auto print = DrawCharacter(code, hand, EdgesOnly(1.0, 1.0), seed);
        ASSERT_TRUE(print.ok());
        const EdgeStats s = MeasureEdges(*print, hand == Hand::kSplit ? split_sd : grid_sd);
        EXPECT_LE(std::fabs(s.mean_in), Limits::kEdgeOffsetIn + slack);
        EXPECT_LE(s.beyond_share, 0.25);
        EXPECT_LE(s.max_out_in, reach);
        EXPECT_LE(s.max_in_in, reach);
      }
    }
  }
}

// The same measure shows the knobs work: nothing moves at share 0, and a quarter past the
// limits some edge goes past the 0.005-in reach.
TEST(PrintTest, ShareAndOverScaleTheVariation) {
  for (char code : std::string("08T")) {
    auto grid = DrawCharacter(code, Hand::kBlock);
    auto still = DrawCharacter(code, Hand::kBlock, EdgesOnly(0.0, 1.0), 5);
    ASSERT_TRUE(grid.ok() && still.ok());
    EXPECT_EQ(still->ink, grid->ink);
  }
  double furthest = 0;
  auto grid = DrawCharacter('0', Hand::kBlock);
  ASSERT_TRUE(grid.ok());
  const std::vector<double> sd = EdgeDistance(*grid);
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    auto print = DrawCharacter('0', Hand::kHeavy, EdgesOnly(1.0, 1.25), seed);
    ASSERT_TRUE(print.ok());
    furthest = std::max(furthest, MeasureEdges(*print, sd).max_out_in);
  }
  EXPECT_GT(furthest, Limits::kEdgeOffsetIn + Limits::kEdgeIrregularIn + kFineIn);
}

// Voids only take ink away, each fits its square (or is a hairline), and no row or column of a
// character loses more than 20 % of its ink to them.
TEST(PrintTest, VoidsStayWithinTheirLimits) {
  int voided_prints = 0;
  for (Hand hand : {Hand::kBlock, Hand::kHeavy}) {
    for (char code : kCharacters) {
      for (std::uint32_t seed : {21u, 22u}) {
        SCOPED_TRACE(std::string(HandName(hand)) + " '" + code + "' seed " + std::to_string(seed));
        Variation with = EdgesOnly(1.0, 1.0);
        with.voids = true;
        with.voids_per_character = 6;
        const Variation without = EdgesOnly(1.0, 1.0);
        auto a = DrawCharacter(code, hand, with, seed);
        auto b = DrawCharacter(code, hand, without, seed);
        ASSERT_TRUE(a.ok() && b.ok());
        const int w = a->width;
        const int h = a->height;
        std::vector<int> row_ink(static_cast<std::size_t>(h)), row_void(static_cast<std::size_t>(h));
        std::vector<int> col_ink(static_cast<std::size_t>(w)), col_void(static_cast<std::size_t>(w));
        std::vector<std::uint8_t> voided(a->ink.size(), 0);
        bool any = false;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            ASSERT_FALSE(a->At(x, y) && !b->At(x, y)) << "a void added ink";
            if (b->At(x, y)) {
              ++row_ink[static_cast<std::size_t>(y)];
              ++col_ink[static_cast<std::size_t>(x)];
            }
            if (b->At(x, y) && !a->At(x, y)) {
              ++row_void[static_cast<std::size_t>(y)];
              ++col_void[static_cast<std::size_t>(x)];
              voided[static_cast<std::size_t>(y * w + x)] = 1;
              any = true;
            }
          }
        }
        if (any) ++voided_prints;
        for (int y = 0; y < h; ++y)
          EXPECT_LE(row_void[static_cast<std::size_t>(y)], 0.2 * row_ink[static_cast<std::size_t>(y)]);
        for (int x = 0; x < w; ++x)
          EXPECT_LE(col_void[static_cast<std::size_t>(x)], 0.2 * col_ink[static_cast<std::size_t>(x)]);
        // Each connected void (8-neighbours): a square of at most 0.010 in, or a hairline no
        // wider than 0.002 in.
        std::vector<int> stack;
        for (std::size_t start = 0; start < voided.size(); ++start) {
          if (voided[start] != 1) continue;
          int x0 = w, x1 = -1, y0 = h, y1 = -1;
          stack.push_back(static_cast<int>(start));
          voided[start] = 2;
          while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w;
            const int y = i / w;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
            for (int dy = -1; dy <= 1; ++dy) {
              for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx;
                const int ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                const std::size_t n = static_cast<std::size_t>(ny * w + nx);
                if (voided[n] == 1) {
                  voided[n] = 2;
                  stack.push_back(static_cast<int>(n));
                }
              }
            }
          }
          const double bw = (x1 - x0 + 1) * kFineIn;
          const double bh = (y1 - y0 + 1) * kFineIn;
          // Overlapping voids may join; two squares side by side stay within twice the size.
          const bool hairline = std::min(bw, bh) <= Limits::kHairlineIn + 1e-9;
          const bool square = std::max(bw, bh) <= 2 * Limits::kVoidWideStrokeIn + 1e-9;
          EXPECT_TRUE(hairline || square) << bw << " x " << bh;
        }
      }
    }
  }
  EXPECT_GT(voided_prints, 14);  // the rule is exercised, not vacuously met
}

TEST(PrintTest, SameSeedSamePrint) {
  const Variation v;
  auto a = DrawCharacter('8', Hand::kRound, v, 99);
  auto b = DrawCharacter('8', Hand::kRound, v, 99);
  auto c = DrawCharacter('8', Hand::kRound, v, 100);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a->ink, b->ink);
  EXPECT_NE(a->ink, c->ink);
}

}  // namespace
}  // namespace e13b_other_hand
