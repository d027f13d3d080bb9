// Sample windows, decimation and the E-13B low-pass filter.
#include <algorithm>
#include <array>

#include "KVXRecog/Engine.h"

namespace kvxrecog {

namespace {

constexpr std::uint32_t kMinSamples = 10;
// This cap applies only to rates outside 50,000 to 150,000; within that range only the store check
// on the prepared count bounds a long waveform.
constexpr std::uint32_t kMaxSamples = 40680;

// Taps of the E-13B filter in 1/32,768 (they sum to 32,767).
constexpr std::array<std::int32_t, 17> kLowPass{0,    0,    17,   162,  721, 2028, 4037, 6002, 6833,
                                                6002, 4037, 2028, 721,  162, 17,   0,    0};

// CMC-7 keeps every second sample, or fewer for very long waveforms so that the count fits the
// 15-bit counters of the reader.
std::uint32_t Cmc7Step(std::uint32_t count) {
  // 65,535 samples at step 2 give 32,767, the largest count that fits. For longer input the loop
  // raises the step from 3: 98,304 / 3 is 32,768, one too many, so the step becomes 4.
  if (count < 65536) return 2;
  std::uint32_t m = 3;
  while (count / m > 32767) ++m;
  return m;
}

}  // namespace

kj::base::StatusOr<WaveformPlan> PlanWaveform(Font font, std::uint32_t count, std::uint32_t rate) {
  WaveformPlan plan;
  if (rate >= 50000 && rate <= 150000) {
    if (count < kMinSamples) return Failure(RecogFailure::kSampleCount, "too few samples");
    // Adding half the divisor rounds to the nearest step that brings the rate near 9,042: 100,000
    // gives 104,521 / 9,042 = 11, hence an effective rate of 9,090.
    plan.step = font == Font::kE13B ? (rate + 4521) / 9042 : Cmc7Step(count);
  } else {
    if (count < kMinSamples || count > kMaxSamples) {
      return Failure(RecogFailure::kSampleCount, "sample count outside its window");
    }
    if (font == Font::kE13B) {
      if (rate >= 8000 && rate <= 10999) {
        plan.step = 1;
      } else if (rate >= 24126 && rate <= 27126) {
        plan.step = 3;
      } else {
        return Failure(RecogFailure::kSamplingRate, "sampling rate outside its windows");
      }
    } else {
      if (rate >= 13563 && rate <= 16562) {
        plan.step = 1;
      } else if (rate >= 24127 && rate <= 27126) {
        // The count is at most 40,680 here, so the step is 2.
        plan.step = Cmc7Step(count);
      } else {
        return Failure(RecogFailure::kSamplingRate, "sampling rate outside its windows");
      }
    }
  }
  // Each path that gets here has set a step of at least 1, so the division is defined.
  plan.prepared = count / plan.step;
  const std::size_t store = font == Font::kE13B ? kFilterStoreSamples : kSampleStoreBytes;
  if (plan.prepared > store) {
    return Failure(RecogFailure::kSampleCount, "prepared samples exceed the stores");
  }
  return plan;
}

std::uint16_t TimeScale(std::uint32_t effectiveRate) {
  // No whole nonzero rate yields exactly 65,535 (313 gives 65,431, 312 gives 65,641), so that
  // value marks a zero rate alone.
  const std::uint32_t q = effectiveRate == 0 ? 65535 : 20480000 / effectiveRate;
  return q == 65535 ? 2516 : static_cast<std::uint16_t>(q);
}

void LowPassFilter(RecogStores& stores, std::span<std::int8_t> samples) {
  const std::size_t n = samples.size();
  if (n < kLowPass.size() || n > stores.filterIn.size()) return;
  for (std::size_t i = 0; i < n; ++i) stores.filterIn[i] = samples[i];
  for (std::size_t i = 0; i < n; ++i) {
    // The 17 taps reach 8 samples to either side, so the first and last 8 samples pass through
    // unfiltered.
    if (i < 8 || i + 8 >= n) {
      stores.filterOut[i] = stores.filterIn[i];
      continue;
    }
    std::int32_t sum = 0;
    for (std::size_t k = 0; k < kLowPass.size(); ++k) sum += kLowPass[k] * stores.filterIn[i + k - 8];
    // The shift rounds down, so a steady 100 becomes 99 while a steady -100 stays -100.
    stores.filterOut[i] = static_cast<std::int16_t>(sum >> 15);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // No tap is negative and they sum to less than 32,768, so results stay within -128 to 127 and
    // the low byte loses nothing.
    samples[i] = static_cast<std::int8_t>(static_cast<std::uint16_t>(stores.filterOut[i]) & 0xFF);
  }
}

PreparedWaveform PrepareWaveform(RecogStores& stores, Font font,
                                 std::span<const std::int8_t> samples, std::uint32_t rate,
                                 const WaveformPlan& plan) {
  const std::size_t n = std::min<std::size_t>(plan.prepared, stores.samples.size());
  for (std::size_t i = 0; i < n && i * plan.step < samples.size(); ++i) {
    stores.samples[i] = samples[i * plan.step];
  }
  // This is a view into the stores, not a copy: the filter changes it in place and the next call
  // overwrites it.
  std::span<std::int8_t> prepared(stores.samples.data(), n);
  if (font == Font::kE13B) LowPassFilter(stores, prepared);
  return PreparedWaveform{prepared, plan.step, TimeScale(rate / plan.step), rate / plan.step};
}

std::size_t LayoutCodeLine(const LineRecord& line, std::span<char, kLaidOutTextBytes> text) {
  text[0] = '\0';
  if (line.count == 0) return 0;
  int first = line.characters[0].slot;
  int last = first;
  for (const LineCharacter& c : line.view()) {
    first = std::min(first, c.slot);
    last = std::max(last, c.slot);
  }
  const std::size_t length =
      std::min<std::size_t>(static_cast<std::size_t>(last - first) + 1, kMaxLineCharacters);
  std::fill(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), ' ');
  text[length] = '\0';
  for (const LineCharacter& c : line.view()) {
    const std::size_t back = static_cast<std::size_t>(c.slot - first);
    // Slots run from right to left in the text: slots 2, 3 and 5 give length 4, with slot 2 at
    // index 3, slot 5 at index 0 and a blank at index 1 for slot 4. Characters too far left for
    // the length are dropped.
    if (back < length) text[length - 1 - back] = c.character;
  }
  return length;
}

}  // namespace kvxrecog
