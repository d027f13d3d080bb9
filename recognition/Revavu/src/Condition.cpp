// Waveform conditioning: box-averaging resampler, inversion about 127, decaying tail and the
// blanking of the leading noise.
#include <algorithm>

#include "Revavu/Engine.h"

namespace revavu {

namespace {

// The first samples are cleared until a run of 60 quiet samples (below `level`) has been seen,
// and never more than the first 239.
constexpr std::size_t kBlankLimit = (kStep / 10) / 4;              // 238
constexpr int kQuietRun = ((kStep / 10) / 8) / 2;                  // 59

void BlankLeadingNoise(std::span<std::int8_t> buffer, int level) {
  int quiet = 0;
  for (std::size_t p = 0; p < buffer.size(); ++p) {
    quiet = buffer[p] < level ? quiet + 1 : 0;
    if (p > kBlankLimit || quiet > kQuietRun) break;
    buffer[p] = 0;
  }
}

}  // namespace

kj::base::StatusOr<std::size_t> Condition(std::span<const std::uint8_t> samples,
                                          std::int32_t speedValue, const Build& build,
                                          std::span<std::int8_t, kConditionedBytes> out) {
  if (samples.size() > build.sampleLimit) return Fail(Failure::kTooLong, "too many samples");
  const std::int32_t p = speedValue;
  const bool repair = build.mode == EngineMode::kE13B;
  std::int32_t phase = 0;
  std::int32_t sum = 0;
  std::size_t written = 0;
  int previous = 127;
  bool hold = false;
  for (const std::uint8_t r : samples) {
    int v = r;
    if (repair) {
      // A converter overflow reads as 0 after a large value: it counts as full scale, and so
      // does every 0 right after such a replaced one.
      if ((previous > 160 || hold) && r == 0) {
        v = 255;
        hold = true;
      } else {
        hold = false;
      }
      previous = v;
    }
    phase += kStep;
    if (phase < p) {
      sum += v;
      continue;
    }
    phase -= p;
    if (written > build.resampledLimit) return Fail(Failure::kTooLong, "too many resampled samples");
    const std::int32_t part = (kStep - phase) * v / kStep;
    sum += part;
    std::int32_t mean = static_cast<std::int32_t>(static_cast<std::int64_t>(sum) * kStep / p);
    mean = repair ? std::min(mean, 255) : (mean & 0xFF);
    out[written++] = static_cast<std::int8_t>(127 - mean);
    sum = v - part;
  }
  // The tail decays from the last sample (from 0 when nothing was written) towards 0.
  int v = written > 0 ? out[written - 1] : 0;
  for (std::size_t i = 0; i < kPadding; ++i) {
    if (v > 10) {
      v -= 8;
    } else if (v < -10) {
      v += 8;
    } else if (v > 0) {
      --v;
    } else if (v < 0) {
      ++v;
    }
    out[written + i] = static_cast<std::int8_t>(v);
  }
  const std::size_t n = written + kPadding;
  out[n] = 0;
  out[n + 1] = 0;
  BlankLeadingNoise(out.first(n), build.blankLevel);
  return n;
}

}  // namespace revavu
