// Waveform preparation and the laid-out code line.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "KVXRecog/Engine.h"
#include "KVXRecog/readers/PeakTracker.h"

namespace kvxrecog {
namespace {

TEST(PlanWaveform, DecimationSteps) {
  // prepared is count / step rounded down, so 1,000 samples at step 17 give 58. In the
  // last-but-one case step 3 would leave 33,333 samples, still above 32,767, so the step becomes
  // 4.
  const struct {
    Font font;
    std::uint32_t count, rate, step, prepared;
  } cases[] = {
      {Font::kE13B, 40680, 27126, 3, 13560},  // the driver's case
      {Font::kE13B, 60000, 50000, 6, 10000},  // (rate + 4521) / 9042
      {Font::kE13B, 1000, 150000, 17, 58},
      {Font::kE13B, 1000, 10999, 1, 1000},
      {Font::kCmc7, 40680, 27126, 2, 20340},
      {Font::kCmc7, 65535, 100000, 2, 32767},
      {Font::kCmc7, 65536, 100000, 3, 21845},  // from 3 upwards until the count fits 32,767
      {Font::kCmc7, 100000, 150000, 4, 25000},
      {Font::kCmc7, 1000, 14000, 1, 1000},
  };
  for (const auto& c : cases) {
    auto plan = PlanWaveform(c.font, c.count, c.rate);
    ASSERT_TRUE(plan.ok()) << c.count << "@" << c.rate;
    EXPECT_EQ(plan->step, c.step) << c.count << "@" << c.rate;
    EXPECT_EQ(plan->prepared, c.prepared) << c.count << "@" << c.rate;
  }
}

// Plans are refused through a status, which ExportCode turns into the negative number an outside
// caller sees. The last two failures are built by hand to check their codes without a waveform
// that provokes them.
TEST(PlanWaveform, FailuresBecomeTheLibrarysCodes) {
  EXPECT_EQ(ExportCode(PlanWaveform(Font::kE13B, 9, 8000).status()), -21);
  EXPECT_EQ(ExportCode(PlanWaveform(Font::kE13B, 100, 11000).status()), -22);
  EXPECT_EQ(ExportCode(PlanWaveform(Font::kCmc7, 100, 16563).status()), -22);
  EXPECT_EQ(ExportCode(kj::base::Status::Ok()), 0);
  EXPECT_EQ(ExportCode(Failure(RecogFailure::kNoCodeLine, "x")), -23);
  EXPECT_EQ(ExportCode(Failure(RecogFailure::kBadImageOrOption, "x")), -24);
}

TEST(TimeScale, UnitsPerSample) {
  EXPECT_EQ(TimeScale(9042), 2264);  // 20,480,000 / 9,042, rounded down
  // 13,563 is 27,126 after a step of 2. The quotient is just under 1,510, so this case would catch
  // rounding to nearest.
  EXPECT_EQ(TimeScale(13563), 1509);
  EXPECT_EQ(TimeScale(8000), 2560);
}

// The filter reaches 8 samples to either side. Sixteen samples therefore have no position with a
// full window, seventeen have one at index 8, and the first and last 8 samples of a longer
// waveform keep their values.
TEST(LowPassFilter, ShortWaveformsAreLeftAndEdgesCopied) {
  auto stores = std::make_unique<RecogStores>();
  std::vector<std::int8_t> sixteen(16, 40);
  LowPassFilter(*stores, sixteen);
  EXPECT_EQ(sixteen, std::vector<std::int8_t>(16, 40));

  // Seventeen samples: only the middle one is filtered; an impulse of 64 there gives
  // 64 x 6833 / 32768.
  std::vector<std::int8_t> seventeen(17, 5);
  seventeen[8] = 64;
  std::vector<std::int8_t> expected = seventeen;
  // The taps other than the middle one sum to 32,767 - 6,833 = 25,934 and see the level 5. The
  // middle sample becomes (437,312 + 129,670) >> 15 = 17.
  const int others = 5 * (32767 - 6833);
  expected[8] = static_cast<std::int8_t>((64 * 6833 + others) >> 15);
  LowPassFilter(*stores, seventeen);
  EXPECT_EQ(seventeen, expected);

  // A constant level loses a hair to the taps' sum of 32,767; negative values round down.
  std::vector<std::int8_t> level(40, -100);
  LowPassFilter(*stores, level);
  // The exact result is about -99.997. The shift rounds towards minus infinity and gives -100,
  // where a division would give -99.
  EXPECT_EQ(level[20], static_cast<std::int8_t>((-100 * 32767) >> 15));
  EXPECT_EQ(level[3], -100);
}

// Step 2 keeps every second sample, so prepared sample 7 is ramp sample 14. The scale must belong
// to the decimated rate, 27,126 / 2 = 13,563, or times measured on the prepared samples would be
// out by the step.
TEST(PrepareWaveform, DecimatesIntoTheStore) {
  auto stores = std::make_unique<RecogStores>();
  std::vector<std::int8_t> ramp(40);
  std::iota(ramp.begin(), ramp.end(), 0);
  auto plan = PlanWaveform(Font::kCmc7, 40, 27126);
  ASSERT_TRUE(plan.ok());
  const PreparedWaveform w = PrepareWaveform(*stores, Font::kCmc7, ramp, 27126, *plan);
  ASSERT_EQ(w.samples.size(), 20u);
  EXPECT_EQ(w.samples[7], 14);
  EXPECT_EQ(w.step, 2u);
  EXPECT_EQ(w.scale, TimeScale(13563));
}

TEST(PeakTracker, SmallValuesNeverLeaveIdle) {
  std::vector<std::int8_t> ripple(500);
  // Cycles through -1, 0 and 1, so the sign keeps changing without the level ever growing.
  for (std::size_t i = 0; i < ripple.size(); ++i) ripple[i] = static_cast<std::int8_t>(i % 3) - 1;
  PeakTracker tracker(ripple, 2, 1510);
  EXPECT_FALSE(tracker.Next().has_value());
}

TEST(PeakTracker, APulsePairGivesItsTwoExtremes) {
  std::vector<std::int8_t> s(60, 0);
  const int shape[] = {5, 20, 40, 50, 40, 20, 5, 0, -5, -20, -40, -50, -40, -20, -5};
  // The pulse starts at sample 20, which puts its maximum of 50 (shape index 3) at 23 and its
  // minimum (shape index 11) at 31.
  for (std::size_t i = 0; i < std::size(shape); ++i) s[20 + i] = static_cast<std::int8_t>(shape[i]);
  s[31] = -128;  // read as -127
  PeakTracker tracker(s, 2, 512);  // one unit a sample
  const auto up = tracker.Next();
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->amplitude, 50);
  EXPECT_EQ(up->position, 23);
  const auto down = tracker.Next();
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->amplitude, -127);
  EXPECT_EQ(down->position, 31);
  // With one unit a sample, the distances differ by the samples between the extremes, 31 - 23 = 8.
  EXPECT_EQ(Ahead(up->distance, down->distance), 8);
  EXPECT_FALSE(tracker.Next().has_value());
}

// Slots count from the right, so the highest slot is printed first. With slots 3 to 7 the text has
// 7 - 3 + 1 = 5 places: "C" goes to 7 - 7 = 0, "B" to 7 - 4 = 3 and "A" to 7 - 3 = 4. The unread
// slots 5 and 6 become blanks, while those below the lowest read slot add nothing.
TEST(LayoutCodeLine, SlotsBecomePlacesFromTheRight) {
  LineRecord line;
  const std::pair<int, char> read[] = {{3, 'A'}, {4, 'B'}, {7, 'C'}};
  for (const auto& [slot, ch] : read) {
    line.characters[line.count].slot = slot;
    line.characters[line.count++].character = ch;
  }
  std::array<char, kLaidOutTextBytes> text{};
  EXPECT_EQ(LayoutCodeLine(line, text), 5u);
  EXPECT_EQ(std::string(text.data()), "C  BA");

  line.count = 0;
  // Old contents make sure that an empty line still writes its terminator.
  text.fill('x');
  EXPECT_EQ(LayoutCodeLine(line, text), 0u);
  EXPECT_EQ(text[0], '\0');

  // The widest line: 130 places.
  line.count = 2;
  // Slots 1 and 130 span 130 places, and the terminator lands at index 130, so the text buffer
  // needs at least 131 bytes.
  line.characters[0] = {1, 0, 0, 99, '1'};
  line.characters[1] = {130, 0, 0, 99, '2'};
  ASSERT_EQ(LayoutCodeLine(line, text), 130u);
  EXPECT_EQ(text[0], '2');
  EXPECT_EQ(text[129], '1');
  EXPECT_EQ(text[130], '\0');
}

}  // namespace
}  // namespace kvxrecog
