// The E-13B peak window the engine collects a character in: a full window makes room for a new
// peak by dropping its weakest peak, unless that weakest is the character's first peak, when the
// leading peaks go up to the next positive one; an empty window takes no negative peak.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KVXRecog/readers/E13BReader.h"

namespace revavu {
namespace {

using kvxrecog::Peak;
using Window = kvxrecog::e13b::Window;

// A window filled with peaks of these amplitudes in order (distances 10 apart), then `next`
// admitted; the amplitudes it then holds, in order.
std::vector<int> AfterAdmitting(const std::vector<int>& filled, int next) {
  Window w;
  std::uint16_t distance = 0;
  for (int a : filled) {
    w.Admit(Peak{a, distance, 0});
    distance = static_cast<std::uint16_t>(distance + 10);
  }
  EXPECT_EQ(w.size(), filled.size()) << "the filling itself lost a peak";
  w.Admit(Peak{next, distance, 0});
  std::vector<int> out;
  for (std::size_t i = 0; i < w.size(); ++i) out.push_back(w[i].amplitude);
  return out;
}

TEST(E13BPeakWindow, AFullWindowMakesRoomByItsWeakestOrItsLeadingPeaks) {
  const struct Case {
    const char* what;
    std::vector<int> filled;
    int next;
    std::vector<int> held;
  } cases[] = {
      {"the weakest inside the window goes; the first stays",
       {30, -20, 25, -5, 40, -30, 20, -25, 30, -20}, 35,
       {30, -20, 25, 40, -30, 20, -25, 30, -20, 35}},
      {"a negative weakest goes as a positive one would",
       {30, -20, 25, -40, 40, -6, 20, -25, 30, -20}, -35,
       {30, -20, 25, -40, 40, 20, -25, 30, -20, -35}},
      {"the weakest is the first: it goes with the negative peaks after it",
       {4, -20, -25, 30, -40, 20, -25, 30, -20, 25}, 35,
       {30, -40, 20, -25, 30, -20, 25, 35}},
      {"the weakest is the first, a positive peak next: the first alone goes",
       {4, 20, -25, 30, -40, 20, -25, 30, -20, 25}, -35,
       {20, -25, 30, -40, 20, -25, 30, -20, 25, -35}},
      // Of equal magnitudes the older ranks first, so the weakest is the newer of the two.
      {"the first ties with a later peak for the weakest: the later goes",
       {5, 20, -25, 30, -5, 20, -25, 30, -20, 25}, 35,
       {5, 20, -25, 30, 20, -25, 30, -20, 25, 35}},
      {"the first ties with a later negative peak: the later goes",
       {5, -5, 25, 30, -40, 20, -25, 30, -20, 25}, 35,
       {5, 25, 30, -40, 20, -25, 30, -20, 25, 35}},
      // The first weakest and only negative peaks after it: the window empties and then
      // takes a positive peak, never a negative one.
      {"emptied, a positive peak starts it again",
       {3, -20, -25, -30, -40, -20, -25, -30, -20, -25}, 35, {35}},
      {"emptied, a negative peak is not taken", {3, -20, -25, -30, -40, -20, -25, -30, -20, -25},
       -35, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.filled.size(), Window::kCapacity);
    EXPECT_EQ(AfterAdmitting(c.filled, c.next), c.held);
  }
}

TEST(E13BPeakWindow, AnEmptyWindowTakesOnlyAPositivePeak) {
  EXPECT_EQ(AfterAdmitting({}, -30), std::vector<int>{});
  EXPECT_EQ(AfterAdmitting({}, 30), std::vector<int>{30});
  // Below the capacity nothing is dropped, negative peaks included.
  EXPECT_EQ(AfterAdmitting({30, -2}, -40), (std::vector<int>{30, -2, -40}));
}

}  // namespace
}  // namespace revavu
