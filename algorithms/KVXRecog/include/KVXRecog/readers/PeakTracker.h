// The peak tracker of the waveform readers: every ink edge under the read head gives a pulse, and
// the tracker reports each pulse's extreme (or the shoulder of a pulse riding on another) with
// its signed amplitude, its distance along the line and its sample position.
//
// Distances are 16-bit units (a quarter of a thousandth of an inch at 10 inches per second),
// measured from a movable base so that a long line wraps harmlessly: compare them only as 16-bit
// differences (Ahead). One tracker reads one prepared waveform, first sample to last.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kvxrecog {

struct Peak {
  int amplitude = 0;          // signed: positive pulse or negative pulse
  std::uint16_t distance = 0;
  std::int32_t position = 0;  // prepared-sample index of the plateau's middle
};

// How far b lies after a, as a 16-bit difference.
inline int Ahead(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b - a));
}

class PeakTracker {
 public:
  PeakTracker(std::span<const std::int8_t> samples, int startLevel, std::uint16_t scale)
      : samples_(samples), startLevel_(startLevel), scale_(scale) {}

  // The next peak; nothing when the samples are exhausted.
  std::optional<Peak> Next();

  // The distance of the sample read last.
  std::uint16_t CurrentDistance() const { return Distance(counter_); }
  // Moves the distance base to the sample read last.
  void MoveBase();

 private:
  enum State { kClimbing = 2, kFalling = 4, kClimbingNegative = 6, kFallingNegative = 8, kIdle = 9 };

  std::uint16_t Distance(std::uint16_t counter) const;
  std::uint16_t PlateauDistance(std::uint16_t first, std::uint16_t last) const;
  bool Negated() const { return state_ == kClimbingNegative || state_ == kFallingNegative; }
  void Idle(int v, int slope);
  Peak MakePeak(int amplitude, std::uint16_t first, std::uint16_t last) const;

  std::span<const std::int8_t> samples_;
  int startLevel_;
  std::uint16_t scale_;
  std::size_t index_ = 0;
  std::uint16_t counter_ = 0;
  std::uint16_t baseCounter_ = 0;
  std::uint16_t baseDistance_ = 0;

  State state_ = kIdle;
  int value_ = 0;  // the last sample as the state sees it (negated in the negative states)
  int slope_ = 0;
  int c_ = 0;      // confirmation counter
  int m_ = 0;      // running extreme
  std::uint16_t mFirst_ = 0;
  std::uint16_t mLast_ = 0;
  int rememberedValue_ = 0;
  int rememberedSlope_ = 0;
};

}  // namespace kvxrecog
