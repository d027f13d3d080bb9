/*
 * Walks the samples one at a time and hands out one peak for each call of Next, keeping its place
 * and state in members between calls. A small state machine goes from idle to climbing to falling;
 * negative peaks run through the same steps with the sign flipped. Peaks carry a distance, worked
 * out from the sample counter against a movable base.
 */
#include "KVXRecog/readers/PeakTracker.h"

#include <algorithm>
#include <cstdlib>

namespace kvxrecog {

// scale_ is in 512ths of a distance unit per count. The magnitude is scaled before the sign is
// applied, so rounding goes towards the base on both sides.
std::uint16_t PeakTracker::Distance(std::uint16_t counter) const {
  const std::int32_t delta = static_cast<std::int32_t>(counter) - baseCounter_;
  const std::uint32_t span = static_cast<std::uint32_t>(std::abs(delta)) * scale_ / 512;
  return static_cast<std::uint16_t>(delta >= 0 ? baseDistance_ + span : baseDistance_ - span);
}

// delta is twice the offset of the plateau's middle, hence 1024, which keeps the half count: 10 to
// 13 from base 0 at scale 1024 gives 23, not 22.
std::uint16_t PeakTracker::PlateauDistance(std::uint16_t first, std::uint16_t last) const {
  const std::int32_t delta =
      static_cast<std::int32_t>(first) + last - 2 * static_cast<std::int32_t>(baseCounter_);
  const std::uint32_t span = static_cast<std::uint32_t>(std::abs(delta)) * scale_ / 1024;
  return static_cast<std::uint16_t>(delta >= 0 ? baseDistance_ + span : baseDistance_ - span);
}

void PeakTracker::MoveBase() {
  baseDistance_ = CurrentDistance();
  baseCounter_ = counter_;
}

Peak PeakTracker::MakePeak(int amplitude, std::uint16_t first, std::uint16_t last) const {
  Peak p;
  p.amplitude = amplitude;
  p.distance = PlateauDistance(first, last);
  const int middle = (static_cast<int>(first) + last) / 2;
  // index_ is already past the current sample, hence the 1. With index_ 41 and counter_ 141, a
  // plateau from 136 to 138 lies at 36.
  p.position = static_cast<std::int32_t>(index_) - 1 - (static_cast<int>(counter_) - middle);
  return p;
}

// Takes v and slope in the samples' own sign and flips them for a negative start, so m_ holds a
// magnitude in either climbing state.
void PeakTracker::Idle(int v, int slope) {
  state_ = kIdle;
  if (v >= startLevel_) {
    m_ = v;
    mFirst_ = mLast_ = counter_;
    c_ = 0;
    rememberedSlope_ = slope;
    rememberedValue_ = value_;
    state_ = kClimbing;
    value_ = v;
    slope_ = slope;
  } else if (v <= -startLevel_) {
    m_ = -v;
    mFirst_ = mLast_ = counter_;
    c_ = 0;
    rememberedSlope_ = -slope;
    rememberedValue_ = -value_;
    state_ = kClimbingNegative;
    value_ = -v;
    slope_ = -slope;
  } else {
    value_ = v;
    slope_ = slope;
  }
}

std::optional<Peak> PeakTracker::Next() {
  while (index_ < samples_.size()) {
    int raw = samples_[index_++];
    if (raw == -128) raw = -127;
    ++counter_;
    const int previousValue = value_;
    const int previousSlope = slope_;
    const bool negated = Negated();
    int v = negated ? -raw : raw;
    int slope = std::clamp(v - previousValue, -127, 127);
    // High values have their slope drawn towards 0, so small ripples count as flat: at 70 a slope
    // of 2 becomes 0.
    if (v > 32 && slope != 0) slope += slope > 0 ? -1 : 1;
    if (v > 64 && slope != 0) slope += slope > 0 ? -1 : 1;
    const int sign = negated ? -1 : 1;

    std::optional<Peak> found;
    if (state_ == kIdle) {
      Idle(v, slope);
      continue;
    }
    if (state_ == kClimbing || state_ == kClimbingNegative) {
      if (slope <= 0) {
        ++c_;
        const int d = m_ - v;
        // A small dip does not end the climb at once: one down on the first pause scores 3 and
        // waits, two down scores 5 and confirms the peak.
        if (slope < 0 && (d < 0 || d > 3 || c_ > 4 || 2 * d + c_ > 4)) {
          found = MakePeak(sign * m_, mFirst_, mLast_);
          c_ = 0;
          state_ = state_ == kClimbing ? kFalling : kFallingNegative;
        }
      } else {
        if (v == m_) ++c_;
        if (c_ > 0 && (previousSlope > 0 || slope > 2)) --c_;
        // A climb that resumes after a long enough pause reports the pause as a peak of its own
        // and keeps climbing.
        if ((c_ > 2 && v != m_) || c_ > 4) {
          const std::uint16_t at = static_cast<std::uint16_t>(counter_ - c_);
          found = MakePeak(sign * rememberedValue_, at, at);
          c_ = 0;
        }
      }
      if (c_ == 0 || slope < rememberedSlope_) {
        rememberedSlope_ = slope;
        rememberedValue_ = previousValue;
      }
      if (v > m_) {
        m_ = v;
        mFirst_ = mLast_ = counter_;
      } else if (v == m_) {
        mLast_ = counter_;
        if (slope > 0) slope = 0;
      }
      value_ = v;
      slope_ = slope;
      // Idle expects the original sign, and may start a peak of the opposite sign with this same
      // sample.
      if (v < startLevel_) Idle(negated ? -v : v, negated ? -slope : slope);
    } else {  // falling
      if (slope < 0) {
        if (c_ > 0 && (previousSlope < 0 || slope < -2)) --c_;
        if ((c_ > 2 && v != m_) || c_ > 4) {
          const std::uint16_t at = static_cast<std::uint16_t>(counter_ - 1);
          found = MakePeak(sign * rememberedValue_, at, at);
          c_ = 0;
          rememberedValue_ = v;
          rememberedSlope_ = slope;
        }
      } else {
        ++c_;
        const int d = v - m_;
        // While falling, m_ follows the lowest value; a clear enough rise from it starts a new
        // climb, and the valley itself is not reported.
        if (slope > 0 && (d < 0 || d > 3 || c_ > 4 || 2 * d + c_ > 4)) {
          c_ = 0;
          rememberedValue_ = v;
          rememberedSlope_ = slope;
          m_ = v;
          mFirst_ = mLast_ = counter_;
          state_ = state_ == kFalling ? kClimbing : kClimbingNegative;
        }
      }
      if (c_ == 0 || slope > rememberedSlope_) {
        rememberedSlope_ = slope;
        rememberedValue_ = v;
      }
      bool idle = false;
      if (v < m_) {
        if (v < startLevel_) {
          idle = true;
        } else {
          m_ = v;
        }
      }
      if (v == m_ && slope < 0) slope = 0;
      value_ = v;
      slope_ = slope;
      if (idle) {
        state_ = kIdle;
        value_ = negated ? -v : v;
        slope_ = negated ? -slope : slope;
      }
    }
    // Returned only after the state is updated, so the next call carries on with the following
    // sample.
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace kvxrecog
