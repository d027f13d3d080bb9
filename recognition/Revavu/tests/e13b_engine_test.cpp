// The E-13B engine's own parts on top of the shared framing and naming: the strength value of a
// window and the per-character rules where this engine's differ.
#include <gtest/gtest.h>

#include <initializer_list>

#include "KVXRecog/readers/E13BNaming.h"
#include "KVXRecog/readers/E13BReader.h"

namespace revavu {
namespace {

using kvxrecog::Peak;
using kvxrecog::e13b::Dialect;
using kvxrecog::e13b::NameCharacter;
using kvxrecog::e13b::Window;

Window Glyph(std::initializer_list<std::pair<int, int>> peaks) {
  Window w;
  for (const auto& [amplitude, distance] : peaks) {
    w.Push(Peak{amplitude, static_cast<std::uint16_t>(1000 + distance), distance});
  }
  return w;
}

TEST(Strength, TwoOfEachSignAndTheMissingOnesMadeUp) {
  const struct {
    const char* name;
    Window window;
    int strength;
  } cases[] = {
      {"two of each", Glyph({{40, 0}, {-30, 50}, {20, 100}, {-12, 150}}), 40 + 20 + 30 + 12},
      {"a second positive under a quarter of the first is skipped",
       Glyph({{40, 0}, {-30, 50}, {9, 100}, {-12, 150}}), 40 + 40 + 30 + 12},
      {"exactly a quarter counts", Glyph({{40, 0}, {-30, 50}, {10, 100}, {-12, 150}}),
       40 + 10 + 30 + 12},
      {"one negative is counted twice", Glyph({{40, 0}, {-30, 50}, {20, 100}}), 40 + 20 + 30 + 30},
      {"no negative: twice the last positive", Glyph({{40, 0}, {20, 100}}), 40 + 20 + 2 * 20},
      {"no negative, one positive", Glyph({{40, 0}}), 40 + 40 + 2 * 40},
      {"a weaker third of a sign is skipped", Glyph({{40, 0}, {-30, 50}, {30, 100}, {-20, 150}, {35, 200}}),
       40 + 35 + 30 + 20},
  };
  for (const auto& c : cases) EXPECT_EQ(kvxrecog::e13b::StrengthValue(c.window), c.strength) << c.name;
}

TEST(E13BRules, ASevenWithAStrongFirstEdgeIsJudgedByTheSecondLargestToo) {
  // A "7": its first column's edges, the full-height stem and the short tail. The first edge is
  // the strongest: this engine's rule asks 5m >= 2 x largest and 2m >= second largest of the
  // stem's trailing edge m; the library reader's asks 2m >= largest, which this one fails.
  const Window seven = Glyph({{70, 0}, {-8, 52}, {34, 104}, {-30, 156}, {6, 208}, {-17, 260}});
  const auto ours = NameCharacter(seven, Dialect::kRevavu);
  ASSERT_TRUE(ours.has_value());
  EXPECT_EQ(ours->code, 7);
  EXPECT_EQ(ours->confidence, 99);
  EXPECT_EQ(ours->amplitude, kvxrecog::e13b::StrengthValue(seven));
  EXPECT_FALSE(NameCharacter(seven, Dialect::kKvxRecog).has_value());
  // A stem edge too weak for 5m >= 2 x largest fails here as well.
  EXPECT_FALSE(NameCharacter(Glyph({{80, 0}, {-8, 52}, {34, 104}, {-30, 156}, {6, 208}, {-17, 260}}),
                             Dialect::kRevavu)
                   .has_value());
}

}  // namespace
}  // namespace revavu
